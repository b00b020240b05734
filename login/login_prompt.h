// The login prompt: the first step of connect.
#ifndef LM_LOGIN_LOGIN_PROMPT_H_
#define LM_LOGIN_LOGIN_PROMPT_H_

#include <cstdint>

#include "login_dialog.h"

namespace lm {

// prompt 0: copies the saved LastIOR into gateway_ior (1), or 0 when none is
// saved. Otherwise runs the login dialog and, after Login with a reference,
// stores malloc() copies of the reference, user, password, group and role
// (1); 0 on Cancel or without a reference. Any exception shows "System
// Exception" and gives 0. The copies are never released by the module.
int32_t prompt_for_login(ConnectionRequest* request);

}  // namespace lm

#endif  // LM_LOGIN_LOGIN_PROMPT_H_
