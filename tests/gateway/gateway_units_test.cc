// The gateway's pieces on their own: the reply's attribute escaping, the
// request reader, the users file, the callers' addresses, the delay after
// failed logins and the bound of the password checks at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gateway/reply_writer.h"
#include "gateway/request_reader.h"
#include "gateway/services.h"
#include "gateway/users_file.h"
#include "tests/support/test_env.h"

namespace lm::gateway {
namespace {

struct EscapeCase {
  const char* name;
  std::string value;
  std::string expected;
};

TEST(ReplyWriter, EscapesAttributeValuesAndKeepsValidUtf8) {
  const EscapeCase kCases[] = {
      {"five entities", "&<>\"'", "&amp;&lt;&gt;&quot;&apos;"},
      {"white space as references", "a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
      {"other controls are replaced", std::string("x\x01y\0z", 5),
       "x\xef\xbf\xbdy\xef\xbf\xbdz"},
      {"invalid UTF-8 is replaced", "\xff", "\xef\xbf\xbd"},
      {"UTF-8 stays", "\xe2\x82\xac", "\xe2\x82\xac"},
  };
  for (const EscapeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReplyWriter().Add("v", c.value).Finish(),
              "<LmResponse><Arg name=\"v\" val=\"" + c.expected +
                  "\"/></LmResponse>");
  }
}

TEST(RequestReader, ReadsValuesAtBothDepthsExactlyAsSent) {
  GatewayRequest request;
  const Status read = ReadRequest(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?> "
      "<LmRequest method=\"SQLExecute\" service=\"KOLTOdbcService\">           "
      "   "
      "<Arg name=\"lmcorba_objid\" val=\"odbc-1\"/>   <Arg name=\"input\">  "
      "<Struct>  "
      "<Arg name=\"sql_statement\" val=\"SELECT 'a\tb\r\nc' "
      "&lt;&amp;&quot;&apos;&gt;\"/>"
      "<Arg name=\"statement_handle\" val=\"-1\"/> </Struct> </Arg> "
      "</LmRequest>",
      &request);
  ASSERT_TRUE(read.ok()) << read.message();
  EXPECT_EQ(request.method, "SQLExecute");
  EXPECT_EQ(request.service, "KOLTOdbcService");
  EXPECT_EQ(*request.Find("lmcorba_objid"), "odbc-1");
  EXPECT_EQ(*request.Find("sql_statement"), "SELECT 'a\tb\r\nc' <&\"'>");
  EXPECT_EQ(*request.Find("statement_handle"), "-1");
  EXPECT_EQ(request.Find("input"), nullptr);
}

TEST(RequestReader, ParsesOnlyWholeSigned32BitNumbers) {
  int32_t value = 0;
  EXPECT_TRUE(ParseInt32("-2147483648", &value));
  EXPECT_EQ(value, INT32_MIN);
  for (const char* bad :
       {"", "+1", " 1", "1 ", "12abc", "2147483648", "0x10"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseInt32(bad, &value));
  }
}

TEST(RequestReader, RefusesWhatIsNoRequest) {
  const struct {
    const char* name;
    const char* document;
  } kCases[] = {
      {"empty", ""},
      {"not XML", "<LmRequest"},
      {"another root", "<LmResponse method=\"m\" service=\"s\"/>"},
      {"no service", "<LmRequest method=\"m\"/>"},
      {"an undefined entity",
       "<LmRequest method=\"m\" service=\"s\"><Arg name=\"a\" "
       "val=\"&x;\"/></LmRequest>"},
      {"a DTD", "<!DOCTYPE LmRequest><LmRequest method=\"m\" service=\"s\"/>"},
      {"an external entity",
       "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
       "<LmRequest method=\"m\" service=\"s\"><Arg name=\"a\" "
       "val=\"&x;\"/></LmRequest>"},
      {"text between elements",
       "<LmRequest method=\"m\" service=\"s\">text</LmRequest>"},
      {"an Arg without a name",
       "<LmRequest method=\"m\" service=\"s\"><Arg val=\"1\"/></LmRequest>"},
      {"a name twice",
       "<LmRequest method=\"m\" service=\"s\"><Arg name=\"a\" val=\"1\"/>"
       "<Arg name=\"a\" val=\"2\"/></LmRequest>"},
      {"a structured Arg without Struct",
       "<LmRequest method=\"m\" service=\"s\"><Arg name=\"a\"/></LmRequest>"},
      {"a Struct inside a Struct",
       "<LmRequest method=\"m\" service=\"s\"><Arg name=\"a\"><Struct>"
       "<Arg name=\"b\"><Struct/></Arg></Struct></Arg></LmRequest>"},
      {"another element",
       "<LmRequest method=\"m\" service=\"s\"><Value/></LmRequest>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    GatewayRequest request;
    const Status read = ReadRequest(c.document, &request);
    EXPECT_FALSE(read.ok());
    EXPECT_NE(read.message(), "");
  }
}

TEST(UsersFile, ChecksPasswordsAgainstSaltedHashes) {
  lm::test::TempDir dir;
  const std::string users = dir.File("users");
  const Status set = SetPassword(users, "dave", "pa ss&\"word", "$y$");
  ASSERT_TRUE(set.ok()) << set.message();
  EXPECT_TRUE(CheckPassword(users, "dave", "pa ss&\"word"));
  EXPECT_FALSE(CheckPassword(users, "dave", "pa ss&\"wordX"));
  EXPECT_FALSE(CheckPassword(users, "dave", ""));
  EXPECT_FALSE(CheckPassword(users, "Dave", "pa ss&\"word"));
  EXPECT_FALSE(CheckPassword(users, "nobody", ""));
  EXPECT_FALSE(CheckPassword(dir.File("missing"), "dave", "pa ss&\"word"));
  // A locked entry and a plain-text entry never match.
  dir.Write("plain", "# comment\nfrank:frank\ngrace:!$y$abc\n");
  EXPECT_FALSE(CheckPassword(dir.File("plain"), "frank", "frank"));
  EXPECT_FALSE(CheckPassword(dir.File("plain"), "grace", ""));
}

// A login with an empty password never succeeds, whatever the file holds,
// and no empty password is ever stored.
TEST(UsersFile, NeverAcceptsAnEmptyPassword) {
  lm::test::TempDir dir;
  const std::string users = dir.File("users");
  for (const char* prefix : {"$y$", "$6$"}) {
    SCOPED_TRACE(prefix);
    const Status empty = SetPassword(users, "erin", "", prefix);
    EXPECT_FALSE(empty.ok());
    EXPECT_NE(empty.message().find("empty"), std::string::npos)
        << empty.message();
    EXPECT_FALSE(
        SetPassword(users, "erin", std::string("\0x", 2), prefix).ok());
  }
  EXPECT_EQ(lm::test::ReadFile(users), "") << "no file was made";
  // Entries made by hand: hashes of the empty password, an empty hash, a
  // bare prefix.
  dir.Write("by_hand",
            "sha:$6$saltsalt$qkTgsCrWMTAS9gBGcf9W60sFfH.hU0oTCAOJjhbz5tSp/"
            "sU3/xXZK4OFwCtq8lIIdpJ6CatVdOTSHKp97TPkt/\n"
            "yes:$y$j9T$saltsaltsaltsaltsalt$"
            "QRS4DthDk53851OB7unTbUnnZfERNx4MrxkOkvpAhj9\n"
            "none:\nbare:$\n");
  struct Case {
    const char* user;
    std::string password;
  };
  const Case kCases[] = {
      {"sha", ""},        {"yes", ""},          {"none", ""},  {"bare", ""},
      {"sha", {"\0", 1}}, {"yes", {"\0pw", 3}}, {"none", "x"}, {"bare", "$"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.user);
    EXPECT_FALSE(CheckPassword(dir.File("by_hand"), c.user, c.password));
  }
}

TEST(Caller, TakesTheConnectionAndThePeerFromTheOrbsAddress) {
  struct Case {
    const char* address;
    const char* connection;
    const char* peer;
  };
  const Case kCases[] = {
      {"giop:tcp:127.0.0.1:40312", "127.0.0.1:40312", "127.0.0.1"},
      {"giop:tcp:[::1]:40312", "[::1]:40312", "::1"},
      {"giop:ssl:10.0.0.7:5", "10.0.0.7:5", "10.0.0.7"},
      {"", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.address);
    const Caller caller = Caller::FromPeerAddress(c.address);
    EXPECT_EQ(caller.connection, c.connection);
    EXPECT_EQ(caller.peer, c.peer);
  }
}

TEST(LoginThrottle, DoublesTheWaitAfterEachFailureUpToTheLongest) {
  LoginThrottle throttle(std::chrono::milliseconds(1),
                         std::chrono::milliseconds(5));
  const char* const kWaits[] = {"waits 1 ms", "waits 2 ms", "waits 4 ms",
                                "waits 5 ms", "waits 5 ms"};
  for (const char* wait : kWaits) {
    SCOPED_TRACE(wait);
    ASSERT_TRUE(throttle.WaitForTurn("alice", "10.0.0.1"));
    const std::string line = throttle.Refused("alice", "10.0.0.1");
    EXPECT_NE(line.find(wait), std::string::npos) << line;
    EXPECT_NE(line.find("user 'alice' from 10.0.0.1"), std::string::npos);
  }
  // A success ends the user's wait, not the address's.
  throttle.Accepted("alice");
  ASSERT_TRUE(throttle.WaitForTurn("bob", "10.0.0.2"));
  EXPECT_NE(throttle.Refused("bob", "10.0.0.2").find("waits 1 ms"),
            std::string::npos);
  ASSERT_TRUE(throttle.WaitForTurn("alice", "10.0.0.1"));
  EXPECT_NE(throttle.Refused("alice", "10.0.0.1")
                .find("(1 failed for this user, 6 from"),
            std::string::npos);
}

TEST(LoginThrottle, GuessesFromManyAddressesDelayAUserButDoNotLockThemOut) {
  LoginThrottle throttle(std::chrono::milliseconds(1),
                         std::chrono::milliseconds(5));
  for (int peer = 0; peer < 50; ++peer) {
    throttle.Refused("alice", "10.0.1." + std::to_string(peer));
  }
  EXPECT_TRUE(throttle.WaitForTurn("alice", "10.0.0.9"));
}

TEST(LoginThrottle, ShowsOnlyPrintableUserNames) {
  LoginThrottle throttle(std::chrono::milliseconds(0),
                         std::chrono::milliseconds(0));
  const std::string line = throttle.Refused("a\nb\x1b[0m", "10.0.0.1");
  EXPECT_NE(line.find("user 'a?b?[0m'"), std::string::npos) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(CheckGate, LetsTheBoundInAndTheNextOneWhenOneLeaves) {
  using Clock = std::chrono::steady_clock;
  CheckGate gate(2);
  const auto far = Clock::now() + std::chrono::seconds(30);
  ASSERT_TRUE(gate.Enter(far));
  ASSERT_TRUE(gate.Enter(far));
  // A third waits until its deadline and gives up its place.
  const auto started = Clock::now();
  EXPECT_FALSE(gate.Enter(started + std::chrono::milliseconds(50)));
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(50));
  // One that waits is let in as soon as a check ends.
  bool entered = false;
  std::thread waiting([&] { entered = gate.Enter(far); });
  gate.Leave();
  waiting.join();
  EXPECT_TRUE(entered);
  EXPECT_FALSE(gate.Enter(Clock::now()));
  gate.Leave();
  gate.Leave();
  EXPECT_TRUE(gate.Enter(Clock::now()));
  gate.Leave();
}

}  // namespace
}  // namespace lm::gateway
