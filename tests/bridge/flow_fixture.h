// The fixture of the flow tests: the module's exports, linked in, against a
// test gateway process on 127.0.0.1, with the settings and the profile in a
// temporary folder, messages recorded and the retry clock counted.
#ifndef LM_TESTS_BRIDGE_FLOW_FIXTURE_H_
#define LM_TESTS_BRIDGE_FLOW_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/bridge_session.h"
#include "login_dialog.h"
#include "platform/retry_clock.h"
#include "tests/support/test_env.h"
#include "tests/support/test_gateway.h"

namespace lm::test {

// A retry clock that counts the waits instead of sleeping; with real set,
// it sleeps as well.
class CountingClock : public RetryClock {
 public:
  void Wait(std::chrono::milliseconds duration) override;
  int waits = 0;
  std::chrono::milliseconds total{0};
  bool real = false;
};

// The user, password, group and role every connect here sends; the
// password holds characters a request must escape.
inline constexpr char kUser[] = "alice";
inline constexpr char kPassword[] = "p&ss\"w<rd>";
inline constexpr char kGroup[] = "eng";
inline constexpr char kRole[] = "admin";

// Which members of the bridge session are set.
struct SessionMembers {
  bool document, orb, gateway, server, session, odbc;
};

class FlowTest : public ::testing::Test {
 protected:
  FlowTest();
  ~FlowTest() override;

  // The machine-wide setting names folder; it holds a start file that does
  // nothing, unless a test writes another.
  void SetDestinationPath(const std::string& folder);
  void RemoveMachineSetting();
  void MachineSettingWithoutValue();
  void SaveLastIor(const std::string& reference);

  // A connect with the four texts above: silent with prompt 0, through the
  // dialog otherwise.
  int32_t Connect(int32_t prompt);
  int32_t ConnectSilently();
  // Frees what the login prompt stored in the request (each connect here
  // does so first, and so does the end of the test).
  void FreePromptCopies();
  // Starts the gateway, connects silently and expects result 0.
  void StartAndConnect();

  // A silent connect (prompt 0) with these four texts, which the fixture
  // keeps alive for the session.
  int32_t ConnectSilentlyAs(std::string user, std::string password,
                            std::string group, std::string role);
  // A connect with prompt 1: the login dialog runs in the view the test
  // installed (SetDialogViewFactory), and the texts the prompt stores come
  // from it.
  int32_t ConnectWithDialog();

  // Writes the site's odbc.cfg with exactly text.
  void WriteServerFile(std::string_view text);
  // The odbc.cfg text that lists gateway as the one server "Local".
  static std::string ServerFileFor(const TestGateway& gateway);

  BridgeSession& session() { return TheBridgeSession(); }
  // Expects exactly these members of the bridge session set.
  void ExpectMembers(const SessionMembers& members);
  // True while the session's ORB has not been destroyed.
  bool OrbAlive();
  const std::vector<std::string>& messages() const {
    return recorder_.messages();
  }

  TempDir temp_;
  std::string site_;  // the DestinationPath folder
  ScopedEnv config_dirs_;
  ScopedEnv config_home_;
  MessageRecorder recorder_;
  CountingClock clock_;
  RetryClock* clock_before_;
  TestGateway gateway_;
  std::unique_ptr<ConnectionRequest> request_;
  std::unique_ptr<ConnectionResult> result_;

 private:
  std::vector<std::string> credentials_;  // ConnectSilentlyAs's texts
};

}  // namespace lm::test

#endif  // LM_TESTS_BRIDGE_FLOW_FIXTURE_H_
