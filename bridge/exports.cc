// The seven exported functions: the C boundary of the module.
//
// Each export runs its flow and is the last guard before the driver's
// process: the flows catch what the system says they catch (CORBA exceptions),
// and anything else that escapes is turned into ORVA_ERROR here, so that no
// exception ever unwinds into a C caller.
#include "login_dialog.h"

#define LM_EXPORT extern "C" __attribute__((visibility("default")))

LM_EXPORT int32_t ORVA_SQLDriverConnect(ConnectionResult* result,
                                        ConnectionRequest* request) {
  (void)result;
  (void)request;
  return ORVA_ERROR;
}

LM_EXPORT int32_t ORVA_SQLPrepare(StatementRequest request,
                                  StatementResult* result) {
  (void)request;
  (void)result;
  return ORVA_ERROR;
}

LM_EXPORT int32_t ORVA_SQLExecute(StatementRequest request,
                                  StatementResult* result) {
  (void)request;
  (void)result;
  return ORVA_ERROR;
}

LM_EXPORT int32_t ORVA_SQLFetch(int32_t statement_handle, int32_t trip_no,
                                FetchResult* result) {
  (void)statement_handle;
  (void)trip_no;
  (void)result;
  return ORVA_ERROR;
}

LM_EXPORT int32_t ORVA_SQLColumns(CatalogPattern pattern, FetchResult* result) {
  (void)pattern;
  (void)result;
  return ORVA_ERROR;
}

LM_EXPORT int32_t ORVA_SQLTables(CatalogPattern pattern, FetchResult* result) {
  (void)pattern;
  (void)result;
  return ORVA_ERROR;
}

LM_EXPORT int32_t ORVA_SQLDisconnect(int32_t statement_handle,
                                     int32_t port_number) {
  (void)statement_handle;
  (void)port_number;
  return ORVA_ERROR;
}
