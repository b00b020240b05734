// Xvfb on a display number claimed through its lock file.
#include "tests/ui/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

namespace lm::test {
namespace {

constexpr char kXvfb[] = "/usr/bin/Xvfb";

// Numbers far above the ones desktops and other tests use (":0", ":93").
constexpr int kFirstNumber = 1000;
constexpr int kLastNumber = 30000;
constexpr int kAttempts = 40;

}  // namespace

XServer::XServer() {
  if (::access(kXvfb, X_OK) != 0) {
    failure_ = std::string(kXvfb) + " is missing (Debian package xvfb)";
    return;
  }
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int> number(kFirstNumber, kLastNumber);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (StartOn(number(pick))) return;
  }
  failure_ = "Xvfb did not start on any of " + std::to_string(kAttempts) +
             " display numbers";
}

bool XServer::StartOn(int number) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const std::string display = ":" + std::to_string(number);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (pid == 0) {
    ::dup2(fds[1], 3);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    // -noreset: without it the server resets whenever its last client
    // leaves, and refuses connections while it does; the view's check of
    // the display is such a client, and the window's connection would then
    // fail now and then.
    ::execl(kXvfb, kXvfb, display.c_str(), "-displayfd", "3", "-noreset",
            "-nolisten", "tcp", "-screen", "0", "800x600x24",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // Xvfb writes its display number once it accepts connections, and ends
  // at once when the number is taken.
  std::string written;
  struct pollfd ready = {fds[0], POLLIN, 0};
  char c;
  while (::poll(&ready, 1, 60000) > 0 && ::read(fds[0], &c, 1) == 1 &&
         c != '\n') {
    written.push_back(c);
  }
  ::close(fds[0]);
  if (written != std::to_string(number)) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return false;
  }
  pid_ = pid;
  display_ = display;
  return true;
}

XServer::~XServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace lm::test
