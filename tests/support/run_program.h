// Running a helper program to its end, as a test that needs a process of
// its own (exit, unload) does.
#ifndef LM_TESTS_SUPPORT_RUN_PROGRAM_H_
#define LM_TESTS_SUPPORT_RUN_PROGRAM_H_

#include <string>
#include <vector>

namespace lm::test {

// What became of a program.
struct ProgramEnd {
  bool exited = false;     // ended by exit() or return from main
  int exit_code = -1;      // when exited
  int signal = 0;          // when killed by a signal
  bool timed_out = false;  // killed after the time-out
  std::string output;      // standard output and error, interleaved
};

// Runs argv[0] with argv (no shell) in a session of its own (no controlling
// terminal), standard input from /dev/null, the environment of this
// process, and waits up to timeout_ms; a program still running then is
// killed.
ProgramEnd RunProgram(const std::vector<std::string>& argv,
                      int timeout_ms = 60000);

}  // namespace lm::test

#endif  // LM_TESTS_SUPPORT_RUN_PROGRAM_H_
