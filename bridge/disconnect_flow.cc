// ORVA_SQLDisconnect: the chain walked back, the gateway shut down, the ORB
// destroyed. No reply is read. A CORBA exception stops the steps where it
// happens, so the session stays as far as it had come. ORVA_SQLCancel, the
// one call made from another thread while a call runs, beside it.
#include <memory>
#include <optional>
#include <string>

#include "bridge/flows.h"
#include "messaging/gateway_channel.h"
#include "messaging/reply_readers.h"
#include "messaging/request_templates.h"
#include "platform/message_box.h"

namespace lm {

int32_t Disconnect(BridgeSession& session, int32_t statement_handle,
                   int32_t port_number) {
  if (!session.open) return ORVA_ERROR;
  try {
    // A cancel on its way ends first; later ones wait and find the
    // connection closed (or, after a failure, still open).
    std::lock_guard<std::mutex> cancels(session.cancel_lock);
    GatewayChannel channel(session.gateway.in());
    channel.send_request(
        "KOLTOdbcService", "SQLDisconnect",
        BuildSqlDisconnectRequest(*session.odbc_service_objid, statement_handle,
                                  port_number));
    channel.send_request("KOLTSession", "logout",
                         BuildLogoutRequest(*session.session_objid));
    channel.send_request("KOLTServer", "shutdown",
                         BuildShutdownRequest(*session.server_objid));
    session.gateway->shutdown();
    session.orb->destroy();
    session.odbc_service_objid.reset();
    session.server_objid.reset();
    session.session_objid.reset();
    session.open = false;
    return ORVA_SUCCESS;
  } catch (const CORBA::Exception&) {
    ShowMessage("CORBA Exception!");
    return ORVA_ERROR;
  }
}

int32_t Cancel(BridgeSession& session, int32_t statement_handle,
               int32_t port_number) {
  std::lock_guard<std::mutex> cancels(session.cancel_lock);
  if (!session.open) return ORVA_ERROR;
  try {
    const std::string reply =
        GatewayChannel(session.gateway.in())
            .send_request("KOLTOdbcService", "SQLCancel",
                          BuildSqlCancelRequest(*session.odbc_service_objid,
                                                statement_handle, port_number));
    // Read into a document of its own: the running call owns the
    // session's. A gateway that took the cancel answers with the status
    // reply, whose first value is native_error_code 0; one that does not
    // know the method, or refused it, answers with something else, and the
    // caller must not wait for a cancel that will not come.
    const std::unique_ptr<ReplyDocument> document = ReplyDocument::Create();
    if (document == nullptr) return ORVA_ERROR;
    const std::optional<std::string> first =
        read_single_value(*document, reply);
    return first && *first == "0" ? ORVA_SUCCESS : ORVA_ERROR;
  } catch (const CORBA::Exception&) {
    return ORVA_ERROR;
  }
}

}  // namespace lm
