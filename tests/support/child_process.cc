// Starting and watching programs for the tests, with posix_spawn: pipes, or
// a pseudo-terminal that the program opens after setsid() (which glibc's
// posix_spawn does before the file actions), so that it becomes the
// program's controlling terminal.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "tests/support/wait_for.h"

// Starts a program with posix_spawn, feeds its standard input, gathers its output in two growing
// strings and records how it ended. Pump is the one reader of the descriptors, and the waiting and
// searching methods loop over it. ReadLine and Expect share the position out_read_ in out_, which
// is never cut, so out() still holds the text they have consumed. Reaped keeps the exit status,
// which the system hands over just once. RunProgram puts start, wait and collection together for
// callers that need no dialogue.
extern char** environ;

namespace lm::test {
namespace {

using Clock = std::chrono::steady_clock;

// Only a guard against a hanging program at a terminal; no test relies on
// its length.
constexpr int kTerminalGuardMs = 60000;

int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - Clock::now())
                        .count();
  // Clamped at 0 because poll takes a negative timeout as "wait without limit": a deadline 5 ms in
  // the past gives 0, not -5.
  return left < 0 ? 0 : static_cast<int>(left);
}

// The master side of a new pseudo-terminal, and the path of its other side.
int OpenTerminal(std::string* slave_path) {
  // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal, and
  // O_CLOEXEC keeps the master side out of started programs.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) throw std::runtime_error("posix_openpt");
  char name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, name, sizeof name) != 0) {
    close(master);
    throw std::runtime_error("cannot set up a pseudo-terminal");
  }
  *slave_path = name;
  return master;
}

void ClosePipe(int fds[2]) {
  // Entries of -1 are skipped, so this also fits pipes that were never created: if the second
  // pipe2 fails, just the first pair is closed.
  for (int k = 0; k < 2; ++k) {
    if (fds[k] >= 0) close(fds[k]);
    fds[k] = -1;
  }
}

}  // namespace

std::vector<std::string> ChildEnvironment(const EnvChanges& changes) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool changed = false;
    for (const auto& change : changes) {
      // The "=" belongs to the comparison: a change to PATH must not drop an entry such as
      // PATH_EXTRA=1.
      std::string prefix = std::string(change.first) + "=";
      if (text.substr(0, prefix.size()) == prefix) changed = true;
    }
    if (!changed) environment.emplace_back(text);
  }
  for (const auto& change : changes) {
    if (change.second != nullptr) {
      environment.push_back(std::string(change.first) + "=" + change.second);
    }
  }
  return environment;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::string& input)
    : ChildProcess(argv, [&] {
        ProcessOptions options;
        options.input = input;
        return options;
      }()) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const ProcessOptions& options) {
  // A program that ends before reading its input must not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, in_pipe[2] = {-1, -1};
  std::string terminal;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.pseudo_terminal) {
    out_fd_ = OpenTerminal(&terminal);
    in_fd_ = fcntl(out_fd_, F_DUPFD_CLOEXEC, 0);
    posix_spawn_file_actions_addopen(&actions, 0, terminal.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  } else {
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
        pipe2(in_pipe, O_CLOEXEC) != 0) {
      ClosePipe(out_pipe);
      ClosePipe(err_pipe);
      ClosePipe(in_pipe);
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attributes);
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    if (options.inherit_output) {
      // Standard output and error stay this process's.
    } else if (options.discard_error) {
      posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
      posix_spawn_file_actions_adddup2(
          &actions, options.error_into_output ? out_pipe[1] : err_pipe[1], 2);
    }
    if (options.new_session) {
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    } else if (options.own_process_group) {
      // Group 0: a group named by the program's own id.
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
    }
  }
  leads_group_ = options.pseudo_terminal || options.new_session ||
                 options.own_process_group;
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& e : options.environment)
    env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  const int rc =
      posix_spawn(&pid_, args[0], &actions, &attributes, args.data(),
                  options.environment.empty() ? environ : env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (!options.pseudo_terminal) {
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    // Standard error (and with inherit_output, output) has no pipe of its
    // own: that one ends at once.
    if (options.error_into_output || options.discard_error ||
        options.inherit_output) {
      close(err_fd_);
      err_fd_ = -1;
    }
    if (options.inherit_output) {
      close(out_fd_);
      out_fd_ = -1;
    }
  }
  if (rc != 0) {
    pid_ = -1;
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
    out_fd_ = err_fd_ = -1;
    CloseInput();
    throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
  }
  // Small inputs only (a password): they fit the pipe's buffer. The program
  // may have ended already; its exit tells.
  if (!options.input.empty()) WriteInput(options.input);
  if (!options.keep_input_open && !options.pseudo_terminal) CloseInput();
}

ChildProcess::~ChildProcess() {
  Kill();
  CloseInput();
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

bool ChildProcess::WriteInput(std::string_view text) {
  // write may take part of the text, so the rest is tried again. With SIGPIPE ignored, a program
  // that has gone shows up as an error and gives false; after CloseInput, any non-empty text gives
  // false too.
  while (!text.empty() && in_fd_ >= 0) {
    const ssize_t n = write(in_fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return text.empty();
}

void ChildProcess::CloseInput() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

bool ChildProcess::Reap() {
  if (!exited_) {
    int status;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    // ECHILD: something else of the test's process reaped it; how it ended
    // is unknown.
    if (done < 0 && errno == ECHILD) {
      exited_ = true;
      return true;
    }
    if (done != pid_) return false;
    exited_ = true;
    if (WIFEXITED(status)) {
      exit_code_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      signal_ = WTERMSIG(status);
    }
  }
  return true;
}

bool ChildProcess::HasEnded() const {
  if (exited_ || pid_ <= 0) return true;
  // WNOWAIT: the program stays a zombie for Reap.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info,
             WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;  // reaped elsewhere
  }
  return info.si_pid == pid_;
}

void ChildProcess::Kill() {
  if (exited_ || pid_ <= 0) return;
  // Until it is reaped the id is the program's, and so is its group's.
  if (leads_group_) kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  int status;
  pid_t done;
  while ((done = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  exited_ = true;
  if (done == pid_ && WIFEXITED(status)) {
    exit_code_ = WEXITSTATUS(status);
  } else if (done == pid_ && WIFSIGNALED(status)) {
    signal_ = WTERMSIG(status);
  }
}

bool ChildProcess::Stop() const {
  if (exited_ || pid_ <= 0 || kill(pid_, SIGSTOP) != 0) return false;
  // kill() returns before the stop has reached every thread, and a thread
  // still running could answer a request: wait until none is.
  const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  bool unreadable = false;  // the program's threads cannot be listed
  return WaitFor(
             [&] {
               std::error_code error;
               bool all_stopped = true;
               for (const auto& task :
                    std::filesystem::directory_iterator(tasks, error)) {
                 const char state = StateLetterIn(task.path() / "stat");
                 if (state != 'T' && state != 't') {
                   all_stopped = false;
                   break;
                 }
               }
               unreadable = static_cast<bool>(error);
               return unreadable || all_stopped;
             },
             std::chrono::seconds(20), std::chrono::milliseconds(1)) &&
         !unreadable;
}

void ChildProcess::Continue() const {
  if (!exited_ && pid_ > 0) kill(pid_, SIGCONT);
}

void ChildProcess::ReadAvailable() {
  for (;;) {
    // One Pump takes at most one buffer from each descriptor, so it is repeated until the combined
    // size stops growing.
    const size_t before = out_.size() + err_.size();
    Pump(0);
    if (out_.size() + err_.size() == before) return;
  }
}

void ChildProcess::Pump(int timeout_ms) {
  pollfd fds[2];
  int n = 0;
  if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  if (n == 0) return;
  // A time-out and an interrupted poll are treated alike, as nothing read; callers loop against
  // their own deadlines.
  if (poll(fds, n, timeout_ms) <= 0) return;
  for (int k = 0; k < n; ++k) {
    // A closed pipe can report POLLHUP without POLLIN. It has to lead to the read below, which
    // finds the end and closes the descriptor; otherwise poll would keep returning at once.
    if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[65536];
    const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
    // Decided before out_fd_ may be set to -1 below.
    const bool is_out = fds[k].fd == out_fd_;
    if (got > 0) {
      (is_out ? out_ : err_).append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      // The end of a pipe; at a pseudo-terminal, EIO once the program's
      // side is closed.
      close(fds[k].fd);
      (is_out ? out_fd_ : err_fd_) = -1;
    }
  }
}

bool ChildProcess::ReadLine(std::string* line, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const size_t newline = out_.find('\n', out_read_);
    if (newline != std::string::npos) {
      *line = out_.substr(out_read_, newline - out_read_);
      out_read_ = newline + 1;
      return true;
    }
    if (out_fd_ < 0 || Clock::now() >= deadline) return false;
    if (Reap()) {
      // What it wrote before it ended is in the pipe by now.
      ReadAvailable();
      if (out_.find('\n', out_read_) == std::string::npos) return false;
      continue;
    }
    Pump(std::min(MillisLeft(deadline), 100));
  }
}

std::string ChildProcess::Expect(std::string_view text) {
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(kTerminalGuardMs);
  for (;;) {
    const size_t found = out_.find(text, out_read_);
    if (found != std::string::npos) {
      // With "login: " unread, Expect("in:") finds 3, sets the end to 6 and returns "login:"; the
      // space stays for the next call.
      const size_t end = found + text.size();
      std::string consumed = out_.substr(out_read_, end - out_read_);
      out_read_ = end;
      return consumed;
    }
    const size_t before = out_.size();
    if (out_fd_ >= 0 && Clock::now() < deadline) {
      Pump(MillisLeft(deadline));
      // Tries again after new text or while the terminal is open; failure is reported once it has
      // closed with nothing new, or the deadline has passed.
      if (out_.size() != before || out_fd_ >= 0) continue;
    }
    ADD_FAILURE() << "the terminal never showed \"" << text
                  << "\"; it showed \"" << out_.substr(out_read_) << "\"";
    return std::string();
  }
}

void ChildProcess::SendEndOfInput() {
  struct termios settings;
  char eof = 4;  // Ctrl-D, the usual VEOF
  if (out_fd_ >= 0 && tcgetattr(out_fd_, &settings) == 0) {
    // Takes the character the terminal is set to at this moment, since a program may have changed
    // it; 4 remains if the settings cannot be read.
    eof = static_cast<char>(settings.c_cc[VEOF]);
  }
  Send(std::string_view(&eof, 1));
}

bool ChildProcess::WaitSucceeded() {
  // Wait drains what the program still writes, so that it never blocks on a
  // full terminal.
  if (!Wait(kTerminalGuardMs)) {
    ADD_FAILURE() << "the child did not end";
    return false;
  }
  return exited() && exit_code_ == 0;
}

bool ChildProcess::Wait(int timeout_ms, int drain_ms) {
  // The output is read as it comes, so that the program never blocks on a
  // full pipe or terminal.
  if (!WaitFor(
          [this] {
            ReadAvailable();
            return Reap();
          },
          std::chrono::milliseconds(timeout_ms))) {
    return false;
  }
  // The rest of the output, unless a program it started holds the pipes.
  ReadAvailable();
  const auto drain_end = Clock::now() + std::chrono::milliseconds(drain_ms);
  while ((out_fd_ >= 0 || err_fd_ >= 0) && Clock::now() < drain_end) {
    Pump(std::min(MillisLeft(drain_end), 100));
  }
  return true;
}

ProgramEnd RunProgram(const std::vector<std::string>& argv,
                      const ProcessOptions& options, int timeout_ms,
                      int drain_ms) {
  ChildProcess child(argv, options);
  ProgramEnd end;
  if (child.Wait(timeout_ms, drain_ms)) {
    end.exited = child.exited();
    end.exit_code = child.exit_code();
    end.signal = child.signal();
  } else {
    // The program is still running here; the destructor of child kills it on return, after the
    // output has been copied.
    end.timed_out = true;
    end.exit_code = -2;
    child.ReadAvailable();
  }
  end.out = child.out();
  end.err = child.err();
  return end;
}

ProgramEnd RunProgram(const std::vector<std::string>& argv,
                      const std::string& input, int timeout_ms) {
  ProcessOptions options;
  options.input = input;
  return RunProgram(argv, options, timeout_ms);
}

ProgramEnd RunHelper(const std::vector<std::string>& argv, int timeout_ms) {
  ProcessOptions options;
  options.new_session = true;
  options.error_into_output = true;
  // Without the 0, a process left behind by the helper could hold this call for the default 5000
  // ms.
  return RunProgram(argv, options, timeout_ms, 0);
}

char StateLetterIn(const std::string& stat_file) {
  std::ifstream in(stat_file);
  const std::string stat((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  // The last parenthesis ends the command name: in "12 (a) b) S 1" it is at 8, so the letter is at
  // 10, while the first one would lead to "b".
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return '\0';
  return stat[paren + 2];
}

long CpuTicksIn(const std::string& stat_file) {
  std::ifstream in(stat_file);
  const std::string stat((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return -1;
  // After the name: the state (field 3) ... utime (14) and stime (15).
  std::istringstream fields(stat.substr(paren + 1));
  std::string field;
  for (int number = 3; number < 14; ++number) {
    if (!(fields >> field)) return -1;
  }
  long user = 0, system = 0;
  if (!(fields >> user >> system)) return -1;
  return user + system;
}

}  // namespace lm::test
