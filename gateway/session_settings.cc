// Reading `@@DOZOD-SET NAME=VALUE`.
#include "gateway/session_settings.h"

#include <string>

#include "gateway/sql_states.h"

namespace lm::gateway {
namespace {

constexpr std::string_view kHead = "@@DOZOD-SET";

// binary_in_pieces: how the binary values of rows that come in pieces are
// written (docs/information_format.md, "Binary values in pieces").
bool ReadBinaryInPieces(std::string_view value, SessionSetting* setting,
                        DatabaseError* error) {
  setting->name = SessionSetting::Name::kBinaryInPieces;
  if (value == "base64") {
    setting->base64_in_pieces = true;
  } else if (value == "hex") {
    setting->base64_in_pieces = false;
  } else {
    *error = Refusal("binary_in_pieces is 'hex' or 'base64', not '" +
                         std::string(value) + "'",
                     kStateUnknownValue);
    return false;
  }
  return true;
}

}  // namespace

bool IsSessionSetting(std::string_view sql) {
  return sql.substr(0, kHead.size()) == kHead;
}

bool ReadSessionSetting(std::string_view sql, SessionSetting* setting,
                        DatabaseError* error) {
  std::string_view rest = sql.substr(kHead.size());
  const size_t equals = rest.find('=');
  if (rest.empty() || rest[0] != ' ' || equals == std::string_view::npos) {
    *error = Refusal(
        "a session setting is `@@DOZOD-SET NAME=VALUE`, with nothing else",
        kStateSyntax);
    return false;
  }
  const std::string_view name = rest.substr(1, equals - 1);
  const std::string_view value = rest.substr(equals + 1);
  if (name == "on_error") {
    setting->name = SessionSetting::Name::kOnError;
    if (value == "statement") {
      setting->statement_rollback = true;
    } else if (value == "transaction") {
      setting->statement_rollback = false;
    } else {
      *error = Refusal("on_error is 'statement' or 'transaction', not '" +
                           std::string(value) + "'",
                       kStateUnknownValue);
      return false;
    }
    return true;
  }
  if (name == "last_trip") {
    setting->name = SessionSetting::Name::kLastTrip;
    if (value == "marked") {
      setting->mark_last_trip = true;
    } else if (value == "empty") {
      setting->mark_last_trip = false;
    } else {
      *error = Refusal(
          "last_trip is 'marked' or 'empty', not '" + std::string(value) + "'",
          kStateUnknownValue);
      return false;
    }
    return true;
  }
  if (name == "binary_in_pieces")
    return ReadBinaryInPieces(value, setting, error);
  *error = Refusal("unknown session setting '" + std::string(name) +
                       "' (the gateway knows on_error, last_trip and "
                       "binary_in_pieces)",
                   kStateUnknownName);
  return false;
}

}  // namespace lm::gateway
