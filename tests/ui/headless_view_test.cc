// Where no person can answer: the prompt helper runs in a session of its own
// without a terminal. Dialogs end as Cancel, messages are lines on standard
// error, nothing waits, and a named display that does not answer aborts
// nothing.
#include <gtest/gtest.h>

#include <string>

#include "tests/login/login_test_support.h"
#include "tests/support/child_process.h"
#include "tests/ui/prompt_result.h"

namespace lm::test {
namespace {

class HeadlessViewTest : public ::testing::Test {
 protected:
  HeadlessViewTest() { site_.UseProfileOf("ui_prompt_child"); }

  ProgramEnd Run(const EnvChanges& display, std::vector<std::string> args) {
    args.insert(args.begin(), {"--result", ResultPath()});
    EnvChanges changes = {{"DISPLAY", nullptr},
                          {"WAYLAND_DISPLAY", nullptr},
                          {"QT_QPA_PLATFORM", nullptr}};
    changes.insert(changes.end(), display.begin(), display.end());
    args.insert(args.begin(), LM_PROMPT_CHILD);
    ProcessOptions options;
    options.environment = ChildEnvironment(changes);
    options.new_session = true;  // no controlling terminal
    return RunProgram(args, options);
  }
  std::string ResultPath() const { return site_.folder() + "/result"; }
  std::map<std::string, std::string> Result() const {
    return ReadResult(ResultPath());
  }

  LoginSite site_;
};

TEST_F(HeadlessViewTest, ADialogEndsAsCancelAndMessagesGoToStandardError) {
  site_.Save("UserName", "alice");
  ProgramEnd outcome = Run({}, {"--message", "Hello there"});
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.err,
            "LoginDialog: Hello there\n"
            "LoginDialog: Registry entry UserInfo not found!\n"
            "LoginDialog: No server can be found!\n");
  auto result = Result();
  EXPECT_EQ(result["result"], "0");
  EXPECT_EQ(result["qt_loaded"], "0");
  // Closed as by Cancel: the close writes, and nothing of a Login.
  auto profile = site_.ProfileEntries();
  EXPECT_EQ(profile["username"], "alice");
  EXPECT_EQ(profile["iorstring"], "");
  EXPECT_EQ(profile.count("lastior"), 0u);
}

TEST_F(HeadlessViewTest, ADisplayThatDoesNotAnswerAbortsNothing) {
  site_.SetServers(TwoServers());
  const EnvChanges cases[] = {
      {{"DISPLAY", ":93"}},
      {{"WAYLAND_DISPLAY", "lm-test-no-such-display"}},
      {{"DISPLAY", ":93"}, {"QT_QPA_PLATFORM", "xcb"}},
      // Platforms that show nothing to anybody, or whose screen cannot be
      // checked, are not used.
      {{"DISPLAY", ":93"}, {"QT_QPA_PLATFORM", "minimal"}},
      {{"DISPLAY", ":93"}, {"QT_QPA_PLATFORM", "eglfs"}},
      // No display at all: Qt's offscreen platform shows nobody anything,
      // and a box or dialog on it would wait for ever.
      {{"QT_QPA_PLATFORM", "offscreen"}},
  };
  for (const EnvChanges& display : cases) {
    SCOPED_TRACE(display.front().first + std::string("=") +
                 display.front().second);
    ProgramEnd outcome =
        Run(display, {"--qt-plugin", LM_QT_PLUGIN, "--message", "Hello"});
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_NE(outcome.err.find("LoginDialog: Hello\n"), std::string::npos)
        << outcome.err;
    EXPECT_EQ(Result()["result"], "0");
  }
}

TEST_F(HeadlessViewTest, AProcessThatShowsNoDialogNeverLoadsQt) {
  site_.Save("LastIOR", "corbaloc:iiop:alpha:2809/Gateway");
  ProgramEnd outcome =
      Run({{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ":0"}},
          {"--qt-plugin", LM_QT_PLUGIN, "--prompt", "0"});
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.err, "");
  auto result = Result();
  EXPECT_EQ(result["result"], "1");
  EXPECT_EQ(result["ior"], "corbaloc:iiop:alpha:2809/Gateway");
  EXPECT_EQ(result["qt_loaded"], "0");
}

}  // namespace
}  // namespace lm::test
