// The request documents and the reply readers of a gateway client's tests.
#include "tests/support/gateway_messages.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "tests/support/request_files.h"

namespace lm::test {

// --- request documents ------------------------------------------------------

std::string GetKoltServerRequest() {
  return RequestFromFile("get_kolt_server", {});
}

std::string CreateSessionRequest(const std::string& server_objid) {
  return RequestFromFile("create_session", {server_objid});
}

std::string LoginRequest(const std::string& user, const std::string& password,
                         const std::string& group, const std::string& role) {
  return RequestFromFile("login", {user, password, group, role});
}

std::string GetOdbcServiceRequest(const std::string& session_objid) {
  return RequestFromFile("get_odbc_service", {session_objid});
}

std::string SqlConnectRequest(const std::string& odbc_objid,
                              const std::string& user,
                              const std::string& password,
                              const std::string& group,
                              const std::string& data_source) {
  return RequestFromFile("sql_connect",
                         {odbc_objid, user, password, group, data_source, ""});
}

std::string StatementRequest(const std::string& method,
                             const std::string& odbc_objid,
                             const std::string& sql, int handle) {
  return RequestFromFile("statement",
                         {method, odbc_objid, sql, std::to_string(handle)});
}

std::string FetchRequest(const std::string& odbc_objid, int handle, int trip) {
  return RequestFromFile(
      "sql_fetch", {odbc_objid, std::to_string(handle), std::to_string(trip)});
}

std::string CatalogRequest(const std::string& method,
                           const std::string& odbc_objid,
                           const std::string& table_pattern,
                           const std::string& column_pattern) {
  const std::string argument =
      method == "SQLColumns" ? "table_info" : "pattern";
  return RequestFromFile(
      "catalog", {method, odbc_objid, argument, table_pattern, column_pattern});
}

std::string DisconnectRequest(const std::string& odbc_objid, int handle,
                              int port) {
  return RequestFromFile("sql_disconnect", {odbc_objid, std::to_string(handle),
                                            std::to_string(port)});
}

std::string LogoutRequest(const std::string& session_objid) {
  return RequestFromFile("logout", {session_objid});
}

std::string ShutdownRequest(const std::string& server_objid) {
  return RequestFromFile("shutdown", {server_objid});
}

// --- replies ----------------------------------------------------------------

namespace {

void CollectArgs(xmlNode* node, Args* args) {
  for (xmlNode* n = node; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (xmlStrcmp(n->name, BAD_CAST "Arg") == 0) {
      xmlChar* name = xmlGetProp(n, BAD_CAST "name");
      xmlChar* val = xmlGetProp(n, BAD_CAST "val");
      args->emplace_back(name ? reinterpret_cast<char*>(name) : "",
                         val ? reinterpret_cast<char*>(val) : "");
      xmlFree(name);
      xmlFree(val);
    }
    CollectArgs(n->children, args);
  }
}

}  // namespace

std::optional<Args> ReadArgs(const std::string& reply) {
  xmlDoc* doc = xmlReadMemory(
      reply.data(), static_cast<int>(reply.size()), "reply.xml", "UTF-8",
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return std::nullopt;
  Args args;
  CollectArgs(xmlDocGetRootElement(doc), &args);
  xmlFreeDoc(doc);
  return args;
}

std::optional<std::string> ArgValue(const std::string& reply,
                                    const std::string& name) {
  const std::optional<Args> args = ReadArgs(reply);
  if (!args) return std::nullopt;
  std::optional<std::string> value;
  for (const auto& [n, v] : *args) {
    if (n == name) value = v;
  }
  return value;
}

std::string Value(const std::string& reply, const std::string& name) {
  return ArgValue(reply, name).value_or("<no " + name + ">");
}

}  // namespace lm::test
