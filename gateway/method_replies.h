// The replies of the services, by the kind of record the caller reads them
// into, so that every error of a method comes in the values that method's
// caller looks at (docs/information_format.md).
#ifndef LM_GATEWAY_METHOD_REPLIES_H_
#define LM_GATEWAY_METHOD_REPLIES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace lm::gateway {

// What the reply of a method carries.
enum class ReplyKind {
  kObjectId,   // getKoltServer, createSession, getOdbcService: lmcorba_objid
  kLogin,      // login: any reply but the empty one accepts
  kConnect,    // SQLConnect: the connection values and the four fetch values
  kStatement,  // SQLPrepare, SQLExecute
  kFetch,      // SQLFetch, SQLTables, SQLColumns
  kStatus,     // SQLDisconnect, logout, shutdown: native_error_code, error
  kUnknown,    // a method the gateway does not know: every error value
};

// The largest `information` text, and the largest `display_column` text.
inline constexpr size_t kInformationLimit = 25000;
inline constexpr size_t kDisplayColumnLimit = 5600;

// The code of the gateway's own errors (a bad request, an unknown object, a
// refused login, a wrong state); the engines' codes are never -1.
inline constexpr int32_t kGatewayError = -1;
// The code of a refused login (in the login reply and in SQLConnect's), with
// an error text that begins "login refused: ".
inline constexpr int32_t kLoginRefused = -28000;

// The reply of a failed method of that kind, with code and message in the
// kind's error values (for kLogin, a login document that cannot be read:
// the empty reply).
std::string ErrorReply(ReplyKind kind, int32_t code, std::string_view message);

std::string ObjectIdReply(std::string_view id);
std::string StatusReply();
std::string FetchReply(std::string_view information, int32_t rows, int32_t code,
                       std::string_view error);

}  // namespace lm::gateway

#endif  // LM_GATEWAY_METHOD_REPLIES_H_
