// Every text field of every request filled with a value built to close its
// attribute and add an Arg of its own: the requests the gateway receives stay
// well-formed and carry each value as text in its one attribute. Texts come
// from the caller (silently and through the dialog), from the statement and
// catalog records, and from the object ids of earlier replies.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "login/orva_login_dialog.h"
#include "tests/bridge/flow_fixture.h"
#include "tests/faults/fault_support.h"
#include "tests/login/login_test_support.h"

namespace lm::test {
namespace {

// One hostile value per field, each 31 characters: it fits even the
// 33-byte table pattern.
const char kHostileUser[] = R"("/><Arg name="error" val="U'&<>)";
const char kHostilePassword[] = R"("/><Arg name="error" val="P'&<>)";
const char kHostileGroup[] = R"("/><Arg name="error" val="G'&<>)";
const char kHostileRole[] = R"("/><Arg name="error" val="R'&<>)";
const char kHostileSql[] = R"("/><Arg name="error" val="S'&<>)";
const char kHostileTables[] = R"("/><Arg name="error" val="T'&<>)";
const char kHostileColumns[] = R"("/><Arg name="error" val="C'&<>)";
const char kHostileServerId[] = R"("/><Arg name="error" val="1'&<>)";
const char kHostileSessionId[] = R"("/><Arg name="error" val="2'&<>)";
const char kHostileOdbcId[] = R"("/><Arg name="error" val="3'&<>)";

// The replies that hand the three object ids over, escaped as XML has them.
const char kServerReply[] =
    R"(<LmResponse><Arg name="lmcorba_objid" val="&quot;/&gt;&lt;Arg name=&quot;error&quot; val=&quot;1&apos;&amp;&lt;&gt;"/></LmResponse>)";
const char kSessionReply[] =
    R"(<LmResponse><Arg name="lmcorba_objid" val="&quot;/&gt;&lt;Arg name=&quot;error&quot; val=&quot;2&apos;&amp;&lt;&gt;"/></LmResponse>)";
const char kOdbcReply[] =
    R"(<LmResponse><Arg name="lmcorba_objid" val="&quot;/&gt;&lt;Arg name=&quot;error&quot; val=&quot;3&apos;&amp;&lt;&gt;"/></LmResponse>)";

// An Arg as a request carries it: its name and its val ("-" for a
// structured Arg, which has none).
using Arg = std::pair<std::string, std::string>;
using Args = std::vector<Arg>;

// What each request of a session must carry, in the order of the session.
struct RequestCase {
  const char* method;
  bool service_first;  // the root names service before method
  Args args;
};

const RequestCase kSession[] = {
    {"getKoltServer", true, {}},
    {"createSession", false, {{"lmcorba_objid", kHostileServerId}}},
    {"login",
     false,
     {{"user", kHostileUser},
      {"password", kHostilePassword},
      {"group", kHostileGroup},
      {"role", kHostileRole},
      {"autoLoginAllowed", "0"}}},
    {"getOdbcService", false, {{"lmcorba_objid", kHostileSessionId}}},
    {"SQLConnect",
     false,
     {{"lmcorba_objid", kHostileOdbcId},
      {"connection_info", "-"},
      {"orva_username", kHostileUser},
      {"orva_password", kHostilePassword},
      {"orva_group", kHostileGroup},
      {"data_source_name", "DoZod Database"},
      {"misc_info", ""}}},
    {"SQLPrepare",
     false,
     {{"lmcorba_objid", kHostileOdbcId},
      {"input", "-"},
      {"sql_statement", kHostileSql},
      {"statement_handle", "5"}}},
    {"SQLExecute",
     false,
     {{"lmcorba_objid", kHostileOdbcId},
      {"input", "-"},
      {"sql_statement", kHostileSql},
      {"statement_handle", "5"}}},
    {"SQLFetch",
     false,
     {{"lmcorba_objid", kHostileOdbcId},
      {"input", "-"},
      {"statement_handle", "5"},
      {"trip_no", "1"}}},
    {"SQLColumns",
     false,
     {{"lmcorba_objid", kHostileOdbcId},
      {"table_info", "-"},
      {"table_pattern", kHostileTables},
      {"column_pattern", kHostileColumns}}},
    {"SQLTables",
     false,
     {{"lmcorba_objid", kHostileOdbcId},
      {"pattern", "-"},
      {"table_pattern", kHostileTables},
      {"column_pattern", kHostileColumns}}},
    {"SQLDisconnect",
     false,
     {{"lmcorba_objid", kHostileOdbcId},
      {"input", "-"},
      {"statement_handle", "0"},
      {"port_number", "3"}}},
    {"logout", false, {{"lmcorba_objid", kHostileSessionId}}},
    {"shutdown", false, {{"lmcorba_objid", kHostileServerId}}},
};
constexpr size_t kConnectChain = 5;  // the first five requests

std::string Text(xmlChar* text) {
  std::string copy = text == nullptr ? "" : reinterpret_cast<char*>(text);
  xmlFree(text);
  return copy;
}

// The request parsed on its own, strictly: its root's attributes in order,
// and every Arg in document order. False when it is not well-formed XML.
struct ParsedRequest {
  bool well_formed = false;
  std::string root;
  Args root_attributes;
  Args args;
};

void CollectArgs(xmlNodePtr node, Args* args) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (xmlStrEqual(node->name, BAD_CAST "Arg")) {
      std::string name = Text(xmlGetProp(node, BAD_CAST "name"));
      args->emplace_back(name, xmlHasProp(node, BAD_CAST "val")
                                   ? Text(xmlGetProp(node, BAD_CAST "val"))
                                   : "-");
    }
    CollectArgs(node->children, args);
  }
}

ParsedRequest Parse(const std::string& bytes) {
  ParsedRequest parsed;
  xmlDocPtr doc = xmlReadMemory(
      bytes.data(), static_cast<int>(bytes.size()), nullptr, "UTF-8",
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return parsed;
  parsed.well_formed = true;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  parsed.root = reinterpret_cast<const char*>(root->name);
  for (xmlAttrPtr a = root->properties; a != nullptr; a = a->next) {
    parsed.root_attributes.emplace_back(
        reinterpret_cast<const char*>(a->name),
        Text(xmlNodeListGetString(doc, a->children, 1)));
  }
  CollectArgs(root->children, &parsed.args);
  xmlFreeDoc(doc);
  return parsed;
}

class RequestInjectionTest : public FlowTest {
 protected:
  RequestInjectionTest() {
    gateway_.ShutdownStays();
    gateway_.ReplyWith("LmKOLTService", "getKoltServer", kServerReply);
    gateway_.ReplyWith("KOLTServer", "createSession", kSessionReply);
    gateway_.ReplyWith("KOLTSession", "getOdbcService", kOdbcReply);
    gateway_.Start();
  }

  // The requests the gateway received match the first count cases.
  void ExpectRequests(size_t count) {
    std::vector<GatewayCall> calls = gateway_.Invocations();
    ASSERT_EQ(calls.size(), count);
    for (size_t i = 0; i < count; ++i) {
      const RequestCase& c = kSession[i];
      SCOPED_TRACE(c.method);
      ParsedRequest parsed = Parse(calls[i].bytes);
      ASSERT_TRUE(parsed.well_formed) << calls[i].bytes;
      EXPECT_EQ(parsed.root, "LmRequest");
      Args method_service = {{"method", calls[i].method},
                             {"service", calls[i].service}};
      if (c.service_first) std::swap(method_service[0], method_service[1]);
      EXPECT_EQ(calls[i].method, c.method);
      EXPECT_EQ(parsed.root_attributes, method_service);
      EXPECT_EQ(parsed.args, c.args) << calls[i].bytes;
    }
  }
};

TEST_F(RequestInjectionTest,
       ASilentSessionCarriesEveryHostileTextInItsOwnAttribute) {
  ASSERT_EQ(ConnectSilentlyAs(kHostileUser, kHostilePassword, kHostileGroup,
                              kHostileRole),
            ORVA_SUCCESS)
      << ::testing::PrintToString(messages());
  StatementRecords records;
  for (const char* method :
       {"SQLPrepare", "SQLExecute", "SQLFetch", "SQLColumns", "SQLTables"}) {
    EXPECT_EQ(CallStatementExport(method, &records, kHostileSql, kHostileTables,
                                  kHostileColumns),
              ORVA_SUCCESS);
  }
  EXPECT_EQ(ORVA_SQLDisconnect(0, 3), ORVA_SUCCESS);
  EXPECT_TRUE(messages().empty());
  ExpectRequests(std::size(kSession));
}

TEST_F(RequestInjectionTest, TextsTypedIntoTheDialogReachTheRequestsAsText) {
  WriteServerFile(ServerFileFor(gateway_));
  ScriptedViews views([](ScriptedView& view) {
    view.Type(kUserIdBox, kHostileUser);
    view.Type(kPasswordBox, kHostilePassword);
    view.Type(kGroupBox, kHostileGroup);
    view.Type(kRoleBox, kHostileRole);
    view.Choose(kDatabaseBox, 0);
    view.Press(kLoginButton);
  });
  ASSERT_EQ(ConnectWithDialog(), ORVA_SUCCESS)
      << ::testing::PrintToString(messages());
  EXPECT_EQ(views.created(), 1);
  EXPECT_TRUE(messages().empty());
  ExpectRequests(kConnectChain);
}

}  // namespace
}  // namespace lm::test
