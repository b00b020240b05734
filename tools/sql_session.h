// One connection's statements through the module: execute and every fetch
// trip, the catalog calls, and what became of each: rows, a count of rows
// changed, the engine's error, a connection that is gone (a call that
// returned -1, with the module's message), or a wait that Ctrl-C stopped.
#ifndef LM_TOOLS_SQL_SESSION_H_
#define LM_TOOLS_SQL_SESSION_H_

#include <cstdint>
#include <string>

#include "login_dialog_loader.h"
#include "result_printer.h"
#include "sql_splitter.h"

namespace dozod_sql {

enum class Status {
  kOk,
  kSqlError,  // the engine or the gateway refused the statement
  kLost,      // a call failed: the gateway is gone (or no longer answers)
  kTooLong,   // the statement does not fit the module's request
  kStopped,   // a Ctrl-C stopped the wait for it, where no cancel was
              // offered; message is the line that says so
};

struct StatementOutcome {
  Status status = Status::kOk;
  bool has_rows = false;
  ResultTable table;    // the rows, when has_rows
  int64_t changed = 0;  // rows changed, otherwise
  int32_t code = 0;     // the error's code
  std::string message;  // the error's text, or the module's message
};

class Session {
 public:
  Session(const login_dialog::Module& module, int32_t port_number,
          Dialect dialect)
      : module_(module), port_number_(port_number), dialect_(dialect) {}

  StatementOutcome Execute(const std::string& sql);
  // SQLTables (columns false) or SQLColumns with the two LIKE patterns.
  StatementOutcome Catalog(bool columns, const std::string& table_pattern,
                           const std::string& column_pattern);

  // Asks the gateway for the binary values of rows that come in pieces in
  // base64 (fewer trips than hex); such rows are read only when it took the
  // setting, and a gateway that refuses it sends hex as ever.
  void AskBase64InPieces();

  int32_t port_number() const { return port_number_; }
  Dialect dialect() const { return dialect_; }

 private:
  StatementOutcome FetchAll(int32_t handle, std::vector<Column> columns);

  const login_dialog::Module& module_;
  int32_t port_number_;
  Dialect dialect_;
  bool base64_in_pieces_ = false;
};

}  // namespace dozod_sql

#endif  // LM_TOOLS_SQL_SESSION_H_
