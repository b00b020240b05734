// Diagnostics: the records SQLGetDiagRec and SQLGetDiagField read, and how
// the verdicts carried in the module's result records become them.
//
// Every ODBC handle owns one Diagnostics; each entry point clears it first
// and adds what went wrong or what to warn about. The mapping functions are
// pure: they read a record the module filled (result 0: the reply was read)
// or a module result code, and say which SQLSTATE and text the application
// sees. Not thread-safe; the entry points serialise.
#ifndef LM_DRIVER_DIAG_RECORDS_H_
#define LM_DRIVER_DIAG_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "login_dialog.h"

namespace lm::driver {

// Begins every message the driver reports, in the ODBC manner
// ("[vendor][component]text").
inline constexpr char kMessagePrefix[] = "[Norbeck][DoZod-ODBC]";

struct DiagRecord {
  std::string sqlstate;  // five characters
  int32_t native = 0;    // the database's or the gateway's code, else 0
  std::string message;   // with kMessagePrefix
};

class Diagnostics {
 public:
  void Clear() { records_.clear(); }
  void Add(DiagRecord record) { records_.push_back(std::move(record)); }
  // Adds a record made of a SQLSTATE and a text (the prefix is put in).
  void Add(std::string_view sqlstate, std::string_view text,
           int32_t native = 0);
  const std::vector<DiagRecord>& records() const { return records_; }
  bool empty() const { return records_.empty(); }

 private:
  std::vector<DiagRecord> records_;
};

class Dialect;

// Whether text begins with a five-character SQLSTATE and a blank.
bool HasStatePrefix(std::string_view text);

// A database's error as an ODBC diagnostic. The gateway begins the text of
// an engine's error with its five-character SQLSTATE and a blank: that
// state, and the rest is the message. A text without one (a gateway that
// does not prefix it) gets the state the dialect reads from the code and
// the text (dialect.h: StateOfUnprefixedError).
DiagRecord DatabaseError(int32_t code, std::string_view text,
                         const Dialect& dialect);

// The verdict of a StatementResult that ORVA_SQLPrepare or ORVA_SQLExecute
// read (result 0): nothing when the statement succeeded, else its error. A
// statement failed when VEP_error_code is not 0 or class_name is "Error";
// a succeeded one's error_text holds its notices (StatementNotices).
std::optional<DiagRecord> StatementError(const StatementResult& result,
                                         const Dialect& dialect);

// The notices of a succeeded statement: error_text one notice a line
// ("01000 INFO:  hello"), each a 01000 record of native code -1 whose
// message is the line without its SQLSTATE. None for a failed statement.
std::vector<DiagRecord> StatementNotices(const StatementResult& result);
// The record of one notice's line ("01000 INFO:  hello", no newline).
DiagRecord NoticeRecord(std::string_view line);

// The verdict of a FetchResult that ORVA_SQLFetch, ORVA_SQLColumns or
// ORVA_SQLTables read (result 0): nothing when native_error_code is 0 and
// error is empty or the last trip's mark (common/last_trip.h), else the
// error.
std::optional<DiagRecord> FetchError(const FetchResult& result,
                                     const Dialect& dialect);

// The verdict of ORVA_SQLDriverConnect: nothing when it returned 0 and the
// ConnectionResult carries no error; 08001 when the module gave 100 or -1
// (the module has shown its own message); 28000 when the data source refused
// the login in the SQLConnect reply.
std::optional<DiagRecord> ConnectError(int32_t module_result,
                                       const ConnectionResult& result);

// Adds to a connect's 08001 record why no gateway answered, as the site
// tells it (login/gateway_start_report.h): "; why no gateway answered: "
// and reason.
void AddGatewayReason(DiagRecord* record, std::string_view reason);

// A silent connect that the module ended with 100 because the profile at
// profile_path holds no saved gateway reference (LastIOR in [Login]): 08001,
// naming the file and the command that saves one.
DiagRecord NoSavedLogin(std::string_view profile_path);

// Why ORVA_SQLDriverConnect gave 100, where the driver can tell it from what
// it asked for and what it can read itself.
enum class NoDataCause {
  kNoLoginFromDialog,  // the login dialog gave no login (cancelled, or
                       // nowhere to show it)
  kNoSiteSetting,      // the machine-wide DestinationPath is missing
  kGatewayCallFailed,  // after the login and the setting: a CORBA exception
};

// 08001 with native 100 for that cause; the message begins, as every 100 of
// connect does, with "connect failed (LoginDialog.so gave 100)".
DiagRecord ConnectNoData(NoDataCause cause);

// A statement call of the module returned -1: the gateway could not be
// reached or its reply could not be read (08S01). function names the call.
DiagRecord ModuleCallFailed(std::string_view function);

}  // namespace lm::driver

#endif  // LM_DRIVER_DIAG_RECORDS_H_
