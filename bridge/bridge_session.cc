// The module's one bridge session and its release at unload.
#include "bridge/bridge_session.h"

namespace lm {

void BridgeSession::Release() {
  document.reset();
  gateway = LmCorbaServiceGateway::_nil();
  orb = CORBA::ORB::_nil();
  orb_tls_only = false;
  server_objid.reset();
  session_objid.reset();
  odbc_service_objid.reset();
  open = false;
}

BridgeSession& TheBridgeSession() {
  // Built by the module object at load, so destroyed after the module
  // object's shut-down has released the members in their order.
  static BridgeSession session;
  return session;
}

}  // namespace lm
