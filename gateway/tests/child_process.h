// A program the tests start: standard input from a pipe (a short text
// written at the start, or lines written while it runs), standard output
// and error read through pipes, killed and reaped when the object goes.
#ifndef LM_GATEWAY_TESTS_CHILD_PROCESS_H_
#define LM_GATEWAY_TESTS_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace lm::gateway::test {

struct ChildOptions {
  std::string input;  // written to standard input at the start (a short text)
  // Standard input stays open for WriteInput until CloseInput; otherwise it
  // ends after input.
  bool keep_input_open = false;
  // The environment, NAME=VALUE each; empty: this process's.
  std::vector<std::string> environment;
  // A session of its own: no controlling terminal, and out of the way of
  // signals sent to the test's process group.
  bool new_session = false;
};

class ChildProcess {
 public:
  // Starts argv[0] (a path) with the arguments; throws std::runtime_error
  // when it cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv,
                        const std::string& input = "");
  ChildProcess(const std::vector<std::string>& argv,
               const ChildOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // With keep_input_open: writes text to standard input; false when the
  // program takes no more (it ended, or closed its input).
  bool WriteInput(std::string_view text);
  // Ends standard input.
  void CloseInput();
  // The next line of standard output (without its newline); false when none
  // came within timeout_ms, or the output ended, or the program ended
  // without writing one (also while a program it started holds the pipes).
  bool ReadLine(std::string* line, int timeout_ms);
  // Reads what the pipes hold now, without waiting.
  void ReadAvailable();
  // Waits up to timeout_ms for the exit, then up to drain_ms for the rest of
  // the output (until the pipes close: a program it started may hold them);
  // false when the program is still running.
  bool Wait(int timeout_ms, int drain_ms = 5000);
  int exit_code() const { return exit_code_; }  // -1 when ended by a signal
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Reads what is there (waiting up to timeout_ms for something).
  void Pump(int timeout_ms);
  // Reaps the program if it has ended; true when it has.
  bool Reaped();

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool exited_ = false;
  int exit_code_ = -1;
  std::string out_;
  size_t out_read_ = 0;  // bytes of out_ handed out by ReadLine
  std::string err_;
};

// Runs argv to its end (at most timeout_ms) with input on standard input.
struct RunResult {
  int exit_code;
  std::string out;
  std::string err;
};
RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::string& input = "", int timeout_ms = 60000);

}  // namespace lm::gateway::test

#endif  // LM_GATEWAY_TESTS_CHILD_PROCESS_H_
