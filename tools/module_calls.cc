#include "module_calls.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace dozod_sql {
namespace {

pid_t g_keeper = -1;  // the helper, leader of its own process group
int g_terminal = -1;  // the controlling terminal, while the helper runs
int g_capture = -1;   // the memory file standard error goes to in a call

constexpr std::string_view kModulePrefix = "LoginDialog: ";

// In the helper: Ctrl-C and Ctrl-\ of the terminal go on to dozod-sql.
void PassOn(int signal_number) { ::kill(::getppid(), signal_number); }

[[noreturn]] void KeeperMain() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  struct sigaction action {};
  action.sa_handler = &PassOn;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGQUIT, &action, nullptr);
  ::signal(SIGTSTP, SIG_IGN);
  ::signal(SIGTTIN, SIG_IGN);
  ::signal(SIGTTOU, SIG_IGN);
  for (;;) ::pause();
}

// Gives the terminal's foreground to group; from the background too
// (SIGTTOU blocked on this thread while it does).
void SetForeground(pid_t group) {
  sigset_t block, saved;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &block, &saved);
  ::tcsetpgrp(g_terminal, group);
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

void StartTerminalKeeper() {
  if (g_keeper > 0) return;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 != nullptr && *x11 != '\0') ||
      (wayland != nullptr && *wayland != '\0'))
    return;
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  if (::tcgetpgrp(fd) != ::getpgrp()) {
    ::close(fd);
    return;
  }
  pid_t child = ::fork();
  if (child < 0) {
    ::close(fd);
    return;
  }
  if (child == 0) {
    ::setpgid(0, 0);
    KeeperMain();
  }
  ::setpgid(child, child);
  g_keeper = child;
  g_terminal = fd;
}

void StopTerminalKeeper() {
  if (g_keeper <= 0) return;
  SetForeground(::getpgrp());
  ::kill(g_keeper, SIGKILL);
  ::waitpid(g_keeper, nullptr, 0);
  ::close(g_terminal);
  g_keeper = -1;
  g_terminal = -1;
}

ModuleCall::ModuleCall(std::string* messages, bool keep_terminal)
    : messages_(messages), active_(keep_terminal) {
  if (!active_) return;
  if (g_keeper > 0) SetForeground(g_keeper);
  if (messages_ == nullptr) return;
  if (g_capture < 0)
    g_capture = ::memfd_create("dozod-sql-stderr", MFD_CLOEXEC);
  ::fflush(stderr);
  saved_stderr_ =
      g_capture >= 0 ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
  if (saved_stderr_ >= 0) ::dup2(g_capture, STDERR_FILENO);
}

ModuleCall::~ModuleCall() {
  if (!active_) return;
  if (g_keeper > 0) SetForeground(::getpgrp());
  if (saved_stderr_ < 0) return;
  ::dup2(saved_stderr_, STDERR_FILENO);
  ::close(saved_stderr_);
  std::string written;
  char buffer[4096];
  ::lseek(g_capture, 0, SEEK_SET);
  for (;;) {
    ssize_t got = ::read(g_capture, buffer, sizeof buffer);
    if (got <= 0) break;
    written.append(buffer, static_cast<size_t>(got));
  }
  ::ftruncate(g_capture, 0);
  ::lseek(g_capture, 0, SEEK_SET);
  std::string other;
  size_t at = 0;
  while (at < written.size()) {
    size_t end = written.find('\n', at);
    if (end == std::string::npos) end = written.size();
    std::string_view line(written.data() + at, end - at);
    if (line.substr(0, kModulePrefix.size()) == kModulePrefix) {
      if (!messages_->empty()) messages_->append("; ");
      messages_->append(line.substr(kModulePrefix.size()));
    } else {
      other.append(line).append("\n");
    }
    at = end + 1;
  }
  WriteAll(STDERR_FILENO, other);
}

}  // namespace dozod_sql
