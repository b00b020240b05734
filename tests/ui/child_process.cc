// fork() and exec() of the prompt helper, with and without a terminal.
#include "tests/ui/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

// Starts a program under test as a child process, either with no terminal or on a pseudo-terminal
// of its own, and gathers what it prints and how it ends. RunWithoutTerminal does the whole run in
// one call and returns the outcome. PtyChild is a dialogue: Expect and Send alternate over the
// master side, with unread output kept in pending_, and WaitSucceeded drains the rest and reaps
// the child. Every wait for output is bounded by kGuard.
extern char** environ;

namespace lm::test {
namespace {

// Only a guard against a hanging child; no test relies on its length.
constexpr auto kGuard = std::chrono::seconds(60);

// The pointers lead into the strings themselves, so texts must outlive the result and stay
// unchanged. The closing nullptr is the end mark execve needs.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Runs in the forked child and never returns: when execve fails, the child exits with 127, which
// the parent sees as an ordinary exit code.
[[noreturn]] void Exec(const std::string& program,
                       std::vector<std::string> args,
                       std::vector<std::string> environment) {
  args.insert(args.begin(), program);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(environment);
  ::execve(program.c_str(), argv.data(), envp.data());
  ::_exit(127);
}

int MillisecondsLeft(std::chrono::steady_clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      end - std::chrono::steady_clock::now());
  // Clamped at 0, because poll takes a negative timeout as waiting without end.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

void Decode(int status, ChildOutcome* outcome) {
  if (WIFEXITED(status)) {
    outcome->exited = true;
    outcome->exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome->signal = WTERMSIG(status);
  }
}

}  // namespace

std::vector<std::string> ChildEnvironment(const EnvChanges& changes) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool changed = false;
    for (const auto& change : changes) {
      // The "=" belongs to the prefix, so a change of DISPLAY leaves a variable such as DISPLAY_2
      // alone.
      std::string prefix = std::string(change.first) + "=";
      if (text.substr(0, prefix.size()) == prefix) changed = true;
    }
    if (!changed) environment.emplace_back(text);
  }
  // Each changed variable was dropped above, so it is added once with its new value; a nullptr
  // value leaves it unset.
  for (const auto& change : changes) {
    if (change.second != nullptr) {
      environment.push_back(std::string(change.first) + "=" + change.second);
    }
  }
  return environment;
}

ChildOutcome RunWithoutTerminal(const std::string& program,
                                const std::vector<std::string>& args,
                                const std::vector<std::string>& environment) {
  ChildOutcome outcome;
  int pipe_fds[2];
  // Both pipe ends close on exec; the copy that dup2 makes as standard error does not inherit the
  // flag and stays open in the program.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return outcome;
  pid_t pid = ::fork();
  // The new session has no controlling terminal, so the program cannot reach the tester's terminal
  // through /dev/tty either.
  if (pid == 0) {
    ::setsid();
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    Exec(program, args, environment);
  }
  ::close(pipe_fds[1]);
  auto end = std::chrono::steady_clock::now() + kGuard;
  bool guard_passed = false;
  for (;;) {
    struct pollfd poll_fd = {pipe_fds[0], POLLIN, 0};
    int ready = ::poll(&poll_fd, 1, MillisecondsLeft(end));
    if (ready == 0) {
      guard_passed = true;
      break;
    }
    if (ready < 0 && errno == EINTR) continue;
    char buffer[4096];
    ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // End of file comes once every write end is closed, which is why the parent closed its own
    // before this loop.
    if (got <= 0) break;
    outcome.standard_error.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipe_fds[0]);
  // Killing first keeps the waitpid below from hanging on a child that outlived the guard.
  if (guard_passed) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // After a guard kill the outcome keeps its defaults, so our own SIGKILL is not reported as the
  // way the child ended.
  if (!guard_passed) Decode(status, &outcome);
  return outcome;
}

PtyChild::PtyChild(const std::string& program,
                   const std::vector<std::string>& args,
                   const std::vector<std::string>& environment) {
  pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid_ == 0) Exec(program, args, environment);
  if (pid_ < 0) ADD_FAILURE() << "forkpty: " << std::strerror(errno);
}

PtyChild::~PtyChild() {
  if (pid_ > 0) {
    int status;
    // WNOHANG returns 0 while the child still runs; one that has already ended is reaped by this
    // very call.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (master_ >= 0) ::close(master_);
}

std::string PtyChild::Expect(std::string_view text) {
  auto end = std::chrono::steady_clock::now() + kGuard;
  for (;;) {
    size_t found = pending_.find(text);
    if (found != std::string::npos) {
      // Output after the match stays for the next call: with "User: Password: " pending,
      // Expect("User: ") returns "User: " and leaves "Password: ".
      std::string consumed = pending_.substr(0, found + text.size());
      pending_.erase(0, found + text.size());
      return consumed;
    }
    struct pollfd poll_fd = {master_, POLLIN, 0};
    int ready = ::poll(&poll_fd, 1, MillisecondsLeft(end));
    if (ready < 0 && errno == EINTR) continue;
    char buffer[4096];
    // A timeout counts as 0 bytes and so shares the failure path with a closed terminal.
    ssize_t got = ready > 0 ? ::read(master_, buffer, sizeof buffer) : 0;
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ADD_FAILURE() << "the terminal never showed \"" << text
                    << "\"; it showed \"" << pending_ << "\"";
      return std::string();
    }
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

void PtyChild::Send(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(master_, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    // A write may take only part of the text; the loop sends the remainder.
    text.remove_prefix(static_cast<size_t>(written));
  }
}

void PtyChild::SendEndOfInput() {
  struct termios settings;
  char eof = 4;  // Ctrl-D, the usual VEOF
  // Asks the terminal for its end-of-input character, since the child may have set another than
  // Ctrl-D.
  if (::tcgetattr(master_, &settings) == 0) eof = settings.c_cc[VEOF];
  Send(std::string_view(&eof, 1));
}

bool PtyChild::WaitSucceeded() {
  // Drain what the child still writes, so that it never blocks on a full
  // terminal, until it closes its side.
  auto end = std::chrono::steady_clock::now() + kGuard;
  for (;;) {
    struct pollfd poll_fd = {master_, POLLIN, 0};
    int ready = ::poll(&poll_fd, 1, MillisecondsLeft(end));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      ADD_FAILURE() << "the child did not end";
      ::kill(pid_, SIGKILL);
      break;
    }
    if (ready < 0) break;
    char buffer[4096];
    ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the child's side is closed
    pending_.append(buffer, static_cast<size_t>(got));
  }
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) return false;
  // The child is reaped; clearing pid_ keeps the destructor from signalling a process that has
  // since been given the same number.
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads NAME=value lines, split at the first "=": "a=b=c" gives a the value "b=c". Lines without
// "=" are skipped, a repeated name keeps its last value, and a file that cannot be opened gives an
// empty map.
std::map<std::string, std::string> ReadResult(const std::string& path) {
  std::map<std::string, std::string> result;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t equals = line.find('=');
    if (equals != std::string::npos) {
      result[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return result;
}

}  // namespace lm::test
