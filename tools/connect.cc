#include "connect.h"

#include <fcntl.h>
#include <pwd.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "call_thread.h"
#include "common/gateway_status.h"
#include "login/gateway_start_report.h"
#include "login/profile.h"
#include "login/server_choice.h"
#include "module_calls.h"
#include "platform/settings_file.h"

namespace dozod_sql {
namespace {

// The entries of the profile's Login group that the login dialog saves
// when it closes, at Cancel too: the texts its boxes last held (never a
// password, which the profile never holds).
constexpr const char* kDialogEntries[] = {"Username", "Group", "Role",
                                          "Servername"};

// The values of kDialogEntries in the profile file, in that order; a
// missing entry reads as the empty text, as the dialog reads it.
std::vector<std::string> DialogEntriesIn(const std::string& profile) {
  lm::SettingsFile file = lm::SettingsFile::Read(profile);
  std::vector<std::string> values;
  for (const char* entry : kDialogEntries)
    values.push_back(file.Value("Login", entry).value_or(""));
  return values;
}

// "Username=bob, Group=" for the entries whose value differs between
// before and after (both from DialogEntriesIn); empty when none does.
std::string ChangedDialogEntries(const std::vector<std::string>& before,
                                 const std::vector<std::string>& after) {
  std::string changed;
  for (size_t i = 0; i < after.size(); ++i) {
    if (before[i] == after[i]) continue;
    if (!changed.empty()) changed += ", ";
    changed += std::string(kDialogEntries[i]) + "=" + after[i];
  }
  return changed;
}

}  // namespace

std::string DefaultModulePath() {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "LoginDialog.so";
  std::string dir(self, static_cast<size_t>(length));
  dir.erase(dir.rfind('/') + 1);
  std::string beside = dir + "LoginDialog.so";
  if (::access(beside.c_str(), F_OK) == 0) return beside;
  std::string installed = dir + "../" LM_INSTALLED_MODULE;
  if (::access(installed.c_str(), F_OK) == 0) return installed;
  return beside;
}

bool LoadModule(const std::string& path, login_dialog::Module* module) {
  login_dialog::LoadError error;
  if (login_dialog::Load(path, module, &error)) return true;
  if (error.function.empty()) {
    std::cerr << "dozod-sql: cannot load " << path << ": " << error.reason
              << "\n";
  } else {
    std::cerr << "dozod-sql: " << error.function
              << " not found: " << error.reason << "\n";
  }
  return false;
}

std::string DefaultUser(const std::string& profile) {
  std::string saved =
      lm::SettingsFile::Read(profile).Value("Login", "Username").value_or("");
  if (!saved.empty()) return saved;
  if (const passwd* entry = ::getpwuid(::getuid())) return entry->pw_name;
  return "";
}

bool DialogCanAppear() {
  const char* wayland = ::getenv("WAYLAND_DISPLAY");
  const char* x11 = ::getenv("DISPLAY");
  if ((wayland != nullptr && *wayland != '\0') ||
      (x11 != nullptr && *x11 != '\0'))
    return true;
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string AskPassword() {
  FILE* tty = fopen("/dev/tty", "r+");
  if (tty == nullptr) return "";
  fputs("Password: ", tty);
  fflush(tty);
  termios saved{};
  bool restore = tcgetattr(fileno(tty), &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
  }
  char line[1024];
  std::string password;
  if (fgets(line, sizeof line, tty) != nullptr) {
    password = line;
    while (!password.empty() &&
           (password.back() == '\n' || password.back() == '\r'))
      password.pop_back();
  }
  if (restore) tcsetattr(fileno(tty), TCSAFLUSH, &saved);
  fputs("\n", tty);
  fclose(tty);
  return password;
}

Connector::Connector(const login_dialog::Module& module, const Options& options)
    : module_(module),
      options_(options),
      profile_(lm::ProfileFilePathOf(options.module_path)) {}

int Connector::Connect(Connection* connection) {
  const bool dialog = options_.dialog || options_.login_only;
  ConnectionRequest request{};
  std::string user = options_.user, password = options_.password,
              group = options_.group, role = options_.role;
  request.user = user.data();
  request.password = password.data();
  request.group = group.data();
  request.role = role.data();
  request.gateway_ior = nullptr;
  request.prompt = dialog ? 1 : 0;
  auto result = std::make_unique<ConnectionResult>();
  std::memset(result.get(), 0, sizeof *result);
  // Cancel keeps what the boxes held: the profile before the connect tells
  // what the dialog changed.
  std::vector<std::string> entries_before;
  if (options_.login_only) entries_before = DialogEntriesIn(profile_);
  if (!dialog && !options_.servers.empty()) {
    const lm::ServerChoice choice =
        lm::ChooseLiveServer(lm::SplitServerNames(options_.servers));
    if (choice.reference.empty()) {
      std::cerr << "dozod-sql: cannot connect to any of the servers "
                << options_.servers << ": " << choice.failure << "\n";
      return kConnectionBad;
    }
    const lm::Status saved =
        lm::SaveChosenReference(profile_, choice.reference);
    if (!saved.ok()) {
      std::cerr << "dozod-sql: the server " << choice.name
                << " answers, but its reference could not be saved for the "
                   "connect: "
                << saved.message() << "\n";
      return kConnectionBad;
    }
  }
  // A gateway's start that failed after this moment is this connect's.
  const int64_t connect_start = lm::GatewayStatusNow();
  int32_t connected;
  {
    // A silent connect's boxes never wait on the terminal: they are lines
    // on standard error, left there (a gateway that the connect starts
    // inherits standard error). The dialog's keep the terminal.
    const ModuleCall call(nullptr, !dialog);
    connected = CallModule([this, &result, &request] {
      return module_.connect(result.get(), &request);
    });
  }
  if (connected == ORVA_NO_DATA && options_.login_only) {
    std::string saved =
        ChangedDialogEntries(entries_before, DialogEntriesIn(profile_));
    if (saved.empty()) {
      std::cerr << "dozod-sql: no login: the dialog was cancelled or could not "
                   "be shown; nothing was saved\n";
    } else {
      std::cerr << "dozod-sql: no login: the dialog was cancelled; it saved "
                   "what its boxes held in "
                << profile_ << ": " << saved << "\n";
    }
    return kConnectionBad;
  }
  if (connected == ORVA_NO_DATA && !dialog &&
      lm::SettingsFile::Read(profile_)
          .Value("Login", "LastIOR")
          .value_or("")
          .empty()) {
    std::cerr << "dozod-sql: no saved login: no gateway reference in "
              << profile_
              << "; run dozod-sql --login once to log in through the dialog\n";
    return kConnectionBad;
  }
  if (connected != ORVA_SUCCESS) {
    std::cerr << "dozod-sql: connect failed (" << connected << ")";
    // -1 is the module's end when no gateway answered, among others: the
    // site's reason, when it has one for this connect, says why.
    if (connected == ORVA_ERROR) {
      if (std::optional<std::string> why =
              lm::GatewayStartReport(connect_start)) {
        std::cerr << "; why no gateway answered: " << *why;
      }
    }
    std::cerr << "\n";
    return kConnectionBad;
  }
  if (result->native_error_code != 0 || result->error[0] != '\0') {
    std::cerr << "dozod-sql: connect refused: native_error_code "
              << result->native_error_code << ": " << result->error << "\n";
    const ModuleCall call(nullptr);
    const int32_t port_number = result->port_number;
    CallModule(
        [this, port_number] { return module_.disconnect(0, port_number); });
    return kConnectionBad;
  }
  connection->port_number = result->port_number;
  connection->server_id = result->server_id;
  connection->information = result->information;
  return kOk;
}

bool Connector::Disconnect(const Connection& connection) {
  const ModuleCall call(nullptr);
  const int32_t port_number = connection.port_number;
  return CallModule([this, port_number] {
           return module_.disconnect(0, port_number);
         }) == ORVA_SUCCESS;
}

}  // namespace dozod_sql
