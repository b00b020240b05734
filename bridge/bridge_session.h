// The module-wide state of the one connection the module holds at a time.
//
// Connect builds it, every statement call reads it, disconnect closes it,
// and module unload releases it: the document, then the gateway, then the
// orb. Used without locks, as the driver makes one call at a time, but for
// cancel_lock: the cancel, which comes from another thread while a call
// runs, reads open, gateway and odbc_service_objid under it, and connect and
// disconnect hold it while they change what the cancel reads.
#ifndef LM_BRIDGE_BRIDGE_SESSION_H_
#define LM_BRIDGE_BRIDGE_SESSION_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "LmCorbaServiceGateway.hh"
#include "messaging/reply_document.h"

namespace lm {

struct BridgeSession {
  CORBA::ORB_var orb;                 // nil at load; destroyed at disconnect
  LmCorbaServiceGateway_var gateway;  // nil at load; held until replaced
  std::unique_ptr<ReplyDocument> document;        // created at every connect
  std::optional<std::string> server_objid;        // getKoltServer reply
  std::optional<std::string> session_objid;       // createSession reply
  std::optional<std::string> odbc_service_objid;  // getOdbcService reply

  // True from a connect that returned 0 until a disconnect that returned 0
  // or the next connect that gets past the login prompt. Statement calls and
  // disconnect without it return -1 and touch nothing.
  bool open = false;

  // Held by the cancel for its whole call, by disconnect for its whole
  // walk, and by connect while it changes open; so that the cancel never
  // reaches an identifier or an ORB that is being released.
  std::mutex cancel_lock;

  // True when orb was initialised to make SSL connections only, as the
  // machine-wide settings that require TLS ask; connect destroys an orb
  // that does not match the settings of its own time and initialises one
  // afresh.
  bool orb_tls_only = false;

  // Releases everything in unload order (document, gateway, orb); sends
  // nothing and does not call the gateway's shutdown.
  void Release();
};

// The one session of this loaded module. Created at module load.
BridgeSession& TheBridgeSession();

}  // namespace lm

#endif  // LM_BRIDGE_BRIDGE_SESSION_H_
