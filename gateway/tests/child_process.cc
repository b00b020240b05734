// Starting and watching programs for the tests.
#include "gateway/tests/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

// Runs a program on three pipes and gathers its output in memory. Pump does all the reading: it
// appends to out_ and err_ and sets a descriptor to -1 at end of file. ReadLine and Wait alternate
// it with Reaped, which collects the exit status without blocking, because the end of the program
// and the end of its output can come in either order. out_ keeps the whole output; ReadLine only
// moves out_read_ forward.
extern char** environ;

namespace lm::gateway::test {
namespace {

using Clock = std::chrono::steady_clock;

int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - Clock::now())
                        .count();
  // Never negative: poll would take a negative timeout as waiting without end.
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::string& input)
    : ChildProcess(argv, [&] {
        ChildOptions options;
        options.input = input;
        return options;
      }()) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const ChildOptions& options) {
  // A program that ends before reading its input must not end the test.
  signal(SIGPIPE, SIG_IGN);
  int out_pipe[2], err_pipe[2], in_pipe[2];
  // Close-on-exec keeps these descriptors out of the program, which gets only the copies made as
  // 0, 1 and 2. If it inherited the write end of its own input, it would never see that input end.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      pipe2(in_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.new_session) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  }
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& e : options.environment)
    env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  // posix_spawn returns the error number, which is why the message below uses rc and not errno.
  const int rc =
      posix_spawn(&pid_, args[0], &actions, &attributes, args.data(),
                  options.environment.empty() ? environ : env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // While this process held the write ends, reading the output would never reach end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  in_fd_ = in_pipe[1];
  // The destructor does not run for a constructor that throws, so the pipes are closed here.
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    CloseInput();
    throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
  }
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  // Small inputs only (a password): they fit the pipe's buffer. The program
  // may have ended already; its exit tells.
  if (!options.input.empty()) WriteInput(options.input);
  if (!options.keep_input_open) CloseInput();
}

ChildProcess::~ChildProcess() {
  // Once reaped, the pid may belong to another process and must not be killed.
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  CloseInput();
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

bool ChildProcess::WriteInput(std::string_view text) {
  while (!text.empty() && in_fd_ >= 0) {
    const ssize_t n = write(in_fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may take only a part: 4 of 10 bytes leaves 6 for the next round.
    text.remove_prefix(static_cast<size_t>(n));
  }
  return text.empty();
}

void ChildProcess::CloseInput() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

bool ChildProcess::Reaped() {
  // The status can be collected only once, so exited_ remembers it for later calls.
  if (!exited_) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exited_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return true;
}

void ChildProcess::ReadAvailable() {
  for (;;) {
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
  if (poll(fds, n, timeout_ms) <= 0) return;
  for (int k = 0; k < n; ++k) {
    // A pipe whose writers are gone may report only POLLHUP; the read that returns 0 and closes it
    // must still happen.
    if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[65536];
    const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
    const bool is_out = fds[k].fd == out_fd_;
    if (got > 0) {
      (is_out ? out_ : err_).append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      close(fds[k].fd);
      (is_out ? out_fd_ : err_fd_) = -1;
    }
  }
}

bool ChildProcess::ReadLine(std::string* line, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Looks at what is already held before the deadline, so a timeout of 0 can still give a line.
    // From "ab\ncd" it hands out "ab" and sets out_read_ to 3; "cd" stays until its newline comes.
    const size_t newline = out_.find('\n', out_read_);
    if (newline != std::string::npos) {
      *line = out_.substr(out_read_, newline - out_read_);
      out_read_ = newline + 1;
      return true;
    }
    if (out_fd_ < 0 || Clock::now() >= deadline) return false;
    if (Reaped()) {
      // What it wrote before it ended is in the pipe by now.
      ReadAvailable();
      if (out_.find('\n', out_read_) == std::string::npos) return false;
      continue;
    }
    // At most 100 ms at a time, so that an exit is noticed even when another program keeps the
    // pipe open and silent.
    Pump(std::min(MillisLeft(deadline), 100));
  }
}

bool ChildProcess::Wait(int timeout_ms, int drain_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!Reaped()) {
    if (Clock::now() >= deadline) return false;
    Pump(20);
    // With both pipes closed Pump returns at once, and the loop would spin.
    if (out_fd_ < 0 && err_fd_ < 0) usleep(10000);
  }
  // The rest of the output, unless a program it started holds the pipes.
  ReadAvailable();
  const auto drain_end = Clock::now() + std::chrono::milliseconds(drain_ms);
  while ((out_fd_ >= 0 || err_fd_ >= 0) && Clock::now() < drain_end) {
    Pump(std::min(MillisLeft(drain_end), 100));
  }
  return true;
}

RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::string& input, int timeout_ms) {
  ChildProcess child(argv, input);
  // -2 tells a timeout from the -1 of a signal; the destructor then kills the program.
  if (!child.Wait(timeout_ms)) return RunResult{-2, child.out(), child.err()};
  return RunResult{child.exit_code(), child.out(), child.err()};
}

}  // namespace lm::gateway::test
