// Real processes for the view tests: the prompt helper on a pseudo-terminal
// that is its controlling terminal, or in a session of its own without any
// terminal, and the result file it writes.
#ifndef LM_TESTS_UI_CHILD_PROCESS_H_
#define LM_TESTS_UI_CHILD_PROCESS_H_

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lm::test {

// This process's environment with changes: a name with nullptr is removed,
// any other is set.
using EnvChanges = std::vector<std::pair<const char*, const char*>>;
std::vector<std::string> ChildEnvironment(const EnvChanges& changes);

// How a child ended and what it wrote to standard error.
struct ChildOutcome {
  bool exited = false;  // ended by exit(), not by a signal or the guard
  int exit_code = -1;
  int signal = 0;
  std::string standard_error;
};

// Runs program with args in a new session (no controlling terminal),
// standard input from /dev/null, standard output discarded. A child still
// running after a generous guard time is killed and reported as not exited.
ChildOutcome RunWithoutTerminal(const std::string& program,
                                const std::vector<std::string>& args,
                                const std::vector<std::string>& environment);

// A child whose controlling terminal is a pseudo-terminal this side drives.
class PtyChild {
 public:
  PtyChild(const std::string& program, const std::vector<std::string>& args,
           const std::vector<std::string>& environment);
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  // Reads the terminal until text has appeared after what earlier calls
  // consumed; returns everything read on the way, text included. Returns
  // "" (and records a test failure) when the child ends or a guard time
  // passes first.
  std::string Expect(std::string_view text);
  // Types text on the terminal.
  void Send(std::string_view text);
  // Types the end-of-input character at the start of a line.
  void SendEndOfInput();
  // Waits for the child; true when it exited with code 0.
  bool WaitSucceeded();

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string pending_;  // read but not yet consumed
};

// The result file of the prompt helper.
std::map<std::string, std::string> ReadResult(const std::string& path);

}  // namespace lm::test

#endif  // LM_TESTS_UI_CHILD_PROCESS_H_
