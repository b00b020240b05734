// ORVA_SQLPrepare and ORVA_SQLExecute: one statement request, one reply.
#include <cstring>

#include "bridge/flows.h"
#include "bridge/record_fields.h"
#include "messaging/gateway_channel.h"
#include "messaging/reply_readers.h"
#include "messaging/request_templates.h"
#include "platform/message_box.h"

namespace lm {

// Checks neither the open flag nor result; the caller must have done so. The object id comes as a
// parameter and is not read from the session.
int32_t run_statement(BridgeSession& session, std::string_view objid,
                      const char* method, const StatementRequest& request,
                      StatementResult* result) {
  // The SQL text ends at its first NUL, and never past the field's end.
  std::string_view sql(
      request.sql_statement,
      strnlen(request.sql_statement, sizeof request.sql_statement));
  std::string reply =
      GatewayChannel(session.gateway.in())
          .send_request("KOLTOdbcService", method,
                        BuildStatementRequest(method, objid, sql,
                                              request.statement_handle));
  // The filler is made only once a reply has arrived, so a send that raises leaves the caller's
  // record untouched.
  RecordFiller filler = StatementResultFiller(result);
  return for_each_arg(*session.document, reply, filler);
}

int32_t Statement(BridgeSession& session, const char* method,
                  const StatementRequest& request, StatementResult* result) {
  // Must come before the service id is dereferenced below, because reading an empty optional is
  // undefined.
  if (!session.open || result == nullptr) return ORVA_ERROR;
  try {
    return run_statement(session, *session.odbc_service_objid, method, request,
                         result);
  } catch (const CORBA::Exception&) {
    // Only the ORB's exceptions end here; others pass on to the guard at the C boundary. The
    // session stays open.
    ShowMessage("CORBA Exception!");
    return ORVA_ERROR;
  }
}

}  // namespace lm
