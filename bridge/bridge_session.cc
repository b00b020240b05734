// The module's one bridge session and its release at unload.
#include "bridge/bridge_session.h"

namespace lm {

void BridgeSession::Release() {
  document.reset();
  gateway = LmCorbaServiceGateway::_nil();
  orb = CORBA::ORB::_nil();
  server_objid.reset();
  session_objid.reset();
  odbc_service_objid.reset();
  open = false;
}

BridgeSession& TheBridgeSession() {
  // Never destroyed by a static destructor: module unload releases the
  // members in their order while omniORB is still loaded.
  static BridgeSession* session = new BridgeSession;
  return *session;
}

}  // namespace lm
