// Session settings a client sends in band, as a whole statement of their
// own: `@@DOZOD-SET NAME=VALUE` (docs/information_format.md, "Session
// settings"). A gateway that does not know them hands the text to its
// database, which refuses it as a syntax error, as it refuses a statement
// part (docs/statement_parts.md).
#ifndef LM_GATEWAY_SESSION_SETTINGS_H_
#define LM_GATEWAY_SESSION_SETTINGS_H_

#include <string_view>

#include "gateway/database.h"

namespace lm::gateway {

// What a setting statement sets: one setting, named by `name`.
struct SessionSetting {
  enum class Name {
    kOnError,
    kLastTrip,
    kBinaryInPieces
  } name = Name::kOnError;
  bool statement_rollback = true;  // on_error=statement (or =transaction)
  bool mark_last_trip = false;     // last_trip=marked (or =empty)
  bool base64_in_pieces = false;   // binary_in_pieces=base64 (or =hex)
};

// True when sql is meant as a setting (it begins with `@@DOZOD-SET`).
bool IsSessionSetting(std::string_view sql);

// Reads a setting statement: true with *setting; false with a refusal in
// *error when it cannot be read or names an unknown setting or value.
bool ReadSessionSetting(std::string_view sql, SessionSetting* setting,
                        DatabaseError* error);

}  // namespace lm::gateway

#endif  // LM_GATEWAY_SESSION_SETTINGS_H_
