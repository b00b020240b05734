// From the module's records to SQLSTATEs and texts.
#include "driver/diag_records.h"

#include <cstring>

#include "common/last_trip.h"
#include "driver/dialect.h"
#include "driver/module_records.h"

namespace lm::driver {
namespace {

bool IsStateChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

// The error a result record reports with its code and text; a record
// without a text says `without_text` and the code instead.
DiagRecord ReportedError(int32_t code, std::string_view text,
                         const char* without_text, const Dialect& dialect) {
  if (!text.empty()) return DatabaseError(code, text, dialect);
  DiagRecord record = DatabaseError(code, "", dialect);
  record.message += without_text + std::to_string(code) + " and no message";
  return record;
}

}  // namespace

void Diagnostics::Add(std::string_view sqlstate, std::string_view text,
                      int32_t native) {
  DiagRecord record;
  record.sqlstate = std::string(sqlstate);
  record.native = native;
  record.message = std::string(kMessagePrefix) + std::string(text);
  records_.push_back(std::move(record));
}

bool HasStatePrefix(std::string_view text) {
  return text.size() > 6 && text[5] == ' ' && IsStateChar(text[0]) &&
         IsStateChar(text[1]) && IsStateChar(text[2]) && IsStateChar(text[3]) &&
         IsStateChar(text[4]);
}

namespace {

// text without the last line "position N" that the gateway adds where the
// engine places the error in the statement (ODBC has no field for it).
std::string_view WithoutPosition(std::string_view text) {
  const size_t line = text.rfind("\nposition ");
  if (line == std::string_view::npos) return text;
  const std::string_view number = text.substr(line + 10);
  if (number.empty()) return text;
  for (char c : number) {
    if (c < '0' || c > '9') return text;
  }
  return text.substr(0, line);
}

}  // namespace

DiagRecord DatabaseError(int32_t code, std::string_view text,
                         const Dialect& dialect) {
  text = WithoutPosition(text);
  DiagRecord record;
  record.native = code;
  if (HasStatePrefix(text)) {
    record.sqlstate = std::string(text.substr(0, 5));
    text.remove_prefix(6);
  } else {
    record.sqlstate = dialect.StateOfUnprefixedError(code, text);
  }
  record.message = std::string(kMessagePrefix) + std::string(text);
  return record;
}

namespace {

// A reply that succeeded and carries text: the text is its notices.
bool SucceededWithText(const StatementResult& result) {
  return result.VEP_error_code == 0 &&
         FieldText(result.class_name, sizeof result.class_name) != "Error";
}

}  // namespace

std::optional<DiagRecord> StatementError(const StatementResult& result,
                                         const Dialect& dialect) {
  std::string_view text =
      FieldText(result.error_text, sizeof result.error_text);
  if (SucceededWithText(result)) return std::nullopt;
  return ReportedError(result.VEP_error_code, text,
                       "the statement failed with code ", dialect);
}

std::vector<DiagRecord> StatementNotices(const StatementResult& result) {
  std::vector<DiagRecord> notices;
  if (!SucceededWithText(result)) return notices;
  std::string_view text =
      FieldText(result.error_text, sizeof result.error_text);
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    notices.push_back(NoticeRecord(line));
  }
  return notices;
}

DiagRecord NoticeRecord(std::string_view line) {
  if (HasStatePrefix(line)) line.remove_prefix(6);
  DiagRecord record;
  record.sqlstate = "01000";
  record.native = -1;
  record.message = std::string(kMessagePrefix) + std::string(line);
  return record;
}

std::optional<DiagRecord> FetchError(const FetchResult& result,
                                     const Dialect& dialect) {
  std::string_view text = FieldText(result.error, sizeof result.error);
  if (result.native_error_code == 0 &&
      (text.empty() || rowtext::IsLastTripMark(0, text))) {
    return std::nullopt;
  }
  return ReportedError(result.native_error_code, text,
                       "the gateway reported code ", dialect);
}

std::optional<DiagRecord> ConnectError(int32_t module_result,
                                       const ConnectionResult& result) {
  DiagRecord record;
  record.sqlstate = "08001";
  record.message = kMessagePrefix;
  switch (module_result) {
    case ORVA_SUCCESS: {
      std::string_view text = FieldText(result.error, sizeof result.error);
      if (result.native_error_code == 0 && text.empty()) return std::nullopt;
      record.sqlstate = "28000";
      record.native = result.native_error_code;
      record.message += "the data source refused the login: ";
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

DiagRecord ConnectNoData(NoDataCause cause) {
  DiagRecord record;
  record.sqlstate = "08001";
  record.native = ORVA_NO_DATA;
  record.message = std::string(kMessagePrefix) +
                   "connect failed (LoginDialog.so gave 100): ";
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
