// From the module's records to SQLSTATEs and texts.
#include "driver/diagnostics.h"

#include <cstring>

#include "driver/module_records.h"

namespace lm::driver {
namespace {

// Lower case is refused, so an ordinary word such as table at the start of a message is not taken
// for a SQLSTATE.
bool IsStateChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

// The match is case-sensitive, so the phrases searched for must be spelled as SQLite writes them.
bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// SQLite's primary result codes the mapping distinguishes.
enum SqliteCode {
  kSqliteError = 1,
  kSqliteNoMem = 7,
  kSqliteInterrupt = 9,
  kSqliteTooBig = 18,
  kSqliteConstraint = 19,
  kSqliteMismatch = 20,
  kSqliteAuth = 23,
};

// SQLite's extended codes keep the primary code in the low byte, and the mask reduces them to it:
// 2067, a unique constraint, is 8 * 256 + 19 and maps to 23000 like plain 19.
const char* SqliteState(int32_t code, std::string_view text) {
  switch (code & 0xFF) {
    // Code 1 covers many unrelated failures, so the text has to tell them apart; what matches no
    // phrase is a general 42000.
    case kSqliteError:
      if (Contains(text, "no such table")) return "42S02";
      if (Contains(text, "no such column")) return "42S22";
      // 42S01 is the state for an existing table, so a message that mentions an index falls
      // through to 42000.
      if (Contains(text, "already exists") && !Contains(text, "index")) {
        return "42S01";
      }
      return "42000";
    case kSqliteAuth:
      return "42000";
    case kSqliteConstraint:
      return "23000";
    case kSqliteTooBig:
      return "22001";
    case kSqliteMismatch:
      return "22018";
    case kSqliteInterrupt:
      return "HY008";
    case kSqliteNoMem:
      return "HY001";
    default:
      return "HY000";
  }
}

// The error a result record reports with its code and text; a record
// without a text says `without_text` and the code instead.
DiagRecord ReportedError(int32_t code, std::string_view text,
                         const char* without_text) {
  // DatabaseError with an empty text still supplies the prefix, the native code and a state chosen
  // from the code; the sentence is then appended to that prefix.
  if (!text.empty()) return DatabaseError(code, text);
  DiagRecord record = DatabaseError(code, "");
  record.message += without_text + std::to_string(code) + " and no message";
  return record;
}

}  // namespace

// For texts of the driver's own, which get the prefix here. Records built by the functions below
// already carry it and are added whole, as LoadTrip does with ModuleCallFailed. The order of
// adding is the record number the application sees.
void Diagnostics::Add(std::string_view sqlstate, std::string_view text,
                      int32_t native) {
  DiagRecord record;
  record.sqlstate = std::string(sqlstate);
  record.native = native;
  record.message = std::string(kMessagePrefix) + std::string(text);
  records_.push_back(std::move(record));
}

// A text may bring its own SQLSTATE in front: 42S02 no such table: t gives state 42S02 and the
// message no such table: t. Otherwise the state comes from the code and the whole text stays. The
// native code is kept either way.
DiagRecord DatabaseError(int32_t code, std::string_view text) {
  DiagRecord record;
  record.native = code;
  // Asking for more than 6 characters leaves at least one for the message once the state and blank
  // are cut off, and guards the indexing that follows.
  if (text.size() > 6 && text[5] == ' ' && IsStateChar(text[0]) &&
      IsStateChar(text[1]) && IsStateChar(text[2]) && IsStateChar(text[3]) &&
      IsStateChar(text[4])) {
    record.sqlstate = std::string(text.substr(0, 5));
    text.remove_prefix(6);
  } else {
    record.sqlstate = SqliteState(code, text);
  }
  record.message = std::string(kMessagePrefix) + std::string(text);
  return record;
}

// Any one of three signs makes an error: a code other than 0, a text, or the class name Error.
// With the class name alone the record gets HY000 and says that the statement failed with code 0
// and no message.
std::optional<DiagRecord> StatementError(const StatementResult& result) {
  std::string_view text =
      FieldText(result.error_text, sizeof result.error_text);
  std::string_view class_name =
      FieldText(result.class_name, sizeof result.class_name);
  if (result.VEP_error_code == 0 && text.empty() && class_name != "Error") {
    return std::nullopt;
  }
  return ReportedError(result.VEP_error_code, text,
                       "the statement failed with code ");
}

// A code or a text alone is enough to make an error. ReadTrip calls this before it looks at the
// row count.
std::optional<DiagRecord> FetchError(const FetchResult& result) {
  std::string_view text = FieldText(result.error, sizeof result.error);
  if (result.native_error_code == 0 && text.empty()) return std::nullopt;
  return ReportedError(result.native_error_code, text,
                       "the gateway reported code ");
}

// Looks into result only when the module call itself succeeded; for the other outcomes the
// module's return value becomes the native code and picks the message.
std::optional<DiagRecord> ConnectError(int32_t module_result,
                                       const ConnectionResult& result) {
  DiagRecord record;
  record.sqlstate = "08001";
  record.message = kMessagePrefix;
  switch (module_result) {
    case ORVA_SUCCESS: {
      std::string_view text = FieldText(result.error, sizeof result.error);
      // A successful call can still carry a refusal, so there is no error only when both the code
      // and the text are empty.
      if (result.native_error_code == 0 && text.empty()) return std::nullopt;
      // Replaces the 08001 set at the top: here the data source did answer, and refused the login.
      record.sqlstate = "28000";
      record.native = result.native_error_code;
      record.message += "the data source refused the login: ";
      // Without a text the code stands in for it, so a refusal with code 5 ends in code 5.
      record.message += text.empty()
                            ? "code " + std::to_string(result.native_error_code)
                            : std::string(text);
      return record;
    }
    case ORVA_NO_DATA:
      record.native = ORVA_NO_DATA;
      record.message +=
          "connect failed (LoginDialog.so gave 100): no login was given, the "
          "gateway's folder is not configured, or the gateway failed; the "
          "module has shown the cause";
      return record;
    case ORVA_ERROR:
      record.native = ORVA_ERROR;
      record.message +=
          "connect failed (LoginDialog.so gave -1): the gateway was not "
          "found, the login was refused, or a reply could not be read; the "
          "module has shown the cause";
      return record;
    default:
      record.native = module_result;
      record.message +=
          "connect failed: LoginDialog.so gave the unknown "
          "result " +
          std::to_string(module_result);
      return record;
  }
}

void AddGatewayReason(DiagRecord* record, std::string_view reason) {
  record->message += "; why no gateway answered: ";
  record->message += reason;
}

// Gives the same state and native code as the ORVA_NO_DATA case of ConnectError, but names the one
// cause that is known instead of listing the possible ones.
DiagRecord ConnectNoData(NoDataCause cause) {
  DiagRecord record;
  record.sqlstate = "08001";
  record.native = ORVA_NO_DATA;
  record.message = std::string(kMessagePrefix) +
                   "connect failed (LoginDialog.so gave 100): ";
  // There is no default, so a cause without a case here would leave the message at its opening
  // words.
  switch (cause) {
    case NoDataCause::kNoLoginFromDialog:
      record.message +=
          "the login dialog gave no login: it was cancelled, or there was "
          "no display and no terminal to show it on";
      break;
    case NoDataCause::kNoSiteSetting:
      record.message +=
          "the machine-wide setting DestinationPath, the site folder with "
          "runserver.bat, is missing ([UserInfo] in Norbeck/DoZod-ODBC.conf "
          "in the first folder of $XDG_CONFIG_DIRS that holds it, /etc/xdg "
          "by default)";
      break;
    case NoDataCause::kGatewayCallFailed:
      record.message +=
          "a call to the gateway failed (the saved reference is no gateway "
          "reference, or the gateway failed or went away); the module has "
          "shown \"CORBA Exception!\"";
      break;
  }
  return record;
}

// The path goes into the message so that the user can find the profile; an empty path is replaced
// by words saying that no home folder is known.
DiagRecord NoSavedLogin(std::string_view profile_path) {
  DiagRecord record;
  record.sqlstate = "08001";
  record.native = ORVA_NO_DATA;
  record.message = std::string(kMessagePrefix) +
                   "no saved login: a silent connect reuses the gateway "
                   "reference saved at the last login, and " +
                   std::string(profile_path.empty() ? "the profile (no home "
                                                      "folder is known)"
                                                    : profile_path) +
                   " holds none (LastIOR in [Login]); log in once with "
                   "`dozod-sql --login`, or connect with a prompting "
                   "SQLDriverConnect";
  return record;
}

// LoadTrip reports any result other than ORVA_SUCCESS this way, and the native code is ORVA_ERROR
// whichever result it was. The function's name opens the message, after the prefix.
DiagRecord ModuleCallFailed(std::string_view function) {
  DiagRecord record;
  record.sqlstate = "08S01";
  record.native = ORVA_ERROR;
  record.message = std::string(kMessagePrefix) + std::string(function) +
                   " failed: the gateway could not be reached or its reply "
                   "could not be read; the module has shown the cause";
  return record;
}

}  // namespace lm::driver
