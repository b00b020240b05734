// The messages of a client of the gateway, for the tests that play one: the
// request documents, each its file of tests/data/requests filled with the
// values given (the bytes the login module's templates produce), and
// readers of the Arg values of a reply. The one home of both, for the
// gateway's process tests, its services' own tests and any other client.
#ifndef LM_TESTS_SUPPORT_GATEWAY_MESSAGES_H_
#define LM_TESTS_SUPPORT_GATEWAY_MESSAGES_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lm::test {

// --- request documents ------------------------------------------------------
std::string GetKoltServerRequest();
std::string CreateSessionRequest(const std::string& server_objid);
std::string LoginRequest(const std::string& user, const std::string& password,
                         const std::string& group, const std::string& role);
std::string GetOdbcServiceRequest(const std::string& session_objid);
std::string SqlConnectRequest(
    const std::string& odbc_objid, const std::string& user,
    const std::string& password, const std::string& group,
    const std::string& data_source = "DoZod Database");
// method: SQLPrepare or SQLExecute.
std::string StatementRequest(const std::string& method,
                             const std::string& odbc_objid,
                             const std::string& sql, int handle);
std::string FetchRequest(const std::string& odbc_objid, int handle, int trip);
// method: SQLColumns (argument table_info) or SQLTables (argument pattern).
std::string CatalogRequest(const std::string& method,
                           const std::string& odbc_objid,
                           const std::string& table_pattern,
                           const std::string& column_pattern);
std::string DisconnectRequest(const std::string& odbc_objid, int handle,
                              int port);
std::string LogoutRequest(const std::string& session_objid);
std::string ShutdownRequest(const std::string& server_objid);

// --- replies ----------------------------------------------------------------
using Args = std::vector<std::pair<std::string, std::string>>;
// Every Arg's name and val in document order; nullopt when the reply is not
// well-formed XML.
std::optional<Args> ReadArgs(const std::string& reply);
// The last value of name, or nullopt.
std::optional<std::string> ArgValue(const std::string& reply,
                                    const std::string& name);
// The last value of name, or "<no NAME>".
std::string Value(const std::string& reply, const std::string& name);

}  // namespace lm::test

#endif  // LM_TESTS_SUPPORT_GATEWAY_MESSAGES_H_
