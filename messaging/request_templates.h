// The twelve request documents, each a fixed template filled with escaped
// texts and signed decimals; the blank runs between elements are sent byte
// for byte as the templates have them.
#ifndef LM_MESSAGING_REQUEST_TEMPLATES_H_
#define LM_MESSAGING_REQUEST_TEMPLATES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace lm {

// Connect.
std::string BuildGetKoltServerRequest();
std::string BuildCreateSessionRequest(std::string_view server_objid);
std::string BuildLoginRequest(std::string_view user, std::string_view password,
                              std::string_view group, std::string_view role);
std::string BuildGetOdbcServiceRequest(std::string_view session_objid);
std::string BuildSqlConnectRequest(std::string_view odbc_service_objid,
                                   std::string_view user,
                                   std::string_view password,
                                   std::string_view group,
                                   std::string_view data_source_name,
                                   std::string_view misc_info);
// Statements: method is "SQLPrepare" or "SQLExecute".
std::string BuildStatementRequest(std::string_view method,
                                  std::string_view odbc_service_objid,
                                  std::string_view sql_statement,
                                  int32_t statement_handle);
// Fetch and catalog: method "SQLColumns" with enclosing "table_info", or
// "SQLTables" with "pattern".
std::string BuildFetchRequest(std::string_view odbc_service_objid,
                              int32_t statement_handle, int32_t trip_no);
std::string BuildCatalogRequest(std::string_view method,
                                std::string_view odbc_service_objid,
                                std::string_view enclosing_arg,
                                std::string_view table_pattern,
                                std::string_view column_pattern);
// Disconnect.
std::string BuildSqlDisconnectRequest(std::string_view odbc_service_objid,
                                      int32_t statement_handle,
                                      int32_t port_number);
std::string BuildLogoutRequest(std::string_view session_objid);
// Cancel of the statement the ODBC service runs: SQLDisconnect's layout.
std::string BuildSqlCancelRequest(std::string_view odbc_service_objid,
                                  int32_t statement_handle,
                                  int32_t port_number);
std::string BuildShutdownRequest(std::string_view server_objid);

}  // namespace lm

#endif  // LM_MESSAGING_REQUEST_TEMPLATES_H_
