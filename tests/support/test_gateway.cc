// Starting, scripting, reading and stopping the test gateway process.
#include "tests/support/test_gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "tests/support/child_process.h"
#include "tests/support/wait_for.h"

#ifndef LM_TEST_GATEWAY_PATH
#error "LM_TEST_GATEWAY_PATH must name the test_gateway executable"
#endif

namespace lm::test {
namespace {

bool FileExists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// Single quotes for /bin/sh: nothing inside is interpreted.
std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

// True while pid exists and has not ended (a zombie has ended).
bool IsAlive(pid_t pid) {
  char state = StateLetterIn("/proc/" + std::to_string(pid) + "/stat");
  return state != '\0' && state != 'Z' && state != 'X';
}

// True when pid is a live (not zombie) process whose command line names
// folder: a gateway of ours, not a process that reused the id.
bool IsOurGateway(pid_t pid, const std::string& folder) {
  if (!IsAlive(pid)) return false;
  std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  return cmdline.find(folder) != std::string::npos;
}

}  // namespace

namespace {

// Binds port on 127.0.0.1 (0: any port) if nothing holds it now, and keeps
// it bound for the rest of this process; *bound gets the port. The bind is
// made without SO_REUSEADDR, as every pick of the tests checks a port, so
// it fails on a port that anything holds, a reservation of a test running
// beside included. SO_REUSEADDR is set only after it: the reservation never
// listens, and a server that binds with the option (omniORB does, and so
// does the gateway's own check of its port) listens beside it, while the
// picks of other tests keep failing on the port until this process ends.
bool Reserve(int port, int* bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof(address);
  const int on = 1;
  const bool ok =
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
  if (!ok) {
    close(fd);
    return false;
  }
  *bound = ntohs(address.sin_port);
  return true;  // fd stays open: the port's reservation
}

}  // namespace

int PickFreePort() {
  // Ports 20000 to 32767 lie below the kernel's default ephemeral range;
  // a random start keeps tests that run at once apart.
  std::random_device random;
  constexpr int kFirst = 20000, kCount = 12768;
  const int start = static_cast<int>(random() % kCount);
  int bound = 0;
  for (int i = 0; i < 256; ++i) {
    if (Reserve(kFirst + (start + i * 7919) % kCount, &bound)) return bound;
  }
  if (Reserve(0, &bound)) return bound;
  throw std::runtime_error("cannot find a free port");
}

TestGateway::TestGateway(std::string key)
    : key_(std::move(key)), port_(PickFreePort()) {
  WriteScript();
}

TestGateway::~TestGateway() { Kill(); }

std::vector<std::string> TestGateway::Arguments(int delay_ms) const {
  return {LM_TEST_GATEWAY_PATH,
          "--dir",
          dir_.path(),
          "--port",
          std::to_string(port_),
          "--key",
          key_,
          "--delay",
          std::to_string(delay_ms),
          "--watch",
          std::to_string(getpid())};
}

void TestGateway::Launch(int delay_ms) {
  ReapChild();
  if (child_) throw std::runtime_error("test gateway already started");
  std::error_code ignored;
  std::filesystem::remove(dir_.File("ready"), ignored);
  std::filesystem::remove(dir_.File("exit"), ignored);
  // Its messages go to the test's log; --watch ends it should the test
  // process end without killing it.
  ProcessOptions options;
  options.inherit_output = true;
  options.own_process_group = true;
  child_ = std::make_unique<ChildProcess>(Arguments(delay_ms), options);
  child_status_ = -1;
}

void TestGateway::Start() {
  // A port picked free may be taken by the time the gateway binds it (by
  // another test, or as the local end of some connection): then the gateway
  // ends with its start failure and another port is tried.
  constexpr int kStartFailed = 2;
  for (int attempt = 0;; ++attempt) {
    Launch(0);
    if (WaitUntilReady()) return;
    int status = child_status_;
    Kill();
    if (status == kStartFailed && attempt < 3) {
      port_ = PickFreePort();
      continue;
    }
    throw std::runtime_error("test gateway did not come up on port " +
                             std::to_string(port_) + " (exit status " +
                             std::to_string(status) + ")");
  }
}

void TestGateway::StartAfter(int ms) { Launch(ms); }

bool TestGateway::WaitUntilReady(int timeout_ms) {
  bool ended = false;  // the gateway ended before it was ready
  return WaitFor(
             [&] {
               if (FileExists(dir_.File("ready"))) return true;
               ReapChild();
               ended = child_status_ >= 0 && !child_;
               return ended;
             },
             std::chrono::milliseconds(timeout_ms)) &&
         !ended;
}

std::string TestGateway::WriteStartScript(const std::string& folder,
                                          int delay_ms) const {
  std::string script = "#!/bin/sh\n# Starts the test gateway.\nexec";
  for (const std::string& a : Arguments(delay_ms))
    script += " " + ShellQuote(a);
  script += "\n";
  std::string path = folder + "/runserver.bat";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot write " + path);
  std::fwrite(script.data(), 1, script.size(), out);
  std::fclose(out);
  return path;
}

std::string TestGateway::reference() const {
  return "corbaloc:iiop:127.0.0.1:" + std::to_string(port_) + "/" + key_;
}

void TestGateway::ReplyWith(std::string_view service, std::string_view method,
                            std::string_view bytes) {
  rules_[{std::string(service), std::string(method)}] =
      "reply " + PercentEncode(service) + " " + PercentEncode(method) + " " +
      PercentEncode(bytes);
  WriteScript();
}

void TestGateway::RaiseOn(std::string_view service, std::string_view method,
                          std::string_view exception, unsigned long minor) {
  rules_[{std::string(service), std::string(method)}] =
      "raise " + PercentEncode(service) + " " + PercentEncode(method) + " " +
      std::string(exception) + " " + std::to_string(minor);
  WriteScript();
}

void TestGateway::DieOn(std::string_view service, std::string_view method) {
  rules_[{std::string(service), std::string(method)}] =
      "die " + PercentEncode(service) + " " + PercentEncode(method);
  WriteScript();
}

void TestGateway::ReplyLargerThan(std::string_view service,
                                  std::string_view method, size_t size) {
  rules_[{std::string(service), std::string(method)}] =
      "big " + PercentEncode(service) + " " + PercentEncode(method) + " " +
      std::to_string(size + 1);
  WriteScript();
}

void TestGateway::ReplyDefault(std::string_view service,
                               std::string_view method) {
  rules_.erase({std::string(service), std::string(method)});
  WriteScript();
}

void TestGateway::DenyInterface(bool deny) {
  deny_interface_ = deny;
  WriteScript();
}

void TestGateway::ShutdownExits() {
  shutdown_line_.clear();
  WriteScript();
}

void TestGateway::ShutdownStays() {
  shutdown_line_ = "shutdown stay";
  WriteScript();
}

void TestGateway::ShutdownDies() {
  shutdown_line_ = "shutdown die";
  WriteScript();
}

void TestGateway::ShutdownRaises(std::string_view exception) {
  shutdown_line_ = "shutdown raise " + std::string(exception);
  WriteScript();
}

void TestGateway::WriteScript() const {
  std::string text = "# Written by the test.\n";
  for (const auto& rule : rules_) text += rule.second + "\n";
  if (deny_interface_) text += "deny_interface\n";
  if (!shutdown_line_.empty()) text += shutdown_line_ + "\n";
  // A rename, so that the gateway reads the old script or the new one.
  dir_.Write("script.tmp", text);
  std::filesystem::rename(dir_.File("script.tmp"), dir_.File("script"));
}

std::vector<GatewayCall> TestGateway::Calls() const {
  std::vector<GatewayCall> calls;
  std::string log = ReadFile(dir_.File("calls"));
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) break;  // a record still being written
    std::vector<std::string> f =
        SplitFields(std::string_view(log).substr(start, end - start));
    start = end + 1;
    GatewayCall call;
    call.op = f[0];
    if (call.op == "invokeMethod" && f.size() >= 4) {
      call.service = PercentDecode(f[1]);
      call.method = PercentDecode(f[2]);
      call.bytes = PercentDecode(f[3]);
    } else if (f.size() >= 2) {
      call.bytes = PercentDecode(f[1]);
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

std::vector<GatewayCall> TestGateway::Invocations() const {
  std::vector<GatewayCall> invocations;
  for (GatewayCall& call : Calls()) {
    if (call.op == "invokeMethod") invocations.push_back(std::move(call));
  }
  return invocations;
}

int TestGateway::ShutdownCalls() const {
  int count = 0;
  for (const GatewayCall& call : Calls()) count += call.op == "shutdown";
  return count;
}

std::vector<std::string> TestGateway::IsACalls() const {
  std::vector<std::string> ids;
  for (const GatewayCall& call : Calls()) {
    if (call.op == "_is_a") ids.push_back(call.bytes);
  }
  return ids;
}

void TestGateway::ClearCalls() {
  std::error_code ignored;
  std::filesystem::remove(dir_.File("calls"), ignored);
}

bool TestGateway::Suspend() const { return child_ && child_->Stop(); }

void TestGateway::Resume() const {
  if (child_) child_->Continue();
}

std::vector<pid_t> TestGateway::LivePids() const {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(dir_.File("pids"), error)) {
    pid_t pid = static_cast<pid_t>(std::atol(entry.path().filename().c_str()));
    if (pid > 0 && IsOurGateway(pid, dir_.path())) pids.push_back(pid);
  }
  return pids;
}

void TestGateway::ReapChild() {
  if (!child_ || !child_->Reap()) return;
  child_status_ =
      child_->signal() != 0 ? 128 + child_->signal() : child_->exit_code();
  child_.reset();
}

void TestGateway::Kill() {
  if (child_) {
    child_->Kill();
    ReapChild();
  }
  // Gateways that the start script started belong to a session of their
  // own; each is killed by its id, after checking it is ours.
  const std::vector<pid_t> killed = LivePids();
  for (pid_t pid : killed) {
    if (getpgid(pid) == pid) kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
  // A process that is ending has given up its command line already, so it
  // is waited for by its id until it has ended.
  auto alive = [&killed] {
    for (pid_t pid : killed) {
      if (IsAlive(pid)) return true;
    }
    return false;
  };
  WaitFor([&alive] { return !alive(); }, std::chrono::seconds(10));
  std::error_code ignored;
  std::filesystem::remove(dir_.File("ready"), ignored);
}

bool TestGateway::IsRunning() const {
  // A child that ended but is not reaped yet counts as gone.
  if (child_) return !child_->HasEnded();
  return !LivePids().empty();
}

bool TestGateway::WaitForExit(int timeout_ms, int* exit_code) {
  const bool own = child_ != nullptr;
  if (!WaitFor([this] { return !IsRunning(); },
               std::chrono::milliseconds(timeout_ms))) {
    return false;
  }
  if (own) {
    ReapChild();  // it has ended: the reaping waits for nothing
    if (exit_code) *exit_code = child_status_;
  } else if (exit_code) {
    *exit_code = FileExists(dir_.File("exit")) ? 0 : -1;
  }
  return true;
}

}  // namespace lm::test
