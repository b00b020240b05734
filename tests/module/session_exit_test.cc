// A process that ends while the bridge session holds an ORB and a gateway
// ends cleanly and sends nothing on the way out, whether the ORB is alive
// or already destroyed (as after a disconnect) when the session is
// released.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_gateway.h"

namespace lm::test {
namespace {

constexpr char kGatewayId[] = "IDL:LmCorbaServiceGateway:1.0";

struct ExitCase {
  const char* mode;
  std::vector<std::string> is_a_calls;  // what the gateway is asked, in all
};

TEST(SessionExitTest, AProcessHoldingTheSessionExitsCleanlyAndSendsNothing) {
  const ExitCase kCases[] = {
      {"exit", {kGatewayId}},
      {"destroy-then-exit", {kGatewayId}},
      {"destroy-then-unload", {kGatewayId}},
      {"reconnect", {kGatewayId, kGatewayId}},
  };
  TestGateway gateway;
  gateway.Start();
  for (const ExitCase& c : kCases) {
    SCOPED_TRACE(c.mode);
    gateway.ClearCalls();
    ProgramEnd end =
        RunHelper({LM_SESSION_EXIT_HELPER, c.mode, gateway.reference()});
    EXPECT_TRUE(end.exited) << "signal " << end.signal << "\n" << end.out;
    EXPECT_EQ(end.exit_code, 0) << end.out;
    // Only the narrows' questions: no invokeMethod, no shutdown at exit.
    EXPECT_EQ(gateway.IsACalls(), c.is_a_calls);
    EXPECT_EQ(gateway.Calls().size(), c.is_a_calls.size());
    EXPECT_TRUE(gateway.IsRunning());
  }
}

}  // namespace
}  // namespace lm::test
