// The gateway's pieces on their own: the reply's attribute escaping, the
// request reader, the users file, the callers' addresses, the delay after
// failed logins and the bound of the password checks at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gateway/reply_writer.h"
#include "gateway/request_reader.h"
#include "gateway/services.h"
#include "gateway/strict_request_reader.h"
#include "gateway/users_file.h"
#include "tests/support/request_files.h"
#include "tests/support/test_env.h"

namespace lm::gateway {
namespace {

// The value is a std::string rather than a char pointer so that it can hold a NUL byte.
struct EscapeCase {
  const char* name;
  std::string value;
  std::string expected;
};

TEST(ReplyWriter, EscapesAttributeValuesAndKeepsValidUtf8) {
  // The explicit length of 5 keeps the NUL and the z after it. Tab and line breaks become
  // references because an XML parser turns them into spaces when they stand literally in an
  // attribute. Other controls are not allowed in XML 1.0 even as references, so they become
  // U+FFFD, the bytes EF BF BD.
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
  // Signs other than a minus, surrounding spaces, trailing letters and hexadecimal are all
  // refused, as is 2147483648, one more than the largest int32_t.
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

// The request reader reads the module's documents without libxml2 (the
// strict reader) to the request libxml2 reads from them, and declines what
// is not of their shape; what it declines, libxml2 reads or refuses as
// before.
std::vector<std::string> ModuleRequests() {
  using lm::test::RequestFromFile;
  // Values with every kind of byte a text may bring: references, raw white
  // space, non-ASCII text, quotes, markup characters.
  const std::string kAwkward = "a\tb\r\nc &<>\"' \xe2\x82\xac \xf0\x9f\x98\x80";
  const std::string kSql =
      "SELECT 'x' || \"y\" FROM t WHERE a < 1 AND b > 2 AND c = '&amp;'";
  return {
      RequestFromFile("get_kolt_server", {}),
      RequestFromFile("create_session", {"srv-1"}),
      RequestFromFile("get_odbc_service", {"ses-1"}),
      RequestFromFile("login", {"alice", kAwkward, "eng", ""}),
      RequestFromFile("logout", {"ses-1"}),
      RequestFromFile("shutdown", {"srv-1"}),
      RequestFromFile("sql_cancel", {"odbc-1", "7", "5432"}),
      RequestFromFile("sql_connect", {"odbc-1", "alice", kAwkward, "eng", "",
                                      "DoZod Database"}),
      RequestFromFile("sql_disconnect", {"odbc-1", "-2147483648", "0"}),
      RequestFromFile("sql_fetch", {"odbc-1", "3", "1"}),
      RequestFromFile("statement",
                      {"SQLExecute", "SQLExecute", "odbc-1", "12"}),
      RequestFromFile("statement", {"SQLPrepare", "SQLPrepare", kSql, "4"}),
      RequestFromFile("catalog",
                      {"SQLColumns", "table_info", "odbc-1", "t%", kAwkward}),
  };
}

void ExpectSameRequest(const GatewayRequest& strict,
                       const GatewayRequest& libxml2) {
  EXPECT_EQ(strict.method, libxml2.method);
  EXPECT_EQ(strict.service, libxml2.service);
  EXPECT_EQ(strict.values, libxml2.values);
}

TEST(StrictRequestReader, ReadsTheModulesRequestsAsLibxml2Does) {
  for (const std::string& document : ModuleRequests()) {
    SCOPED_TRACE(document);
    GatewayRequest strict, libxml2;
    ASSERT_TRUE(ReadStrictRequest(document, &strict));
    const Status read = ReadRequestWithLibxml2(document, &libxml2);
    ASSERT_TRUE(read.ok()) << read.message();
    ExpectSameRequest(strict, libxml2);
    EXPECT_FALSE(strict.values.empty() &&
                 document.find("<Arg") != std::string::npos);
  }
}

TEST(StrictRequestReader, DeclinesWhatIsNotTheRequestsShape) {
  const std::string kHead = "<LmRequest method=\"m\" service=\"s\">";
  const std::string kTail = "</LmRequest>";
  const struct {
    const char* name;
    std::string document;
    bool well_formed;  // libxml2 reads it as a request
  } kCases[] = {
      {"a comment", kHead + "<!-- c --><Arg name=\"a\" val=\"1\"/>" + kTail,
       true},
      {"a processing instruction", "<?pi x?>" + kHead + kTail, true},
      {"another declaration",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + kHead + kTail, true},
      {"white space before the declaration",
       " <?xml version=\"1.0\"?>" + kHead + kTail, false},
      {"a CDATA section", kHead + "<![CDATA[ ]]>" + kTail, false},
      {"another attribute",
       kHead + "<Arg name=\"a\" val=\"1\" x=\"2\"/>" + kTail, true},
      {"a namespace",
       kHead + "<Arg xmlns:p=\"u\" name=\"a\" val=\"1\"/>" + kTail, true},
      {"a character reference to a forbidden character",
       kHead + "<Arg name=\"a\" val=\"&#1;\"/>" + kTail, false},
      {"a raw control character",
       kHead + "<Arg name=\"a\" val=\"\x01\"/>" + kTail, false},
      {"a NUL", kHead + std::string("<Arg name=\"a\" val=\"\0\"/>", 22) + kTail,
       false},
      {"a byte that is not UTF-8",
       kHead + "<Arg name=\"a\" val=\"\xff\"/>" + kTail, false},
      {"a '<' in a value", kHead + "<Arg name=\"a\" val=\"<\"/>" + kTail,
       false},
      {"an unknown entity", kHead + "<Arg name=\"a\" val=\"&x;\"/>" + kTail,
       false},
      {"a bare '&'", kHead + "<Arg name=\"a\" val=\"a & b\"/>" + kTail, false},
      {"a name twice",
       kHead +
           "<Arg name=\"a\" val=\"1\"/><Arg name=\"a\" "
           "val=\"2\"/>" +
           kTail,
       false},
      {"an attribute twice",
       kHead + "<Arg name=\"a\" name=\"b\" val=\"1\"/>" + kTail, false},
      {"no blank between attributes",
       kHead + "<Arg name=\"a\"val=\"1\"/>" + kTail, false},
      {"text", kHead + "x" + kTail, false},
      {"an end tag of another element", kHead + "</Arg>", false},
      {"no end tag", kHead, false},
      {"something after the root", kHead + kTail + "<x/>", false},
      {"an Arg without its Struct", kHead + "<Arg name=\"a\"/>" + kTail, false},
      {"a Struct in a Struct",
       kHead +
           "<Arg name=\"a\"><Struct><Arg name=\"b\"><Struct/></Arg>"
           "</Struct></Arg>" +
           kTail,
       false},
      {"a value and a Struct",
       kHead + "<Arg name=\"a\" val=\"1\"><Struct/></Arg>" + kTail, false},
      {"a DTD", "<!DOCTYPE LmRequest>" + kHead + kTail, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    GatewayRequest strict, libxml2, read;
    EXPECT_FALSE(ReadStrictRequest(c.document, &strict));
    const Status verdict = ReadRequestWithLibxml2(c.document, &libxml2);
    EXPECT_EQ(verdict.ok(), c.well_formed) << verdict.message();
    // ReadRequest gives libxml2's verdict.
    EXPECT_EQ(ReadRequest(c.document, &read), verdict);
    if (c.well_formed) ExpectSameRequest(read, libxml2);
  }
}

// Every document the strict reader takes, libxml2 reads to the same
// request: the module's documents with bytes changed, inserted or taken
// out, at every place, with the bytes that matter to XML.
TEST(StrictRequestReader, WhatItTakesLibxml2ReadsTheSame) {
  const std::string kBytes[] = {"<",
                                ">",
                                "&",
                                "\"",
                                "'",
                                "=",
                                "/",
                                " ",
                                "\t",
                                "\r",
                                "\n",
                                "\x01",
                                std::string(1, '\0'),
                                "\xff",
                                "\xc3",
                                "&#9;",
                                "&#x10FFFF;",
                                "&#xD800;",
                                "&lt;",
                                "&amp",
                                "x",
                                "?",
                                "!",
                                "-",
                                ":"};
  size_t taken = 0, declined = 0;
  for (const std::string& original : ModuleRequests()) {
    for (size_t at = 0; at < original.size(); ++at) {
      for (const std::string& bytes : kBytes) {
        for (int how = 0; how < 3; ++how) {
          std::string document = original;
          if (how == 0) document.replace(at, 1, bytes);
          if (how == 1) document.insert(at, bytes);
          if (how == 2 && &bytes == &kBytes[0]) document.erase(at, 1);
          GatewayRequest strict, libxml2;
          std::string error;
          if (!ReadStrictRequest(document, &strict)) {
            ++declined;
            continue;
          }
          ++taken;
          const Status read = ReadRequestWithLibxml2(document, &libxml2);
          ASSERT_TRUE(read.ok()) << read.message() << "\n" << document;
          ASSERT_EQ(strict.method, libxml2.method) << document;
          ASSERT_EQ(strict.service, libxml2.service) << document;
          ASSERT_EQ(strict.values, libxml2.values) << document;
        }
      }
    }
  }
  EXPECT_GT(taken, 1000u);
  EXPECT_GT(declined, 1000u);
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
  // The connection keeps the port and any brackets, while the peer loses both. For
  // "giop:tcp:[::1]:40312" the peer is "::1", so the address cannot simply be cut at its first
  // colon.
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
  // The first wait is 1 ms and the longest 5 ms, short enough for the test to sit through.
  // Doubling gives 1, 2, 4 and then 8, which is cut to 5 and stays there.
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
  // A user and an address without failures start again at 1 ms, so the count is not shared by the
  // whole gateway.
  ASSERT_TRUE(throttle.WaitForTurn("bob", "10.0.0.2"));
  EXPECT_NE(throttle.Refused("bob", "10.0.0.2").find("waits 1 ms"),
            std::string::npos);
  // Alice's own count restarted at her success, so this is her first failure. The address had five
  // from the loop and now has six.
  ASSERT_TRUE(throttle.WaitForTurn("alice", "10.0.0.1"));
  EXPECT_NE(throttle.Refused("alice", "10.0.0.1")
                .find("(1 failed for this user, 6 from"),
            std::string::npos);
}

TEST(LoginThrottle, GuessesFromManyAddressesDelayAUserButDoNotLockThemOut) {
  LoginThrottle throttle(std::chrono::milliseconds(1),
                         std::chrono::milliseconds(5));
  // Refused is called without waiting for a turn first, so 50 failures build up for alice at once,
  // one from each address.
  for (int peer = 0; peer < 50; ++peer) {
    throttle.Refused("alice", "10.0.1." + std::to_string(peer));
  }
  // The wait for alice stops growing at 5 ms, so a login from a new address still gets its turn.
  EXPECT_TRUE(throttle.WaitForTurn("alice", "10.0.0.9"));
}

TEST(LoginThrottle, ShowsOnlyPrintableUserNames) {
  LoginThrottle throttle(std::chrono::milliseconds(0),
                         std::chrono::milliseconds(0));
  // The line break and the escape character each become a question mark, while the printable "[0m"
  // stays. A user name can thus neither split the line in two nor send control codes to a
  // terminal.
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
