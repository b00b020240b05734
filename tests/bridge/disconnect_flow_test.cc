// Disconnect failing at each of its steps, the cancel's answers, and a
// gateway that dies in the middle of a session.
#include <cstring>
#include <string>
#include <vector>

#include "tests/bridge/flow_fixture.h"

namespace lm::test {
namespace {

// Makes disconnect fail at each of its steps in turn and looks at the calls that were sent, the
// one message and what the session still holds. Sent turns the gateway's call log into step names
// and writes "gateway shutdown" for the gateway's own shutdown, because the remote object's method
// is called shutdown too. The other two tests send closing replies that connect would not accept,
// and kill the gateway in mid-session.
class DisconnectFlowTest : public FlowTest {
 protected:
  std::vector<std::string> Sent() {
    std::vector<std::string> sent;
    for (const auto& call : gateway_.Calls()) {
      if (call.op == "invokeMethod") sent.push_back(call.method);
      if (call.op == "shutdown") sent.push_back("gateway shutdown");
    }
    return sent;
  }
};

struct FailingStep {
  const char* name;
  const char* service;  // nullptr: the gateway's own shutdown
  const char* method;
  // The calls up to and including the failing one: a raise at logout gives SQLDisconnect and
  // logout, and nothing after.
  std::vector<std::string> sent;
};

TEST_F(DisconnectFlowTest, AFailingStepStopsTheRestAndKeepsTheSession) {
  const FailingStep steps[] = {
      {"SQLDisconnect", "KOLTOdbcService", "SQLDisconnect", {"SQLDisconnect"}},
      {"logout", "KOLTSession", "logout", {"SQLDisconnect", "logout"}},
      {"remote shutdown",
       "KOLTServer",
       "shutdown",
       {"SQLDisconnect", "logout", "shutdown"}},
      {"gateway shutdown",
       nullptr,
       nullptr,
       {"SQLDisconnect", "logout", "shutdown", "gateway shutdown"}},
  };
  gateway_.Start();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    gateway_.ShutdownStays();
    ASSERT_EQ(ConnectSilently(), ORVA_SUCCESS);
    // Drops what connect produced, so that only the disconnect is compared.
    gateway_.ClearCalls();
    recorder_.clear();
    if (step.service != nullptr) {
      gateway_.RaiseOn(step.service, step.method, "COMM_FAILURE");
    } else {
      gateway_.ShutdownRaises("TRANSIENT");
    }

    EXPECT_EQ(ORVA_SQLDisconnect(0, 3), ORVA_ERROR);
    EXPECT_EQ(messages(), std::vector<std::string>{"CORBA Exception!"});
    EXPECT_EQ(Sent(), step.sent);
    EXPECT_TRUE(session().server_objid && session().session_objid &&
                session().odbc_service_objid);
    EXPECT_TRUE(OrbAlive());
    // Takes the raise back; otherwise the next round, which has to get one step further, would
    // stop at the same place.
    if (step.service != nullptr)
      gateway_.ReplyDefault(step.service, step.method);
  }
}

TEST_F(DisconnectFlowTest, RepliesToTheClosingMessagesAreNotRead) {
  // In connect a reply like this would be a parse error; here disconnect still succeeds.
  gateway_.ReplyWith("KOLTOdbcService", "SQLDisconnect", "not xml at all");
  gateway_.ReplyWith("KOLTSession", "logout", "<LmResponse/>");
  StartAndConnect();
  EXPECT_EQ(ORVA_SQLDisconnect(-1, 0), ORVA_SUCCESS);
  EXPECT_TRUE(messages().empty());
  EXPECT_FALSE(OrbAlive()) << "the ORB is destroyed";
  EXPECT_EQ(ORVA_SQLDisconnect(-1, 0), ORVA_ERROR) << "a second disconnect";
}

struct CancelReply {
  const char* name;
  const char* reply;  // nullptr: the call raises COMM_FAILURE
  int32_t result;
};

// The caller of the cancel waits for the running call to end with the
// cancel's error only where the gateway took the cancel; every other
// answer must say so, and none shows a message (another thread owns the
// terminal or the window).
TEST_F(DisconnectFlowTest, TheCancelSucceedsOnlyWhereTheGatewayTookIt) {
  const CancelReply cases[] = {
      {"the status reply",
       "<LmResponse><Arg name=\"native_error_code\" val=\"0\"/>"
       "<Arg name=\"error\" val=\"\"/></LmResponse>",
       ORVA_SUCCESS},
      {"a gateway that does not know the method",
       "<LmResponse><Arg name=\"lmcorba_objid\" val=\"\"/>"
       "<Arg name=\"class_name\" val=\"Error\"/>"
       "<Arg name=\"VEP_error_code\" val=\"1\"/>"
       "<Arg name=\"error_text\" val=\"unknown method 'SQLCancel'\"/>"
       "</LmResponse>",
       ORVA_ERROR},
      {"a refusal",
       "<LmResponse><Arg name=\"native_error_code\" val=\"1\"/>"
       "<Arg name=\"error\" val=\"the connection is not open\"/>"
       "</LmResponse>",
       ORVA_ERROR},
      {"an empty reply", "<LmResponse/>", ORVA_ERROR},
      {"no XML", "not xml at all", ORVA_ERROR},
      {"a CORBA exception", nullptr, ORVA_ERROR},
  };
  StartAndConnect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.clear();
    if (c.reply != nullptr) {
      gateway_.ReplyWith("KOLTOdbcService", "SQLCancel", c.reply);
    } else {
      gateway_.RaiseOn("KOLTOdbcService", "SQLCancel", "COMM_FAILURE");
    }
    EXPECT_EQ(ORVA_SQLCancel(7, 3), c.result);
    EXPECT_TRUE(messages().empty());
    gateway_.ReplyDefault("KOLTOdbcService", "SQLCancel");
  }
  EXPECT_EQ(ORVA_SQLDisconnect(0, 3), ORVA_SUCCESS) << "the session goes on";
}

TEST_F(DisconnectFlowTest, AGatewayThatDiesMidSessionFailsEveryExport) {
  StartAndConnect();
  gateway_.Kill();

  StatementRequest request;
  std::memset(&request, 0, sizeof request);
  StatementResult statement;
  // Fill bytes that a failed call must leave alone; the loops below would show a single changed
  // one.
  std::memset(&statement, 0x33, sizeof statement);
  FetchResult fetch;
  std::memset(&fetch, 0x44, sizeof fetch);
  CatalogPattern pattern;
  std::memset(&pattern, 0, sizeof pattern);
  EXPECT_EQ(ORVA_SQLPrepare(request, &statement), ORVA_ERROR);
  EXPECT_EQ(ORVA_SQLExecute(request, &statement), ORVA_ERROR);
  EXPECT_EQ(ORVA_SQLFetch(1, 1, &fetch), ORVA_ERROR);
  EXPECT_EQ(ORVA_SQLColumns(pattern, &fetch), ORVA_ERROR);
  EXPECT_EQ(ORVA_SQLTables(pattern, &fetch), ORVA_ERROR);
  EXPECT_EQ(ORVA_SQLDisconnect(0, 3), ORVA_ERROR);
  // One message for each of the six calls.
  EXPECT_EQ(messages(), std::vector<std::string>(6, "CORBA Exception!"));
  for (size_t i = 0; i < sizeof statement; ++i) {
    ASSERT_EQ(reinterpret_cast<unsigned char*>(&statement)[i], 0x33);
  }
  for (size_t i = 0; i < sizeof fetch; ++i) {
    ASSERT_EQ(reinterpret_cast<unsigned char*>(&fetch)[i], 0x44);
  }
  EXPECT_TRUE(session().odbc_service_objid.has_value()) << "nothing released";
  EXPECT_TRUE(OrbAlive());
}

}  // namespace
}  // namespace lm::test
