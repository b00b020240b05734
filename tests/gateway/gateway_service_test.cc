// A gateway run as a service (ends_at_last_shutdown = no) outlives the
// shutdown that every client's disconnect sends, where a gateway that the
// start file started ends at its last client's. Both through the ORB.
#include <gtest/gtest.h>

#include <string>

#include "tests/gateway/gateway_conf_testing.h"
#include "tests/gateway/gateway_harness.h"

namespace lm::gateway::test {
namespace {

constexpr char kSqlite[] = "backend = sqlite\npath = dozod.db\ncreate = yes\n";

TEST(ServiceGateway, OnlyAGatewayThatEndsAtTheLastShutdownEndsAtIt) {
  struct Case {
    const char* lines;  // the [gateway] lines of the case
    bool ends;
  };
  const Case kCases[] = {
      {"", true},
      {"ends_at_last_shutdown = yes\n", true},
      {"ends_at_last_shutdown = no\nunused_exit_seconds = 0\n", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.lines);
    Site site(SiteOptions{kSqlite, 0}, c.lines);
    GatewayServer server(site);
    {
      // The module's disconnect: the session's objects, then the
      // gateway's own shutdown.
      GatewayClient leaving(server.reference());
      ASSERT_EQ(Value(leaving.Connect(), "native_error_code"), "0");
      leaving.Leave();
      leaving.gateway()->shutdown();
    }
    if (c.ends) {
      ASSERT_TRUE(server.process().Wait(20000)) << "the gateway did not end";
      EXPECT_EQ(server.process().exit_code(), 0) << server.process().err();
      continue;
    }
    // A gateway that had begun to end would turn the next connect away.
    GatewayClient next(server.reference());
    ASSERT_EQ(Value(next.Connect(), "native_error_code"), "0");
    EXPECT_EQ(Value(next.Execute("SELECT 1"), "class_name"), "ResultSet");
    next.Leave();
    next.gateway()->shutdown();
    EXPECT_FALSE(server.process().Wait(0, 0)) << server.process().err();
  }
}

TEST(ServiceGateway, ItsKeyTakesYesOrNoAlone) {
  GatewayConfig config;
  const Status least = LoadGatewayConfText(kLeastGatewayConf, &config);
  ASSERT_TRUE(least.ok()) << least.message();
  EXPECT_TRUE(config.ends_at_last_shutdown);
  int taken = 0;
  const Status example = LoadGatewayConfText(
      ExampleWithKeysTakenIn({"ends_at_last_shutdown"}, &taken), &config);
  ASSERT_TRUE(example.ok()) << example.message();
  EXPECT_EQ(taken, 1);
  EXPECT_TRUE(config.ends_at_last_shutdown) << "the example shows the default";
  const Status refused = LoadGatewayConfText(
      "[gateway]\nport = 0\nobject_key = K\nusers_file = users\n"
      "ends_at_last_shutdown = later\n[database]\npath = dozod.db\n",
      &config);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("'ends_at_last_shutdown' must be yes or no"),
            std::string::npos)
      << refused.message();
}

}  // namespace
}  // namespace lm::gateway::test
