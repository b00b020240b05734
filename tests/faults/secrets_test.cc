// The password stays a secret: after logins of several users, through the
// dialog and silently, ending in success, Cancel and every kind of failure,
// it is in no file below the settings folders and on no output stream, also
// where the messages become lines on standard error.
#include <functional>
#include <string>
#include <vector>

#include "login/orva_login_dialog.h"
#include "login/profile.h"
#include "tests/bridge/flow_fixture.h"
#include "tests/faults/fault_support.h"
#include "tests/login/login_test_support.h"

namespace lm::test {
namespace {

// Every password begins so, and nothing else the tests write does.
const char kPasswordMark[] = "Pw-";

struct LoginCase {
  const char* user;
  const char* password;
  bool dialog;       // prompt 1 and the dialog; otherwise a silent connect
  bool press_login;  // Login, or Cancel
  std::function<void(TestGateway&)> arrange;
  int32_t result;
  const char* message;  // the one message shown, or nullptr
};

const std::vector<LoginCase>& Logins() {
  static const std::vector<LoginCase> logins = {
      {"alice", "Pw-alice-7f3a", true, true, nullptr, ORVA_SUCCESS, nullptr},
      {"bob", "Pw-bob-91c2", true, false, nullptr, ORVA_NO_DATA, "NO DATA"},
      {"carol", "Pw-carol-\"&<'\\", true, true,
       [](TestGateway& g) {
         g.ReplyWith("LmLoginService", "login", "<LmResponse/>");
       },
       ORVA_ERROR, "Login Failed!"},
      {"dave", "Pw-dave-5e0d", false, true,
       [](TestGateway& g) {
         g.ReplyWith("KOLTOdbcService", "SQLConnect", "<LmResponse");
       },
       ORVA_ERROR, "DOM Error!Unable to parse XML string!"},
      {"erin", "Pw-erin-c0ff", true, true,
       [](TestGateway& g) {
         g.RaiseOn("LmKOLTService", "getKoltServer", "TRANSIENT");
       },
       ORVA_NO_DATA, "CORBA Exception!"},
      {"frank", "Pw-frank-0d15", true, true, nullptr, ORVA_SUCCESS, nullptr},
  };
  return logins;
}

class SecretsTest : public FlowTest {
 protected:
  SecretsTest() {
    gateway_.ShutdownStays();
    gateway_.Start();
    WriteServerFile(ServerFileFor(gateway_));
  }

  void Arrange(const LoginCase& c) {
    gateway_.ReplyDefault("LmLoginService", "login");
    gateway_.ReplyDefault("KOLTOdbcService", "SQLConnect");
    gateway_.ReplyDefault("LmKOLTService", "getKoltServer");
    if (c.arrange) c.arrange(gateway_);
  }

  // No file below the settings folders holds a password, in its name or its
  // bytes; the profile that is there names user.
  void ExpectNoPasswordInSettings(const std::string& user) {
    bool user_named = false;
    for (const char* folder : {"home", "xdg"}) {
      for (const FoundFile& file : FilesBelow(temp_.File(folder))) {
        EXPECT_EQ(file.path.find(kPasswordMark), std::string::npos)
            << file.path;
        EXPECT_EQ(file.content.find(kPasswordMark), std::string::npos)
            << file.path << ":\n"
            << file.content;
        user_named |= file.content.find("=" + user + "\n") != std::string::npos;
      }
    }
    EXPECT_TRUE(user_named) << "the profile was written";
  }
};

TEST_F(SecretsTest, NoPasswordReachesAFileBelowTheSettingsFolders) {
  std::string last_dialog_user;
  for (const LoginCase& c : Logins()) {
    SCOPED_TRACE(c.user);
    Arrange(c);
    recorder_.clear();
    std::string user = c.user, password = c.password;
    ScriptedViews views([&](ScriptedView& view) {
      view.Type(kUserIdBox, user);
      view.Type(kPasswordBox, password);
      view.Type(kGroupBox, "eng");
      view.Choose(kDatabaseBox, 0);
      view.Press(c.press_login ? kLoginButton : kCancelButton);
    });
    int32_t result = c.dialog ? ConnectWithDialog()
                              : ConnectSilentlyAs(user, password, "eng", "");
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(messages(), c.message == nullptr
                              ? std::vector<std::string>{}
                              : std::vector<std::string>{c.message});
    if (result == ORVA_SUCCESS) {
      EXPECT_EQ(ORVA_SQLDisconnect(0, 3), ORVA_SUCCESS);
    }
    // A silent connect writes nothing: the last dialog's user stays named.
    if (c.dialog) last_dialog_user = c.user;
    ExpectNoPasswordInSettings(last_dialog_user);
  }
}

TEST_F(SecretsTest,
       NoPasswordReachesStandardOutputOrErrorWhereMessagesAreLines) {
  SaveChildLastIor(gateway_.reference());
  std::string last_dialog_user;
  for (const LoginCase& c : Logins()) {
    SCOPED_TRACE(c.user);
    Arrange(c);
    ProgramEnd end =
        RunFaultChild({"login", c.dialog ? "1" : "0", c.user, c.password, "eng",
                       "", c.press_login ? "login" : "cancel"});
    ASSERT_TRUE(end.exited && end.exit_code == 0) << end.out;
    EXPECT_NE(end.out.find("connect=" + std::to_string(c.result) + "\n"),
              std::string::npos)
        << end.out;
    if (c.message != nullptr) {
      EXPECT_NE(end.out.find(std::string("LoginDialog: ") + c.message + "\n"),
                std::string::npos)
          << end.out;
    } else {
      EXPECT_EQ(end.out.find("LoginDialog: "), std::string::npos) << end.out;
    }
    EXPECT_EQ(end.out.find(kPasswordMark), std::string::npos) << end.out;
    if (c.dialog) last_dialog_user = c.user;
    ExpectNoPasswordInSettings(last_dialog_user);
  }
}

}  // namespace
}  // namespace lm::test
