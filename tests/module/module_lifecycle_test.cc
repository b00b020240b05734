// The module's whole life in a host: connect through the exports, then
// disconnect or not, then unload or exit with the module loaded. The host
// ends cleanly on every way, and the module sends nothing of its own at
// unload or exit: after the connect chain only what disconnect sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_env.h"
#include "tests/support/test_gateway.h"

namespace lm::test {
namespace {

// The calls of a connect, as Summary() writes them.
const std::vector<std::string> kConnectCalls = {
    "_is_a IDL:LmCorbaServiceGateway:1.0",
    "invokeMethod LmKOLTService getKoltServer",
    "invokeMethod KOLTServer createSession",
    "invokeMethod LmLoginService login",
    "invokeMethod KOLTSession getOdbcService",
    "invokeMethod KOLTOdbcService SQLConnect",
};
const std::vector<std::string> kDisconnectCalls = {
    "invokeMethod KOLTOdbcService SQLDisconnect",
    "invokeMethod KOLTSession logout",
    "invokeMethod KOLTServer shutdown",
    "shutdown",
};

std::vector<std::string> Join(std::vector<std::string> a,
                              const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct LifeCase {
  const char* name;
  std::vector<std::string> steps;
  std::vector<std::string> expected_calls;
  bool gateway_shut_down;
};

class ModuleLifecycleTest : public ::testing::Test {
 protected:
  // The machine-wide setting names site_ as the gateway server's folder,
  // whose start file starts gateway; the profile holds its reference.
  void SetUpSite(const TestGateway& gateway) {
    gateway.WriteStartScript(site_.path());
    config_.Write("etc/Norbeck/DoZod-ODBC.conf",
                  "[UserInfo]\nDestinationPath=" + site_.path() + "\n");
    config_.Write("home/Norbeck/LoginDialog.conf",
                  "[Login]\nLastIOR=" + gateway.reference() + "\n");
  }

  // One line a call: "invokeMethod SERVICE METHOD", "_is_a ID", or the op.
  static std::vector<std::string> Summary(const TestGateway& gateway) {
    std::vector<std::string> summary;
    for (const GatewayCall& call : gateway.Calls()) {
      if (call.op == "invokeMethod") {
        summary.push_back(call.op + " " + call.service + " " + call.method);
      } else if (call.op == "_is_a") {
        summary.push_back(call.op + " " + call.bytes);
      } else {
        summary.push_back(call.op);
      }
    }
    return summary;
  }

  TempDir site_;
  TempDir config_;
  ScopedEnv config_home_{"XDG_CONFIG_HOME", config_.File("home").c_str()};
  ScopedEnv config_dirs_{"XDG_CONFIG_DIRS", config_.File("etc").c_str()};
  ScopedEnv display_{"DISPLAY", nullptr};
  ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
};

TEST_F(ModuleLifecycleTest, AHostEndsCleanlyAfterAConnectWhicheverWayItEnds) {
  const LifeCase kCases[] = {
      {"disconnect, unload",
       {"connect", "disconnect", "unload"},
       Join(kConnectCalls, kDisconnectCalls),
       true},
      {"disconnect, exit",
       {"connect", "disconnect"},
       Join(kConnectCalls, kDisconnectCalls),
       true},
      {"unload while connected", {"connect", "unload"}, kConnectCalls, false},
      {"exit while connected", {"connect"}, kConnectCalls, false},
  };
  for (const LifeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TestGateway gateway;
    SetUpSite(gateway);
    std::vector<std::string> argv = {LM_MODULE_HOST_HELPER, LM_MODULE_PATH};
    argv.insert(argv.end(), c.steps.begin(), c.steps.end());
    ProgramEnd end = RunHelper(argv);
    EXPECT_TRUE(end.exited) << "signal " << end.signal << "\n" << end.out;
    EXPECT_EQ(end.exit_code, 0) << end.out;
    EXPECT_EQ(Summary(gateway), c.expected_calls);
    if (c.gateway_shut_down) {
      int exit_code = -1;
      EXPECT_TRUE(gateway.WaitForExit(10000, &exit_code));
      EXPECT_EQ(exit_code, 0);
    } else {
      EXPECT_TRUE(gateway.IsRunning());
    }
  }
}

}  // namespace
}  // namespace lm::test
