// ORVA_SQLFetch, ORVA_SQLColumns and ORVA_SQLTables: one request each, read
// by the one fetch reply reader into a FetchResult.
#include <cstring>

#include "bridge/flows.h"
#include "bridge/record_fields.h"
#include "messaging/gateway_channel.h"
#include "messaging/reply_readers.h"
#include "messaging/request_templates.h"
#include "platform/message_box.h"

namespace lm {
namespace {

// A pattern ends at its first NUL, and never past its field's end.
template <size_t N>
std::string_view Pattern(const char (&field)[N]) {
  // The view borrows the caller's bytes, so it is good only while the pattern record lives. A
  // field with no NUL in it gives all N bytes.
  return std::string_view(field, strnlen(field, N));
}

}  // namespace

// Fetch and Catalog both end here, having checked result for null. Nothing clears the record
// first, so a field whose name the reply does not carry keeps what the caller left in it.
int32_t read_fetch_reply(BridgeSession& session, std::string_view reply,
                         FetchResult* result) {
  RecordFiller filler = FetchResultFiller(result);
  return for_each_arg(*session.document, reply, filler);
}

int32_t Fetch(BridgeSession& session, int32_t statement_handle, int32_t trip_no,
              FetchResult* result) {
  if (!session.open || result == nullptr) return ORVA_ERROR;
  try {
    // Read where the ORB put it: a trip's reply is large.
    LmByteSeq_t_var reply =
        GatewayChannel(session.gateway.in())
            .send_request_sequence(
                "KOLTOdbcService", "SQLFetch",
                BuildFetchRequest(*session.odbc_service_objid, statement_handle,
                                  trip_no));
    return read_fetch_reply(session, ReplyView(reply.in()), result);
  } catch (const CORBA::Exception&) {
    ShowMessage("CORBA Exception!");
    return ORVA_ERROR;
  }
}

int32_t Catalog(BridgeSession& session, const char* method,
                const char* enclosing_arg, const CatalogPattern& pattern,
                FetchResult* result) {
  if (!session.open || result == nullptr) return ORVA_ERROR;
  try {
    LmByteSeq_t_var reply =
        GatewayChannel(session.gateway.in())
            .send_request_sequence(
                "KOLTOdbcService", method,
                BuildCatalogRequest(method, *session.odbc_service_objid,
                                    enclosing_arg,
                                    Pattern(pattern.table_pattern),
                                    Pattern(pattern.column_pattern)));
    return read_fetch_reply(session, ReplyView(reply.in()), result);
  } catch (const CORBA::Exception&) {
    ShowMessage("CORBA Exception!");
    return ORVA_ERROR;
  }
}

}  // namespace lm
