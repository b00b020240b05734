// The test process's own client ORB, initialised as the module initialises
// its own: no arguments, the identifier "", and TypeCodes marshalled without
// indirections.
#ifndef LM_TESTS_SUPPORT_CLIENT_ORB_H_
#define LM_TESTS_SUPPORT_CLIENT_ORB_H_

#include <omniORB4/CORBA.h>

namespace lm::test {

// A new reference to the ORB; a second call while it is alive gives the
// same ORB.
inline CORBA::ORB_ptr InitClientOrb() {
  const char* options[][2] = {{"useTypeCodeIndirections", "0"}, {0, 0}};
  int argc0 = 0;
  return CORBA::ORB_init(argc0, nullptr, "", options);
}

}  // namespace lm::test

#endif  // LM_TESTS_SUPPORT_CLIENT_ORB_H_
