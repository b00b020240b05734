// Which database engine serves a connection, and how its SQL writes a
// literal.
//
// The catalog functions (and whatever else must write SQL in the engine's
// own syntax) ask BackendOf once per connection: the engine's name the
// gateway gave at connect ("SQLite 3.46.1", "PostgreSQL 16.4") decides; when
// it names neither, one statement that only SQLite runs (sqlite_version())
// is sent under the asking statement's number, and the answer is kept on
// the connection for as long as it stays connected to that engine.
#ifndef LM_DRIVER_BACKEND_H_
#define LM_DRIVER_BACKEND_H_

#include <string>
#include <string_view>

#include "driver/handles.h"

namespace lm::driver {

enum class Backend { kUnknown = 0, kSqlite = 1, kPostgres = 2 };

// The engine of the statement's connection; kUnknown (with HYC00 added to
// the statement's diagnostics) when neither the name nor the probe tells.
Backend BackendOf(Statement* stmt);

// The engine of a connection as far as it is known without a statement:
// its engine name, else what a probe found; kUnknown otherwise.
Backend KnownBackend(const Connection* dbc);

// The engine a connect reply's engine name names; kUnknown for another.
Backend BackendOfEngineName(std::string_view engine);

// text as a string literal of the engine: in quotes with every quote
// doubled; for PostgreSQL an E'' literal whose backslashes are doubled too,
// so that it means the same whatever standard_conforming_strings says.
// text must hold no NUL (the statement text cannot carry one).
std::string SqlLiteral(Backend backend, std::string_view text);

// Runs a query the driver wrote (catalog SQL, the probe) with
// ORVA_SQLExecute under the statement's number, as any statement runs, and
// reads every trip of its result with ORVA_SQLFetch into *rows of `width`
// fields. Outside the application's cursor: the statement's own result set
// is not touched (the caller opens what it makes of the rows). False with
// the reason added to the statement's diagnostics.
bool RunDriverQuery(Statement* stmt, const std::string& sql, size_t width,
                    RowBatch* rows);

}  // namespace lm::driver

#endif  // LM_DRIVER_BACKEND_H_
