// The eight exported functions: the C boundary of the module.
//
// Each export runs its flow, which catches what the system says it catches
// (the ORB's exceptions). Anything else that escapes, such as exhausted
// memory, is stopped here: "System Exception" is shown and the export gives
// ORVA_ERROR, so that no exception ever unwinds into a C caller.
#include "bridge/flows.h"
#include "login_dialog.h"
#include "platform/message_box.h"

#define LM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

template <typename Flow>
int32_t Guarded(Flow flow) noexcept {
  try {
    return flow(lm::TheBridgeSession());
  } catch (...) {
    lm::ShowMessage("System Exception");
    return ORVA_ERROR;
  }
}

}  // namespace

LM_EXPORT int32_t ORVA_SQLDriverConnect(ConnectionResult* result,
                                        ConnectionRequest* request) {
  if (result == nullptr || request == nullptr) return ORVA_ERROR;
  return Guarded([&](lm::BridgeSession& session) {
    return lm::DriverConnect(session, result, request);
  });
}

LM_EXPORT int32_t ORVA_SQLPrepare(StatementRequest request,
                                  StatementResult* result) {
  return Guarded([&](lm::BridgeSession& session) {
    return lm::Statement(session, "SQLPrepare", request, result);
  });
}

LM_EXPORT int32_t ORVA_SQLExecute(StatementRequest request,
                                  StatementResult* result) {
  return Guarded([&](lm::BridgeSession& session) {
    return lm::Statement(session, "SQLExecute", request, result);
  });
}

LM_EXPORT int32_t ORVA_SQLFetch(int32_t statement_handle, int32_t trip_no,
                                FetchResult* result) {
  return Guarded([&](lm::BridgeSession& session) {
    return lm::Fetch(session, statement_handle, trip_no, result);
  });
}

LM_EXPORT int32_t ORVA_SQLColumns(CatalogPattern pattern, FetchResult* result) {
  return Guarded([&](lm::BridgeSession& session) {
    return lm::Catalog(session, "SQLColumns", "table_info", pattern, result);
  });
}

LM_EXPORT int32_t ORVA_SQLTables(CatalogPattern pattern, FetchResult* result) {
  return Guarded([&](lm::BridgeSession& session) {
    return lm::Catalog(session, "SQLTables", "pattern", pattern, result);
  });
}

LM_EXPORT int32_t ORVA_SQLDisconnect(int32_t statement_handle,
                                     int32_t port_number) {
  return Guarded([&](lm::BridgeSession& session) {
    return lm::Disconnect(session, statement_handle, port_number);
  });
}

LM_EXPORT int32_t ORVA_SQLCancel(int32_t statement_handle,
                                 int32_t port_number) {
  // From another thread while a call runs: nothing is shown, whatever
  // fails, since the running call may own the terminal or the window.
  try {
    return lm::Cancel(lm::TheBridgeSession(), statement_handle, port_number);
  } catch (...) {
    return ORVA_ERROR;
  }
}
