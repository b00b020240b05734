// The SQLSTATEs the gateway puts in front of its error texts: for SQLite
// decided from the engine's extended result codes (never from its English
// messages), and the gateway's own refusals (docs/information_format.md,
// "SQLSTATEs").
#ifndef LM_GATEWAY_SQL_STATES_H_
#define LM_GATEWAY_SQL_STATES_H_

#include <string>
#include <string_view>

namespace lm::gateway {

// The gateway's own refusals.
inline constexpr const char kStateGeneral[] = "HY000";      // anything else
inline constexpr const char kStateTooLarge[] = "54000";     // a size limit
inline constexpr const char kStateUnsupported[] = "0A000";  // several
                                                            // statements,
                                                            // parameters
inline constexpr const char kStateSyntax[] = "42000";       // empty, unreadable
inline constexpr const char kStateNotOpen[] = "08003";      // no SQLConnect
inline constexpr const char kStateNoCursor[] = "24000";     // nothing to fetch
inline constexpr const char kStateSequence[] = "HY010";     // trip out of order
inline constexpr const char kStateHandles[] = "HY014";      // too many handles
inline constexpr const char kStateUnknownName[] = "HY092";  // a setting's name
inline constexpr const char kStateUnknownValue[] =
    "HY024";                                                // a setting's value
inline constexpr const char kStateStopped[] = "57014";      // cancel, timeout
inline constexpr const char kStateTempStorage[] = "53400";  // max_temp_bytes
inline constexpr const char kStateWarning[] = "01000";      // a notice

// True when text begins with five characters of 0-9 and A-Z and a blank.
bool HasSqlState(std::string_view text);

// "STATE message".
std::string WithSqlState(std::string_view state, std::string_view message);

// text with kStateGeneral in front, unless it begins with a SQLSTATE.
std::string EnsureSqlState(std::string_view text);

// The SQLSTATE of a SQLite extended result code.
const char* SqliteSqlState(int extended_code);

}  // namespace lm::gateway

#endif  // LM_GATEWAY_SQL_STATES_H_
