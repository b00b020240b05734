// send_request over real IIOP: what leaves the module is what arrives at the
// gateway, byte for byte, and what the gateway answers is what the caller
// reads; the ORB's exceptions pass through unchanged.
#include "messaging/gateway_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/messaging/orb_environment.h"

namespace lm::test {
namespace {

// Send uses this pair by default and the tests script their rules for it, so a ReplyWith, RaiseOn
// or DieOn given these names catches a plain Send(request).
constexpr char kService[] = "KOLTOdbcService";
constexpr char kMethod[] = "SQLExecute";

// Gives 256 bytes, NUL first and 0xFF last. With NUL at the front, a request handled as a C string
// on the way would arrive empty.
std::string AllByteValues() {
  std::string bytes;
  // The counter is an int because an 8-bit char cannot reach 256, and the loop would never end.
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

class GatewayChannelTest : public GatewayTest {
 protected:
  // StartAndNarrow clears the log after its own _is_a, so each test begins with an empty record of
  // calls.
  void SetUp() override { proxy_ = StartAndNarrow(); }
  // Wraps the one proxy in a new channel for each call. The request is a string_view, so its
  // length travels with it and an embedded NUL does not cut it short.
  std::string Send(std::string_view request, const char* service = kService,
                   const char* method = kMethod) {
    return GatewayChannel(proxy_).send_request(service, method, request);
  }
  // Uses EXPECT, as a fatal ASSERT cannot return from a function that gives a value. With an empty
  // log it returns a default GatewayCall, so the caller's comparisons fail instead of back() being
  // called on an empty vector.
  GatewayCall OnlyInvocation() {
    std::vector<GatewayCall> calls = gateway_.Invocations();
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? GatewayCall{} : calls.back();
  }

  LmCorbaServiceGateway_var proxy_;
};

// ---- What travels --------------------------------------------------------

struct RequestCase {
  const char* name;
  // A std::string and not a char pointer, because one case holds a NUL.
  std::string request;
};

TEST_F(GatewayChannelTest, RequestBytesArriveAtTheGatewayUnchanged) {
  // The second case mixes a lone E9, which is not valid UTF-8, with C3 A9, which is, so a
  // character set conversion in either direction would show up as changed bytes.
  const RequestCase kCases[] = {
      {"an execute request",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?> "
       "<LmRequest method=\"SQLExecute\" service=\"KOLTOdbcService\">"
       "              <Arg name=\"lmcorba_objid\" val=\"ODBC-1\"/>"},
      {"bytes above 127", "<Arg val=\"\xE9t\xE9 \xFF\x80\xC3\xA9\"/>"},
      {"every byte value, NUL included", AllByteValues()},
  };
  for (const RequestCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Without this the calls of earlier cases would still be in the log and OnlyInvocation would
    // count more than one.
    gateway_.ClearCalls();
    Send(c.request);
    GatewayCall call = OnlyInvocation();
    EXPECT_EQ(call.service, kService);
    EXPECT_EQ(call.method, kMethod);
    EXPECT_EQ(call.bytes, c.request);
  }
}

TEST_F(GatewayChannelTest, ServiceAndMethodNamesArriveAsGiven) {
  Send("<LmRequest/>", "KOLTSession", "logout");
  Send("<LmRequest/>", "LmKOLTService", "getKoltServer");
  std::vector<GatewayCall> calls = gateway_.Invocations();
  // Fatal, because the lines below index the vector. The log keeps the order of the calls.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].service, "KOLTSession");
  EXPECT_EQ(calls[0].method, "logout");
  EXPECT_EQ(calls[1].service, "LmKOLTService");
  EXPECT_EQ(calls[1].method, "getKoltServer");
}

TEST_F(GatewayChannelTest, AnEmptyOrMissingRequestSendsNoBytes) {
  // A default string_view has a null data pointer, while the view of "" points at a real, empty
  // text. Both have length zero and must look the same to the gateway.
  Send(std::string_view());  // a missing text
  Send("");
  std::vector<GatewayCall> calls = gateway_.Invocations();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].bytes, "");
  EXPECT_EQ(calls[1].bytes, "");
}

// ---- A request that holds a password -----------------------------------

// The bytes of a request's buffer, read after the request was wiped: the
// string is empty then, but its buffer stays allocated.
bool AllZero(const char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != '\0') return false;
  }
  return true;
}

TEST_F(GatewayChannelTest, ASecretRequestArrivesWholeAndIsWipedOnceSent) {
  const std::string sent =
      "<LmRequest method=\"login\" service=\"LmLoginService\">"
      "<Arg name=\"password\" val=\"pw-secret-&amp;-long-enough\"/>"
      "</LmRequest>";
  std::string request = sent;
  const char* buffer = request.data();
  const size_t size = request.size();
  GatewayChannel(proxy_).send_secret_request(kService, kMethod, &request);
  EXPECT_EQ(OnlyInvocation().bytes, sent);
  EXPECT_TRUE(request.empty());
  ASSERT_EQ(request.data(), buffer) << "the request's buffer was replaced";
  EXPECT_TRUE(AllZero(buffer, size)) << "the request's bytes stayed";
}

TEST_F(GatewayChannelTest, ASecretRequestIsWipedWhenTheCallFails) {
  gateway_.DieOn(kService, kMethod);
  std::string request(200, 'p');
  const char* buffer = request.data();
  EXPECT_THROW(
      GatewayChannel(proxy_).send_secret_request(kService, kMethod, &request),
      CORBA::COMM_FAILURE);
  EXPECT_TRUE(request.empty());
  ASSERT_EQ(request.data(), buffer) << "the request's buffer was replaced";
  EXPECT_TRUE(AllZero(buffer, 200)) << "the request's bytes stayed";
  EXPECT_TRUE(gateway_.WaitForExit(10000));
}

struct ReplyCase {
  const char* name;
  std::string reply;     // what the gateway answers
  std::string expected;  // the text send_request gives
};

TEST_F(GatewayChannelTest, ReplyBecomesTheTextUpToTheFirstNul) {
  // The replies with a NUL give their length, since a std::string built from a bare literal stops
  // at the first NUL: 13 characters, the NUL and 7 more make 21, and the NUL plus 13 make 14.
  const ReplyCase kCases[] = {
      {"a reply", "<LmResponse><Arg name=\"a\" val=\"1\"/></LmResponse>",
       "<LmResponse><Arg name=\"a\" val=\"1\"/></LmResponse>"},
      {"bytes above 127", "<LmResponse val=\"\xE9\xFF\x80\"/>",
       "<LmResponse val=\"\xE9\xFF\x80\"/>"},
      {"a NUL inside", std::string("<LmResponse/>\0<tail/>", 21),
       "<LmResponse/>"},
      {"a NUL first", std::string("\0<LmResponse/>", 14), ""},
      {"an empty sequence", "", ""},
  };
  for (const ReplyCase& c : kCases) {
    SCOPED_TRACE(c.name);
    gateway_.ReplyWith(kService, kMethod, c.reply);
    EXPECT_EQ(Send("<LmRequest/>"), c.expected);
  }
}

TEST_F(GatewayChannelTest, ALargeReplyArrivesWhole) {
  // Below omniORB's default message limit of 2 MiB.
  gateway_.ReplyLargerThan(kService, kMethod, 1024 * 1024);
  std::string reply = Send("<LmRequest/>");
  // ReplyLargerThan(n) answers with BigReply(n + 1), here 1048577, so the whole text can be
  // compared and not just its size.
  EXPECT_EQ(reply, BigReply(1024 * 1024 + 1));
}

TEST_F(GatewayChannelTest, UnscriptedCallsGetTheConnectChainReplies) {
  // The replies hand out the ids in the order a connection asks for them: server, session, then
  // ODBC service.
  EXPECT_EQ(
      Send("<r/>", "LmKOLTService", "getKoltServer"),
      "<LmResponse><Arg name=\"lmcorba_objid\" val=\"SRV-1\"/></LmResponse>");
  EXPECT_EQ(
      Send("<r/>", "KOLTServer", "createSession"),
      "<LmResponse><Arg name=\"lmcorba_objid\" val=\"SES-1\"/></LmResponse>");
  EXPECT_EQ(
      Send("<r/>", "KOLTSession", "getOdbcService"),
      "<LmResponse><Arg name=\"lmcorba_objid\" val=\"ODBC-1\"/></LmResponse>");
  // Checks only that login gets something other than the bare reply that logout gets on the next
  // line.
  EXPECT_NE(Send("<r/>", "LmLoginService", "login"), "<LmResponse/>");
  EXPECT_EQ(Send("<r/>", "KOLTSession", "logout"), "<LmResponse/>");
}

TEST_F(GatewayChannelTest, AScriptChangedMidSessionTakesEffectAtTheNextCall) {
  gateway_.ReplyWith(kService, kMethod, "<first/>");
  EXPECT_EQ(Send("<r/>"), "<first/>");
  gateway_.ReplyWith(kService, kMethod, "<second/>");
  EXPECT_EQ(Send("<r/>"), "<second/>");
  // Added after the exact rule, yet it does not override it: an exact match beats the wildcard
  // whatever the order. It does replace the built-in reply for logout.
  gateway_.ReplyWith("*", "*", "<any/>");
  EXPECT_EQ(Send("<r/>"), "<second/>");  // the exact rule still wins
  EXPECT_EQ(Send("<r/>", "KOLTSession", "logout"), "<any/>");
}

// ---- Failures --------------------------------------------------------------

TEST_F(GatewayChannelTest, AScriptedSystemExceptionArrivesAsThatException) {
  const char* const kExceptions[] = {
      "TRANSIENT",     "COMM_FAILURE",     "MARSHAL", "BAD_PARAM",
      "NO_PERMISSION", "OBJECT_NOT_EXIST", "INTERNAL"};
  for (const char* name : kExceptions) {
    SCOPED_TRACE(name);
    gateway_.RaiseOn(kService, kMethod, name, 7);
    try {
      Send("<LmRequest/>");
      // Reached only if Send returns. An exception of another kind leaves the test body, and
      // googletest reports that as a failure too.
      ADD_FAILURE() << "no exception";
    } catch (const CORBA::SystemException& e) {
      // One handler for the base class serves all the names, so the concrete type is checked
      // through _name(), which gives a C string and needs STREQ.
      EXPECT_STREQ(e._name(), name);
      EXPECT_EQ(e.minor(), 7u);
      EXPECT_EQ(e.completed(), CORBA::COMPLETED_NO);
    }
  }
  // One call per exception: the ORB retried none of them.
  EXPECT_EQ(gateway_.Invocations().size(), std::size(kExceptions));
}

TEST_F(GatewayChannelTest, AGatewayThatDiesMidCallRaisesCommFailure) {
  gateway_.DieOn(kService, kMethod);
  EXPECT_THROW(Send("<LmRequest/>"), CORBA::COMM_FAILURE);
  // The call is logged although it never gets a reply, and a count of 1 shows that the ORB did not
  // send it a second time.
  EXPECT_EQ(gateway_.Invocations().size(), 1u);
  EXPECT_TRUE(gateway_.WaitForExit(10000));
}

TEST_F(GatewayChannelTest, ACallToAGatewayThatIsGoneRaisesASystemException) {
  Send("<LmRequest/>");  // the connection is open
  gateway_.Kill();
  // Accepts any system exception, so the test does not fix which one the ORB picks for a lost
  // connection.
  EXPECT_THROW(Send("<LmRequest/>"), CORBA::SystemException);
}

// The counterpart of ALargeReplyArrivesWhole: 1048577 stays under the limit of 2097152 bytes,
// while 3145728 goes over it.
TEST_F(GatewayChannelTest, AReplyAboveTheMessageLimitRaisesMarshal) {
  // omniORB's default giopMaxMsgSize is 2 MiB; the gateway's own limit is
  // higher, so the client's limit is the one that refuses.
  gateway_.ReplyLargerThan(kService, kMethod, 3 * 1024 * 1024);
  EXPECT_THROW(Send("<LmRequest/>"), CORBA::MARSHAL);
}

// Does not use the fixture, so no gateway process exists and the exception has to arise on the
// client's side.
TEST(GatewayChannelWithoutGatewayTest, ACallThroughANilGatewayRaisesInvObjref) {
  TestOrb();
  EXPECT_THROW(GatewayChannel(LmCorbaServiceGateway::_nil())
                   .send_request(kService, kMethod, "<LmRequest/>"),
               CORBA::INV_OBJREF);
}

}  // namespace
}  // namespace lm::test
