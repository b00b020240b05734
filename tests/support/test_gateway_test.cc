// The test gateway itself: its script and log formats, and the processes it
// starts, directly or through a start script, all gone when it is.
#include "tests/support/test_gateway.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/process_start.h"
#include "tests/support/gateway_script.h"
#include "tests/support/test_env.h"

namespace lm::test {
namespace {

// Checks two layers. The GatewayScriptTest cases stay in this process and feed text to the script
// parser, the percent encoding and the big-reply builder. The TestGatewayTest cases launch real
// gateway processes and follow them through WaitUntilReady, IsRunning, the ready file and /proc.
// Each of those builds a TestGateway of its own, so no case depends on a process another one left
// running.
TEST(GatewayScriptTest, PercentEncodingKeepsEveryByte) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  std::string encoded = PercentEncode(bytes);
  EXPECT_EQ(encoded.find_first_of(" \n\r\t"), std::string::npos);
  EXPECT_EQ(PercentDecode(encoded), bytes);
  EXPECT_EQ(PercentEncode("a b%"), "a%20b%25");
}

TEST(GatewayScriptTest, AnExactRuleBeatsAWildcardAndALaterRuleAnEarlierOne) {
  // createSession has two exact rules, big and then die, and the later die wins. logout matches
  // its exact raise rule rather than "KOLTSession *", which still answers getOdbcService; X/Y is
  // left to "* *".
  GatewayScript script = GatewayScript::Parse(
      "# comment\n"
      "reply * * any\n"
      "reply KOLTSession * session\n"
      "raise KOLTSession logout TRANSIENT 3\n"
      "big KOLTServer createSession 100\n"
      "die KOLTServer createSession\n"
      "deny_interface\n"
      "shutdown raise NO_PERMISSION\n");
  EXPECT_EQ(script.Find("X", "Y")->bytes, "any");
  EXPECT_EQ(script.Find("KOLTSession", "getOdbcService")->bytes, "session");
  std::optional<InvokeAction> logout = script.Find("KOLTSession", "logout");
  EXPECT_EQ(logout->kind, InvokeAction::kRaise);
  EXPECT_EQ(logout->exception, "TRANSIENT");
  EXPECT_EQ(logout->minor, 3u);
  EXPECT_EQ(script.Find("KOLTServer", "createSession")->kind,
            InvokeAction::kDie);
  EXPECT_TRUE(script.deny_interface);
  EXPECT_EQ(script.shutdown.kind, ShutdownAction::kRaise);
  EXPECT_EQ(script.shutdown.exception, "NO_PERMISSION");
  // Without any rule Find returns nothing rather than a default action; invokeMethod in the
  // gateway then falls back to DefaultReply.
  EXPECT_FALSE(GatewayScript::Parse("").Find("X", "Y").has_value());
}

TEST(GatewayScriptTest, ABigReplyHasExactlyTheSizeAskedFor) {
  // Five bytes cannot hold the 12 characters of "<LmResponse>", so only filler comes back; at 1000
  // bytes the reply must open with that tag.
  EXPECT_EQ(BigReply(5), "xxxxx");
  EXPECT_EQ(BigReply(1000).size(), 1000u);
  EXPECT_EQ(BigReply(1000).rfind("<LmResponse>", 0), 0u);
}

TEST(TestGatewayTest, AGatewayStartedThroughItsStartScriptIsKilledWithIt) {
  TempDir site;
  // The space, $(x) and quotes would be split or expanded by /bin/sh if the start script did not
  // quote its paths.
  std::string folder = site.File("Dest Path $(x) 'q'");
  site.Write("Dest Path $(x) 'q'/odbc.cfg", "");
  pid_t pid;
  {
    TestGateway gateway;
    std::string script = gateway.WriteStartScript(folder);
    StartDetached(script);  // as connect starts it: /bin/sh PATH, own session
    ASSERT_TRUE(gateway.WaitUntilReady());
    EXPECT_TRUE(gateway.IsRunning());
    // pid() knows only processes of Start and StartAfter, so the process id is read from the ready
    // file, where the gateway writes its own.
    pid = static_cast<pid_t>(std::stol(ReadFile(gateway.folder() + "/ready")));
    EXPECT_NE(getsid(pid), getsid(0));  // a session of its own
  }
  // Gone with the TestGateway (a zombie of ours counts as gone).
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << stat;
}

TEST(TestGatewayTest, KillStopsAGatewayThatIsStillWaitingToListen) {
  TestGateway gateway;
  // The gateway sleeps 60 s before it opens its endpoint, so the 200 ms wait below has to time out
  // while the process is alive.
  gateway.StartAfter(60000);
  EXPECT_TRUE(gateway.IsRunning());
  EXPECT_FALSE(gateway.WaitUntilReady(200));
  gateway.Kill();
  EXPECT_FALSE(gateway.IsRunning());
}

TEST(TestGatewayTest, APickedPortIsKeptFromOtherPicksAndItsGatewayTakesIt) {
  TestGateway gateway;
  const int picked = gateway.port();
  // Until its gateway listens nothing else holds the port; a pick made then,
  // here or in a test running beside, binds it without SO_REUSEADDR, as
  // PickFreePort and the Python sites' free_port do, and must fail.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(picked));
  EXPECT_NE(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
            0);
  close(fd);
  gateway.Start();
  EXPECT_EQ(gateway.port(), picked);
  EXPECT_TRUE(gateway.IsRunning());
}

TEST(TestGatewayTest, StartMovesToAnotherPortWhenItsPortWasTaken) {
  TestGateway gateway;
  int taken = gateway.port();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(taken));
  // Taken the way a server takes a port: beside the port's reservation.
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
            0);
  ASSERT_EQ(listen(fd, 1), 0);
  gateway.Start();
  EXPECT_NE(gateway.port(), taken);
  EXPECT_TRUE(gateway.IsRunning());
  close(fd);
}

TEST(TestGatewayTest, AGatewayCanBeStartedAgainAfterItEnded) {
  TestGateway gateway;
  gateway.Start();
  // SIGKILL gives the gateway no chance to remove its own ready and pids files, so the second
  // Start works in a folder that has already been used.
  gateway.Kill();
  gateway.Start();
  EXPECT_TRUE(gateway.IsRunning());
}

}  // namespace
}  // namespace lm::test
