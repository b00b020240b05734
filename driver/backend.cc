// The connection's database engine, its string literals, and the queries
// the driver runs for itself.
#include "driver/backend.h"

#include <strings.h>

#include <cstring>

#include "driver/module_link.h"
#include "driver/module_records.h"

namespace lm::driver {

// Only the start of the name counts and case does not, so "postgresql 16.4" gives kPostgres; an
// empty name or one shorter than the prefix gives kUnknown.
Backend BackendOfEngineName(std::string_view engine) {
  auto starts = [&](const char* name) {
    size_t n = std::char_traits<char>::length(name);
    // The size is checked first because a string_view need not end in a NUL, and strncasecmp could
    // otherwise read past its end.
    return engine.size() >= n && strncasecmp(engine.data(), name, n) == 0;
  };
  if (starts("SQLite")) return Backend::kSqlite;
  if (starts("PostgreSQL")) return Backend::kPostgres;
  return Backend::kUnknown;
}

// The text a\b'c becomes E'a\\b''c' for PostgreSQL and 'a\b''c' for the other values of Backend,
// kUnknown included.
std::string SqlLiteral(Backend backend, std::string_view text) {
  std::string out = backend == Backend::kPostgres ? "E'" : "'";
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    if (c == '\\' && backend == Backend::kPostgres) out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// Works in two stages: one execute call, then fetch calls until a trip brings no rows. On false,
// *rows may still hold the rows of earlier trips, so use it only after true.
bool RunDriverQuery(Statement* stmt, const std::string& sql, size_t width,
                    RowBatch* rows) {
  rows->Clear();
  const login_dialog::Module* api = LoadModule(stmt->dbc, &stmt->diag, "08003");
  if (api == nullptr) return false;
  std::unique_ptr<StatementRequest> request =
      sql.find('\0') == std::string::npos
          ? MakeStatementRequest(stmt->number, sql)
          : nullptr;
  if (request == nullptr) {
    stmt->diag.Add(
        "HY000",
        "the catalog query has " + std::to_string(sql.size()) +
            " bytes; the gateway takes at most " +
            std::to_string(sizeof(StatementRequest::sql_statement) - 1) +
            ": give shorter names");
    return false;
  }
  std::unique_ptr<StatementResult> result = NewStatementResult();
  if (api->execute(*request, result.get()) != ORVA_SUCCESS) {
    stmt->diag.Add(ModuleCallFailed("ORVA_SQLExecute"));
    return false;
  }
  // The call's return code and the statement's outcome are separate: a call that returned
  // ORVA_SUCCESS can still carry a failed statement in its result.
  if (auto failure = StatementError(*result)) {
    stmt->diag.Add(std::move(*failure));
    return false;
  }
  // Checked before any fetch, since each trip is decoded as rows of exactly width fields and
  // callers index the rows by that width.
  if (result->no_of_columns != static_cast<int32_t>(width)) {
    stmt->diag.Add("HY000", "the catalog query gave " +
                                std::to_string(result->no_of_columns) +
                                " columns where " + std::to_string(width) +
                                " were asked for");
    return false;
  }
  FetchResult* record = ClearedFetchResult(&stmt->fetch_record);
  for (int32_t trip = 1;; ++trip) {
    // The same record serves every trip, so it is zeroed first to keep the text or error of one
    // trip from being read as part of the next.
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    if (api->fetch(stmt->number, trip, record) != ORVA_SUCCESS) {
      stmt->diag.Add(ModuleCallFailed("ORVA_SQLFetch"));
      return false;
    }
    // Comes before the row count is tested: a failed trip with no rows would otherwise pass for
    // the normal end of the result.
    if (auto failure = FetchError(*record)) {
      stmt->diag.Add(std::move(*failure));
      return false;
    }
    if (record->no_of_result_sets <= 0) return true;
    RowBatch batch;
    std::string why;
    // The count the record states must equal the rows decoded, so a trip that decodes but lacks
    // rows is refused too. The reason may then be empty, hence the conditional text in the
    // message.
    if (!batch.Decode(FieldText(record->information), RowBatch::Shape::kExact,
                      width, &why) ||
        batch.rows() != static_cast<size_t>(record->no_of_result_sets)) {
      stmt->diag.Add("HY000", "trip " + std::to_string(trip) +
                                  " of the catalog query is damaged" +
                                  (why.empty() ? "" : ": " + why));
      return false;
    }
    for (size_t r = 0; r < batch.rows(); ++r) {
      std::vector<std::optional<std::string>> row;
      for (size_t c = 0; c < width; ++c) {
        // NULL stays a missing value, apart from the empty string.
        if (batch.is_null(r, c)) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(std::string(batch.value(r, c)));
        }
      }
      rows->AddRow(row);
    }
  }
}

Backend KnownBackend(const Connection* dbc) {
  Backend named = BackendOfEngineName(dbc->engine);
  if (named != Backend::kUnknown) return named;
  // A probe's answer holds only for the engine name it was found under; if the connection's engine
  // name has changed since, it is ignored.
  if (dbc->backend != 0 && dbc->backend_engine == dbc->engine) {
    return static_cast<Backend>(dbc->backend);
  }
  return Backend::kUnknown;
}

Backend BackendOf(Statement* stmt) {
  Connection* dbc = stmt->dbc;
  Backend known = KnownBackend(dbc);
  if (known != Backend::kUnknown) return known;
  // A failing statement would spoil an open PostgreSQL transaction: probe
  // only outside one.
  if (!dbc->in_transaction) {
    RowBatch rows;
    // A probe that fails is an expected answer, not an error of the application's call, so the
    // diagnostics are put back after each one.
    Diagnostics kept = stmt->diag;
    bool sqlite = RunDriverQuery(stmt, "SELECT sqlite_version()", 1, &rows);
    stmt->diag = std::move(kept);
    Backend found = Backend::kUnknown;
    if (sqlite) {
      found = Backend::kSqlite;
    } else {
      Diagnostics again = stmt->diag;
      // Sent only when the SQLite probe failed. RunDriverQuery clears rows itself, so the batch
      // can be used again.
      bool postgres = RunDriverQuery(
          stmt, "SELECT current_setting('server_version_num')", 1, &rows);
      stmt->diag = std::move(again);
      if (postgres) found = Backend::kPostgres;
    }
    // Only a positive answer is stored; an engine that neither probe recognises is probed again at
    // the next call.
    if (found != Backend::kUnknown) {
      dbc->backend = static_cast<int>(found);
      dbc->backend_engine = dbc->engine;
      return found;
    }
  }
  stmt->diag.Add("HYC00", "the data source's engine (\"" + dbc->engine +
                              "\") is neither SQLite nor PostgreSQL: the "
                              "driver cannot write its catalog queries");
  return Backend::kUnknown;
}

}  // namespace lm::driver
