// Runs a helper program with posix_spawn and collects its output.
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

extern char** environ;

namespace lm::test {

ProgramEnd RunProgram(const std::vector<std::string>& argv, int timeout_ms) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  // A session of its own: no controlling terminal, so that nothing in the
  // program can wait for a person at a terminal.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (std::string& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  int error = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (error != 0) {
    close(pipe_fds[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }

  // Output is read until the program ends; children it left behind may
  // keep the pipe open, so its end is learnt from waitpid, not from EOF.
  ProgramEnd end;
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buffer[4096];
  int status = 0;
  bool ended = false;
  bool pipe_open = true;
  while (!ended) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    ended = done == pid || (done < 0 && errno != EINTR);
    if (!ended && std::chrono::steady_clock::now() >= deadline) {
      end.timed_out = true;
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ended = true;
    }
    if (!pipe_open) {
      if (!ended) poll(nullptr, 0, 20);
      continue;
    }
    // After the end, only what is already in the pipe.
    pollfd poll_fd{pipe_fds[0], POLLIN, 0};
    while (poll(&poll_fd, 1, ended ? 0 : 20) > 0) {
      ssize_t n = read(pipe_fds[0], buffer, sizeof(buffer));
      if (n == 0 || (n < 0 && errno != EINTR)) {
        pipe_open = false;
        break;
      }
      if (n > 0) end.output.append(buffer, static_cast<size_t>(n));
      if (!ended) break;
    }
  }
  close(pipe_fds[0]);
  if (WIFEXITED(status)) {
    end.exited = true;
    end.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
}

}  // namespace lm::test
