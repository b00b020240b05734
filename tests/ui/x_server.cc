// Xvfb on a display number claimed through its lock file.
#include "tests/ui/x_server.h"

#include <signal.h>
#include <unistd.h>

#include <random>

namespace lm::test {
namespace {

constexpr char kXvfb[] = "/usr/bin/Xvfb";

// Numbers far above the ones desktops and other tests use (":0", ":93").
constexpr int kFirstNumber = 1000;
constexpr int kLastNumber = 30000;
constexpr int kAttempts = 40;

// Ends the server with SIGTERM, so that it removes its lock and socket
// files, and waits for its end.
void Stop(ChildProcess* server) {
  ::kill(server->pid(), SIGTERM);
  server->Wait(60000, 0);
}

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
  const std::string display = ":" + std::to_string(number);
  // -noreset: without it the server resets whenever its last client
  // leaves, and refuses connections while it does; the view's check of
  // the display is such a client, and the window's connection would then
  // fail now and then. -displayfd 1: the number comes on standard output.
  ProcessOptions options;
  options.discard_error = true;
  auto server = std::make_unique<ChildProcess>(
      std::vector<std::string>{kXvfb, display, "-displayfd", "1", "-noreset",
                               "-nolisten", "tcp", "-screen", "0",
                               "800x600x24"},
      options);
  // Xvfb writes its display number once it accepts connections, and ends
  // at once when the number is taken.
  std::string written;
  if (!server->ReadLine(&written, 60000) || written != std::to_string(number)) {
    Stop(server.get());
    return false;
  }
  server_ = std::move(server);
  display_ = display;
  return true;
}

XServer::~XServer() {
  if (server_) Stop(server_.get());
}

}  // namespace lm::test
