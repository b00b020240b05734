// A program the tests start: standard input from /dev/null, standard output
// and error read through pipes, killed and reaped when the object goes.
#ifndef LM_GATEWAY_TESTS_CHILD_PROCESS_H_
#define LM_GATEWAY_TESTS_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace lm::gateway::test {

class ChildProcess {
 public:
  // Starts argv[0] (a path) with the arguments; throws std::runtime_error
  // when it cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv,
                        const std::string& input = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of standard output (without its newline); false when none
  // came within timeout_ms or the output ended.
  bool ReadLine(std::string* line, int timeout_ms);
  // Waits up to timeout_ms for the exit, reading the rest of the output;
  // false when the program is still running.
  bool Wait(int timeout_ms);
  int exit_code() const { return exit_code_; }  // -1 when ended by a signal
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Reads what is there (waiting up to timeout_ms for something).
  void Pump(int timeout_ms);

  pid_t pid_ = -1;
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
