// The test site, the profile reader and the scripted view.
#include "tests/login/login_test_support.h"

#include <cctype>
#include <sstream>

#include "login/profile.h"
#include "platform/message_box.h"

namespace lm::test {
namespace {

// std::tolower is undefined for negative values, which a plain char can hold, hence the cast to
// unsigned char.
std::string Lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

}  // namespace

std::vector<Server> TwoServers() {
  return {{"alpha", "Production", "Gateway", "2809"},
          {"beta", "Test", "Gw2", "2810"}};
}

// dir_ is declared ahead of the two ScopedEnv members, so its path exists when they are built and
// it outlives them; keep that member order.
LoginSite::LoginSite()
    : config_home_("XDG_CONFIG_HOME", (dir_.path() + "/home").c_str()),
      config_dirs_("XDG_CONFIG_DIRS", (dir_.path() + "/etc").c_str()) {}

void LoginSite::SetServerFile(std::string_view text) {
  dir_.Write("etc/Norbeck/DoZod-ODBC.conf",
             "[UserInfo]\nDestinationPath=" + dir_.path() + "/site\n");
  dir_.Write("site/odbc.cfg", text);
}

void LoginSite::SetServers(const std::vector<Server>& servers) {
  std::ostringstream file;
  file << "# servers of this site\n";
  file << "iiopServerCount=" << servers.size() << "\n";
  for (size_t i = 0; i < servers.size(); ++i) {
    // The file numbers servers from 1, so index 0 becomes IIOP_SERVER_1.
    std::string key = "IIOP_SERVER_" + std::to_string(i + 1);
    file << key << "_HOST=" << servers[i].host << "\n";
    file << key << "_NAME=" << servers[i].name << "\n";
    file << key << "_MARKER=" << servers[i].marker << "\n";
    // PORT goes last because the reader closes a server's entry at its PORT line; a field written
    // after it would miss that entry.
    file << key << "_PORT=" << servers[i].port << "\n";
  }
  SetServerFile(file.str());
}

void LoginSite::UseProfileOf(std::string_view application) {
  application_ = std::string(application);
}

void LoginSite::Save(std::string_view entry, std::string_view value) {
  if (application_.empty()) {
    WriteProfileString("Login", entry, value);
    return;
  }
  std::string text = ProfileText();
  // The new line is appended at the end of the file, so it belongs to Login only while that is the
  // last section.
  if (text.empty()) text = "[Login]\n";
  text.append(entry).append("=").append(value).append("\n");
  dir_.Write("home/Norbeck/" + application_ + ".conf", text);
}

std::string LoginSite::ProfilePath() const {
  if (application_.empty()) return ProfileFilePath();
  return dir_.path() + "/home/Norbeck/" + application_ + ".conf";
}

std::string LoginSite::ProfileText() const { return ReadFile(ProfilePath()); }

std::map<std::string, std::string> LoginSite::ProfileEntries() const {
  std::map<std::string, std::string> entries;
  std::istringstream lines(ProfileText());
  std::string line;
  bool in_login = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.front() == '[') {
      in_login = Lower(line) == "[login]";
      continue;
    }
    size_t equals = line.find('=');
    if (!in_login || equals == std::string::npos) continue;
    // emplace keeps the first of two entries whose names differ only in case. The value is the raw
    // text after the first =, with any escapes left in.
    entries.emplace(Lower(line.substr(0, equals)), line.substr(equals + 1));
  }
  return entries;
}

int ScriptedView::RunModal(const DialogTemplate& dialog,
                           DialogHandler& handler) {
  Open(dialog, handler);
  opened_ = true;
  try {
    init_result_ = handler.OnInitDialog();
    // A handler may end the dialog during OnInitDialog; the script is then skipped and that end
    // code is returned.
    if (!ended() && script_) script_(*this);
  } catch (...) {
    Close();
    throw;
  }
  Close();
  if (!ended()) {
    unfinished_ = true;
    EndDialog(IDCANCEL);
  }
  return end_code();
}

void ScriptedView::ShowMessage(std::string_view text) { lm::ShowMessage(text); }

// SetDialogViewFactory hands back the factory it replaces, which the destructor reinstates, so
// nested instances must go in reverse order of their making.
ScriptedViews::ScriptedViews(ScriptedView::Script script)
    : script_(std::move(script)), before_(SetDialogViewFactory(this)) {}

ScriptedViews::~ScriptedViews() { SetDialogViewFactory(before_); }

std::unique_ptr<DialogView> ScriptedViews::CreateDialogView() {
  ++created_;
  return std::make_unique<ScriptedView>(script_);
}

}  // namespace lm::test
