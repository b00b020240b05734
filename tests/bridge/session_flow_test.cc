// A whole session through the exports against the test gateway over IIOP:
// every request byte for byte, every record filled as its table says.
#include <cstring>
#include <string>
#include <vector>

#include "login/profile.h"
#include "tests/bridge/flow_fixture.h"
#include "tests/login/login_test_support.h"
#include "tests/support/request_files.h"

namespace lm::test {
namespace {

// Plays sessions from connect to disconnect through the exports and compares what the gateway
// received with requests built from template files. The expected values are escaped by hand and
// inserted as given, so only the module does any escaping, and a double or forgotten escape shows
// as a difference in the bytes. The log is cleared between phases, so a comparison sees only the
// calls of its own phase. Other tests fill records from scripted replies, connect through the
// dialog, and call the exports with no session open.
const std::string kEscapedPassword = "p&amp;ss&quot;w&lt;rd&gt;";

// A request's file filled with texts already escaped as they must arrive.
std::string Request(const char* file, const std::vector<std::string>& values) {
  return RequestFromFile(file, values, Texts::kAsGiven);
}

// The connect chain for the default replies of the test gateway.
std::vector<std::string> ExpectedConnectChain() {
  // The identifier in a reply addresses a later step: SRV-1 goes into createSession, SES-1 into
  // getOdbcService and ODBC-1 into SQLConnect. The login sits between session and ODBC service.
  return {
      Request("get_kolt_server", {}),
      Request("create_session", {"SRV-1"}),
      Request("login", {"alice", kEscapedPassword, "eng", "admin"}),
      Request("get_odbc_service", {"SES-1"}),
      Request("sql_connect", {"ODBC-1", "alice", kEscapedPassword, "eng",
                              "DoZod Database", ""}),
  };
}

std::string ExpectedStatement(const std::string& method, const std::string& sql,
                              const std::string& handle) {
  return Request("statement", {method, "ODBC-1", sql, handle});
}

std::string ExpectedFetch(const std::string& handle, const std::string& trip) {
  return Request("sql_fetch", {"ODBC-1", handle, trip});
}

std::string ExpectedCatalog(const std::string& method, const std::string& arg,
                            const std::string& tables,
                            const std::string& columns) {
  return Request("catalog", {method, "ODBC-1", arg, tables, columns});
}

std::vector<std::string> ExpectedDisconnect(const std::string& handle,
                                            const std::string& port) {
  // Closes in the reverse order of connect, each message with the identifier of its own object.
  // The gateway's own shutdown is not among these messages and is counted by ShutdownCalls.
  return {
      Request("sql_disconnect", {"ODBC-1", handle, port}),
      Request("logout", {"SES-1"}),
      Request("shutdown", {"SRV-1"}),
  };
}

std::vector<std::string> Bytes(const std::vector<GatewayCall>& calls) {
  std::vector<std::string> bytes;
  for (const auto& call : calls) bytes.push_back(call.bytes);
  return bytes;
}

std::vector<std::string> Methods(const std::vector<GatewayCall>& calls) {
  std::vector<std::string> methods;
  for (const auto& call : calls)
    methods.push_back(call.service + "." + call.method);
  return methods;
}

StatementRequest MakeStatement(int32_t handle, const std::string& sql) {
  StatementRequest request;
  std::memset(&request, 0, sizeof request);
  request.statement_handle = handle;
  // Copies no NUL; the cleared record supplies it, so sql has to be shorter than the field.
  std::memcpy(request.sql_statement, sql.data(), sql.size());
  return request;
}

CatalogPattern MakePattern(const std::string& tables,
                           const std::string& columns) {
  CatalogPattern pattern;
  std::memset(&pattern, 0, sizeof pattern);
  // As with the statement, both patterns need room for a NUL from the cleared record.
  std::memcpy(pattern.table_pattern, tables.data(), tables.size());
  std::memcpy(pattern.column_pattern, columns.data(), columns.size());
  return pattern;
}

class SessionFlowTest : public FlowTest {};

TEST_F(SessionFlowTest, AWholeSessionSendsEveryRequestAsItsTemplateHasIt) {
  gateway_.Start();
  ASSERT_EQ(ConnectSilently(), ORVA_SUCCESS);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(Bytes(gateway_.Invocations()), ExpectedConnectChain());
  // Connect passes back the reference it used, although the field was null when the call was made.
  EXPECT_EQ(std::string(request_->gateway_ior), gateway_.reference());
  EXPECT_EQ(std::string(request_->user), kUser)
      << "silent connect keeps the caller's texts";
  EXPECT_EQ(result_->env_handle, 1);
  EXPECT_EQ(result_->connection_handle, 2);
  EXPECT_EQ(result_->port_number, 3);
  EXPECT_STREQ(result_->server_id, "TESTSERVER");
  gateway_.ClearCalls();

  StatementResult statement;
  std::memset(&statement, 0, sizeof statement);
  // Holds a less-than sign, an ampersand and single quotes, which have to arrive escaped; the
  // handle -1 must arrive with its sign.
  StatementRequest sql =
      MakeStatement(-1, "select * from t where a < b & c = 'x'");
  EXPECT_EQ(ORVA_SQLPrepare(sql, &statement), ORVA_SUCCESS);
  EXPECT_EQ(ORVA_SQLExecute(sql, &statement), ORVA_SUCCESS);
  FetchResult fetch;
  for (int32_t trip = 0; trip < 3; ++trip) {
    EXPECT_EQ(ORVA_SQLFetch(-1, trip, &fetch), ORVA_SUCCESS);
  }
  EXPECT_EQ(ORVA_SQLColumns(MakePattern("t%", "a_\"<>"), &fetch), ORVA_SUCCESS);
  // The empty column pattern still has to be sent, as an empty value.
  EXPECT_EQ(ORVA_SQLTables(MakePattern("t&", ""), &fetch), ORVA_SUCCESS);
  EXPECT_EQ(ORVA_SQLDisconnect(-1, 0), ORVA_SUCCESS);
  EXPECT_TRUE(messages().empty());

  const std::string escaped_sql =
      "select * from t where a &lt; b &amp; c = &apos;x&apos;";
  std::vector<std::string> expected = {
      ExpectedStatement("SQLPrepare", escaped_sql, "-1"),
      ExpectedStatement("SQLExecute", escaped_sql, "-1"),
      ExpectedFetch("-1", "0"),
      ExpectedFetch("-1", "1"),
      ExpectedFetch("-1", "2"),
      ExpectedCatalog("SQLColumns", "table_info", "t%", "a_&quot;&lt;&gt;"),
      ExpectedCatalog("SQLTables", "pattern", "t&amp;", ""),
  };
  for (const auto& message : ExpectedDisconnect("-1", "0"))
    expected.push_back(message);
  // One list for the whole run, so the order counts as well as the bytes; the three fetches differ
  // only in the trip number.
  EXPECT_EQ(Bytes(gateway_.Invocations()), expected);
  EXPECT_EQ(Methods(gateway_.Invocations()),
            (std::vector<std::string>{
                "KOLTOdbcService.SQLPrepare", "KOLTOdbcService.SQLExecute",
                "KOLTOdbcService.SQLFetch", "KOLTOdbcService.SQLFetch",
                "KOLTOdbcService.SQLFetch", "KOLTOdbcService.SQLColumns",
                "KOLTOdbcService.SQLTables", "KOLTOdbcService.SQLDisconnect",
                "KOLTSession.logout", "KOLTServer.shutdown"}));
  // The gateway's own shutdown, besides the KOLTServer.shutdown in the list above.
  EXPECT_EQ(gateway_.ShutdownCalls(), 1);

  // Closed: identifiers released, gateway and document still held.
  EXPECT_FALSE(session().server_objid || session().session_objid ||
               session().odbc_service_objid);
  EXPECT_FALSE(CORBA::is_nil(session().gateway.in()));
  EXPECT_NE(session().document, nullptr);
}

TEST_F(SessionFlowTest, ASecondConnectAndDisconnectFollowInTheSameProcess) {
  // The first disconnect shuts the gateway down; it has to stay up to serve the second connect.
  gateway_.ShutdownStays();
  StartAndConnect();
  ASSERT_EQ(ORVA_SQLDisconnect(0, 3), ORVA_SUCCESS);
  gateway_.ClearCalls();

  ASSERT_EQ(ConnectSilently(), ORVA_SUCCESS)
      << ::testing::PrintToString(messages());
  // The whole chain is sent again; nothing of the closed session is reused.
  EXPECT_EQ(Bytes(gateway_.Invocations()), ExpectedConnectChain());
  FetchResult fetch;
  EXPECT_EQ(ORVA_SQLFetch(7, 1, &fetch), ORVA_SUCCESS);
  EXPECT_EQ(ORVA_SQLDisconnect(0, 3), ORVA_SUCCESS);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(gateway_.ShutdownCalls(), 1) << "since the calls were cleared";
}

TEST_F(SessionFlowTest, ConnectThroughTheDialogSendsWhatWasTyped) {
  gateway_.Start();
  temp_.Write("site/odbc.cfg",
              "iiopServerCount=1\nIIOP_SERVER_1_HOST=127.0.0.1\n"
              "IIOP_SERVER_1_NAME=Test gateway\nIIOP_SERVER_1_MARKER=" +
                  gateway_.key() + "\nIIOP_SERVER_1_PORT=" +
                  std::to_string(gateway_.port()) + "\n");
  // With no saved reference a silent connect would end at once, so the reference has to come from
  // the host, marker and port written above.
  SaveLastIor("");
  ScriptedViews views([](ScriptedView& view) {
    // The checks further down show where each text ends up: 4000 is the user, 4001 the password,
    // 4002 the group and 4004 the role.
    view.Type(4000, "bob");
    view.Type(4001, "pa\"ss&");
    view.Type(4002, "");
    view.Type(4004, "dba");
    view.Press(1);
  });

  ASSERT_EQ(Connect(1), ORVA_SUCCESS) << ::testing::PrintToString(messages());
  EXPECT_EQ(views.created(), 1);
  EXPECT_STREQ(request_->gateway_ior, gateway_.reference().c_str());
  // Unlike a silent connect, this one replaces the request's texts with copies, which the fixture
  // frees.
  EXPECT_STREQ(request_->user, "bob");
  EXPECT_STREQ(request_->password, "pa\"ss&");
  EXPECT_STREQ(request_->group, "");
  EXPECT_STREQ(request_->role, "dba");
  std::vector<GatewayCall> calls = gateway_.Invocations();
  // Stops the test on a wrong count, since the checks that follow index into calls.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[2].bytes,
            Request("login", {"bob", "pa&quot;ss&amp;", "", "dba"}));
  // The typed name has to reach SQLConnect too, not only the login.
  EXPECT_NE(calls[4].bytes.find(R"(<Arg name="orva_username" val="bob"/>)"),
            std::string::npos);
  // A connect through the dialog saves the chosen server, both reference and name, in the profile.
  EXPECT_EQ(GetProfileString("Login", "LastIOR"), gateway_.reference());
  EXPECT_EQ(GetProfileString("Login", "Servername"), "Test gateway");
  EXPECT_EQ(ReadFile(ProfileFilePath()).find("pa\"ss&"), std::string::npos)
      << "the password is never stored";
  EXPECT_EQ(ORVA_SQLDisconnect(0, 3), ORVA_SUCCESS);
}

// --- Records ----------------------------------------------------------------

TEST_F(SessionFlowTest, RepliesFillTheRecordsAsTheirTablesSay) {
  // class_name is 40 characters and keeps 32, no_of_columns is found inside a Struct and read up
  // to its first letter, and of two error_text values the last stays. Class_Name differs in case
  // and must not overwrite class_name.
  gateway_.ReplyWith(
      "KOLTOdbcService", "SQLExecute",
      "<LmResponse><Arg name=\"class_name\" val=\"" + std::string(40, 'c') +
          "\"/><Struct><Arg name=\"no_of_columns\" val=\"12abc\"/></Struct>"
          "<Arg name=\"VEP_error_code\" val=\"  7\"/>"
          "<Arg name=\"error_text\" val=\"first\"/>"
          "<Arg name=\"error_text\" val=\"second\"/>"
          "<Arg name=\"Class_Name\" val=\"not mine\"/></LmResponse>");
  // 25001 characters, one more than the field can hold with its NUL.
  gateway_.ReplyWith("KOLTOdbcService", "SQLFetch",
                     "<LmResponse><Arg name=\"information\" val=\"" +
                         std::string(25001, 'i') +
                         "\"/><Arg name=\"no_of_result_sets\" val=\"3 sets\"/>"
                         "</LmResponse>");
  StartAndConnect();

  StatementResult statement;
  // A fill other than 0, so that a field cleared by the call would show as well.
  std::memset(&statement, 0x11, sizeof statement);
  statement.no_of_tags = -1;
  ASSERT_EQ(ORVA_SQLExecute(MakeStatement(1, "x"), &statement), ORVA_SUCCESS);
  EXPECT_EQ(std::string(statement.class_name), std::string(32, 'c'));
  EXPECT_EQ(statement.no_of_columns, 12);
  EXPECT_EQ(statement.VEP_error_code, 7);
  EXPECT_STREQ(statement.error_text, "second");
  EXPECT_EQ(statement.no_of_tags, -1) << "not in the reply: the caller's value";
  EXPECT_EQ(statement.display_column[0], 0x11);

  // The guard follows the record directly and shows a byte written past its end.
  struct {
    FetchResult fetch;
    char guard[256];
  } guarded;
  std::memset(&guarded, 0x5a, sizeof guarded);
  guarded.fetch.native_error_code = -1;
  ASSERT_EQ(ORVA_SQLFetch(1, 1, &guarded.fetch), ORVA_SUCCESS);
  EXPECT_EQ(std::string(guarded.fetch.information), std::string(25000, 'i'));
  EXPECT_EQ(guarded.fetch.no_of_result_sets, 3);
  EXPECT_EQ(guarded.fetch.native_error_code, -1);
  for (char byte : guarded.guard)
    ASSERT_EQ(byte, 0x5a) << "written past information";
}

TEST_F(SessionFlowTest, ConnectFillsOnlyTheNamesTheReplyCarries) {
  gateway_.ReplyWith(
      "KOLTOdbcService", "SQLConnect",
      "<LmResponse><Arg name=\"server_id\" val=\"" + std::string(40, 's') +
          "\"/><Arg name=\"error\" val=\"no such data source\"/>"
          "<Arg name=\"native_error_code\" val=\"-1\"/></LmResponse>");
  gateway_.Start();
  // -7 differs from the -1 that the reply carries, so a value left alone and a value filled cannot
  // be confused.
  result_->env_handle = result_->connection_handle = result_->port_number = -7;
  result_->no_of_result_sets = -7;
  // A reply that reports an error is still a readable reply, so the call succeeds and the caller
  // has to look at the record.
  ASSERT_EQ(ConnectSilently(), ORVA_SUCCESS)
      << "the remote verdict travels in the record";
  EXPECT_EQ(std::string(result_->server_id), std::string(32, 's'));
  EXPECT_STREQ(result_->error, "no such data source");
  EXPECT_EQ(result_->native_error_code, -1);
  EXPECT_EQ(result_->env_handle, -7);
  EXPECT_EQ(result_->connection_handle, -7);
  EXPECT_EQ(result_->port_number, -7);
  EXPECT_EQ(result_->no_of_result_sets, -7);
}

// --- Without a connection ---------------------------------------------------

TEST_F(SessionFlowTest, CallsWithoutAConnectionGiveErrorAndSendNothing) {
  gateway_.Start();
  StatementResult statement;
  FetchResult fetch;
  auto expect_all_refused = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(ORVA_SQLPrepare(MakeStatement(1, "x"), &statement), ORVA_ERROR);
    EXPECT_EQ(ORVA_SQLExecute(MakeStatement(1, "x"), &statement), ORVA_ERROR);
    EXPECT_EQ(ORVA_SQLFetch(1, 1, &fetch), ORVA_ERROR);
    EXPECT_EQ(ORVA_SQLColumns(MakePattern("", ""), &fetch), ORVA_ERROR);
    EXPECT_EQ(ORVA_SQLTables(MakePattern("", ""), &fetch), ORVA_ERROR);
    EXPECT_EQ(ORVA_SQLDisconnect(0, 0), ORVA_ERROR);
    // Needs an empty log at the start of a round, which is why the log is cleared before the
    // second and third.
    EXPECT_TRUE(gateway_.Invocations().empty());
  };
  expect_all_refused("before any connect");

  gateway_.ReplyWith("LmLoginService", "login", "<LmResponse/>");
  // A refused login makes connect shut the gateway down, and the same process has to serve the
  // last connect.
  gateway_.ShutdownStays();
  EXPECT_EQ(ConnectSilently(), ORVA_ERROR);
  gateway_.ClearCalls();
  expect_all_refused("after a failed connect");

  // Takes the refusal back so that a session can be opened and closed for the last round.
  gateway_.ReplyDefault("LmLoginService", "login");
  ASSERT_EQ(ConnectSilently(), ORVA_SUCCESS);
  ASSERT_EQ(ORVA_SQLDisconnect(0, 0), ORVA_SUCCESS);
  gateway_.ClearCalls();
  expect_all_refused("after a disconnect");
}

}  // namespace
}  // namespace lm::test
