// Object ids of the remote objects (server objects, sessions, ODBC services):
// 128 random bits from the kernel, so that one client cannot name another's
// objects by guessing.
#ifndef LM_GATEWAY_OBJECT_IDS_H_
#define LM_GATEWAY_OBJECT_IDS_H_

#include <string>
#include <string_view>

namespace lm::gateway {

// prefix, '-', then 32 lower-case hex digits of fresh random bytes. Throws
// std::runtime_error when the kernel gives no random bytes.
std::string NewObjectId(std::string_view prefix);

}  // namespace lm::gateway

#endif  // LM_GATEWAY_OBJECT_IDS_H_
