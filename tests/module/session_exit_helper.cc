// session_exit_helper MODE REFERENCE: a process built from the module's own
// objects (so the module's load and unload code runs at its start and exit)
// whose bridge session holds an ORB and a gateway narrowed from REFERENCE.
//
//   exit                  return from main while the session holds both
//   destroy-then-exit     destroy the ORB, as disconnect does, then return
//   destroy-then-unload   destroy the ORB, release the session as unload
//                         does, then return
//   reconnect             destroy the ORB, initialise a new one (it must be
//                         a new ORB), narrow again into the session so that
//                         the old gateway is released under the new ORB,
//                         then return
//
// Exit codes: 0 done; 3 the gateway did not narrow; 4 the new ORB is the old
// one; 5 a CORBA exception (its name on standard error).
#include <cstdio>
#include <cstring>

#include "LmCorbaServiceGateway.hh"
#include "bridge/bridge_session.h"

namespace {

CORBA::ORB_ptr InitOrb() {
  const char* options[][2] = {{"useTypeCodeIndirections", "0"}, {0, 0}};
  int argc0 = 0;
  return CORBA::ORB_init(argc0, nullptr, "", options);
}

LmCorbaServiceGateway_ptr NarrowGateway(CORBA::ORB_ptr orb,
                                        const char* reference) {
  CORBA::Object_var object = orb->string_to_object(reference);
  return LmCorbaServiceGateway::_narrow(object);
}

int Run(const char* mode, const char* reference) {
  lm::BridgeSession& session = lm::TheBridgeSession();
  session.orb = InitOrb();
  session.gateway = NarrowGateway(session.orb, reference);
  if (CORBA::is_nil(session.gateway.in())) return 3;

  if (std::strcmp(mode, "exit") == 0) return 0;
  session.orb->destroy();
  if (std::strcmp(mode, "destroy-then-exit") == 0) return 0;
  if (std::strcmp(mode, "destroy-then-unload") == 0) {
    session.Release();
    return 0;
  }
  if (std::strcmp(mode, "reconnect") == 0) {
    CORBA::ORB_var orb = InitOrb();
    if (orb.in() == session.orb.in()) return 4;
    session.orb = orb._retn();
    session.gateway = NarrowGateway(session.orb, reference);
    if (CORBA::is_nil(session.gateway.in())) return 3;
    return 0;
  }
  std::fprintf(stderr, "session_exit_helper: unknown mode %s\n", mode);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: session_exit_helper MODE REFERENCE\n");
    return 2;
  }
  try {
    return Run(argv[1], argv[2]);
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "session_exit_helper: %s\n", e._name());
    return 5;
  }
}
