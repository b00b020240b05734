// What the login tests share: a site with its server list and a user
// profile in temporary folders, and a dialog view that a test scripts in
// place of a person.
#ifndef LM_TESTS_LOGIN_LOGIN_TEST_SUPPORT_H_
#define LM_TESTS_LOGIN_LOGIN_TEST_SUPPORT_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "login/dialog_view.h"
#include "tests/support/test_env.h"
#include "ui/memory_dialog_view.h"

namespace lm::test {

// One server line group of odbc.cfg.
struct Server {
  std::string host;
  std::string name;
  std::string marker;
  std::string port;
};

// Production (alpha:2809/Gateway) and Test (beta:2810/Gw2), in this order.
std::vector<Server> TwoServers();

// A machine-wide setting, a site folder and a user profile in temporary
// folders: XDG_CONFIG_DIRS and XDG_CONFIG_HOME point there for the site's
// lifetime. Until SetServers or SetServerFile there is no setting at all.
class LoginSite {
 public:
  LoginSite();

  // Writes the setting and an odbc.cfg with a count line and the servers'
  // lines in order.
  void SetServers(const std::vector<Server>& servers);
  // Writes the setting and odbc.cfg with exactly text.
  void SetServerFile(std::string_view text);

  // From now on the profile is that of another program (the file named
  // after it), as a child process started by the test uses it.
  void UseProfileOf(std::string_view application);

  // Writes one entry of the profile's section Login (of another program:
  // appends it to the file, so only before that program runs).
  void Save(std::string_view entry, std::string_view value);
  // The entries of section Login as the file holds them, names in lower
  // case (they match without regard to case).
  std::map<std::string, std::string> ProfileEntries() const;
  // The whole profile file; "" when there is none.
  std::string ProfileText() const;
  std::string ProfilePath() const;

  const std::string& folder() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string application_;  // empty: this program's own profile
  ScopedEnv config_home_;
  ScopedEnv config_dirs_;
};

// A dialog view run by a script in place of a person. RunModal opens the
// controls, calls OnInitDialog, then runs the script, which acts through
// the user's actions of MemoryDialogView (Type, Choose, Press, Send) and
// looks at what the dialog shows. A script that leaves the dialog open ends
// it as Cancel and is marked unfinished. Message boxes go to ShowMessage
// (platform/message_box.h), where a MessageRecorder takes them.
class ScriptedView : public MemoryDialogView {
 public:
  using Script = std::function<void(ScriptedView&)>;
  explicit ScriptedView(Script script = nullptr) : script_(std::move(script)) {}

  int RunModal(const DialogTemplate& dialog, DialogHandler& handler) override;
  void ShowMessage(std::string_view text) override;

  bool opened() const { return opened_; }
  bool init_result() const { return init_result_; }
  bool unfinished() const { return unfinished_; }

 private:
  Script script_;
  bool opened_ = false;
  bool init_result_ = false;
  bool unfinished_ = false;
};

// Installed for its lifetime as the dialog view factory: every dialog runs
// in a new ScriptedView with script.
class ScriptedViews : public DialogViewFactory {
 public:
  explicit ScriptedViews(ScriptedView::Script script);
  ~ScriptedViews();
  std::unique_ptr<DialogView> CreateDialogView() override;
  int created() const { return created_; }

 private:
  ScriptedView::Script script_;
  DialogViewFactory* before_;
  int created_ = 0;
};

}  // namespace lm::test

#endif  // LM_TESTS_LOGIN_LOGIN_TEST_SUPPORT_H_
