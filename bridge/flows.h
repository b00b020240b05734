// The flow of each export, on the module's one bridge session. Each flow
// catches the ORB's exceptions as the system says; exports.cc adds the last
// guard of the C boundary.
#ifndef LM_BRIDGE_FLOWS_H_
#define LM_BRIDGE_FLOWS_H_

#include <cstdint>
#include <string_view>

#include "bridge/bridge_session.h"
#include "login_dialog.h"

namespace lm {

// Connect: login, document, setting, start file, ORB, narrow, the chain of
// five messages. 0, 100 or -1, with the system's messages on the way.
int32_t DriverConnect(BridgeSession& session, ConnectionResult* result,
                      ConnectionRequest* request);

// Builds the statement request for method ("SQLPrepare" or "SQLExecute"),
// sends it and reads the reply into result. 0 or -1; catches nothing.
int32_t run_statement(BridgeSession& session, std::string_view objid,
                      const char* method, const StatementRequest& request,
                      StatementResult* result);

// Reads a fetch or catalog reply into result. 0 or -1; catches nothing.
int32_t read_fetch_reply(BridgeSession& session, std::string_view reply,
                         FetchResult* result);

// The exports' flows: each catches the ORB's exceptions, shows
// "CORBA Exception!" and gives -1; without an open connection -1 at once.
int32_t Statement(BridgeSession& session, const char* method,
                  const StatementRequest& request, StatementResult* result);
int32_t Fetch(BridgeSession& session, int32_t statement_handle, int32_t trip_no,
              FetchResult* result);
int32_t Catalog(BridgeSession& session, const char* method,
                const char* enclosing_arg, const CatalogPattern& pattern,
                FetchResult* result);
int32_t Disconnect(BridgeSession& session, int32_t statement_handle,
                   int32_t port_number);
// Sends the SQLCancel message for the statement handle; safe from another
// thread while a call of the session runs (it takes the session's
// cancel_lock, and reads the reply into a document of its own). 0 when the
// gateway took it (its status reply says native_error_code 0); -1 without
// an open connection, after a CORBA exception, or when the reply is any
// other (a gateway that does not know SQLCancel, or refused it). No message
// is shown: another thread may own the terminal or the window.
int32_t Cancel(BridgeSession& session, int32_t statement_handle,
               int32_t port_number);

// The ORB as connect initialises it: no arguments, the ORB identifier "",
// and TypeCodes marshalled without indirections. With tls_only, the ORB's
// client transport rule allows SSL connections only (omniORB's
// clientTransportRule "* ssl"), so no address of any reference is ever
// reached over plain TCP. An ORB that lives is returned as it is.
CORBA::ORB_ptr InitOrb(bool tls_only = false);

}  // namespace lm

#endif  // LM_BRIDGE_FLOWS_H_
