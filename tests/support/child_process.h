// The one way the tests start a program: a ChildProcess with pipes on its
// standard input, output and error, or with a pseudo-terminal as its
// controlling terminal; optionally in a session or a process group of its
// own. RunProgram runs one to its end. A ChildProcess kills and reaps its
// program when it goes (its whole group, when it leads one), and closes
// every descriptor it opened; it is used from one thread.
#ifndef LM_TESTS_SUPPORT_CHILD_PROCESS_H_
#define LM_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lm::test {

// This process's environment with changes: a name with nullptr is removed,
// any other is set (after the entries kept, in the order given).
using EnvChanges = std::vector<std::pair<const char*, const char*>>;
std::vector<std::string> ChildEnvironment(const EnvChanges& changes);

struct ProcessOptions {
  std::string input;  // written to standard input at the start (a short text)
  // Standard input stays open for WriteInput until CloseInput; otherwise it
  // ends after input.
  bool keep_input_open = false;
  // The environment, NAME=VALUE each; empty: this process's.
  std::vector<std::string> environment;
  // A session of its own: no controlling terminal, and out of the way of
  // signals sent to the test's process group.
  bool new_session = false;
  // Standard input, output and error are one pseudo-terminal, the program's
  // controlling terminal in a session of its own (new_session is implied);
  // what it writes is out(), what WriteInput writes is typed on it.
  bool pseudo_terminal = false;
  // Standard error goes into the pipe of standard output: out() holds both,
  // interleaved as written, and err() stays empty.
  bool error_into_output = false;
  // Standard error goes to /dev/null: for a server that runs as long as a
  // test and whose warnings nobody reads (a pipe would fill up).
  bool discard_error = false;
  // Standard output and error are this process's: for a server whose
  // messages belong in the test's log. out() and err() stay empty.
  bool inherit_output = false;
  // A process group of its own, led by the program (a session of its own
  // leads one too), so that Kill and the end kill what it started with it.
  bool own_process_group = false;
};

// How a program ended and what it wrote.
struct ProgramEnd {
  bool exited = false;  // ended by exit() or return from main
  int exit_code = -1;   // when exited; -1 after a signal, -2 after the time-out
  int signal = 0;       // when killed by a signal (not by the time-out)
  bool timed_out = false;  // still running at the time-out, then killed
  std::string out;         // standard output
  std::string err;         // standard error
};

class ChildProcess {
 public:
  // Starts argv[0] (a path, no shell) with the arguments; throws
  // std::runtime_error when it cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv,
                        const std::string& input = "");
  ChildProcess(const std::vector<std::string>& argv,
               const ProcessOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // With keep_input_open or pseudo_terminal: writes text to standard input;
  // false when the program takes no more (it ended, or closed its input).
  bool WriteInput(std::string_view text);
  // Ends standard input (with pseudo_terminal: stops typing, the terminal
  // stays).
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
  // Reaps the program if it has ended, without waiting; true once it has
  // been reaped (exited(), exit_code() and signal() then say how it ended).
  bool Reap();
  // Whether the program has ended, reaped or not; reaps nothing.
  bool HasEnded() const;
  // Kills the program (SIGKILL; the whole group when it leads one) and
  // reaps it; nothing once it has been reaped.
  void Kill();
  // Stops the program (SIGSTOP) and returns once every one of its threads
  // has stopped, so that none of them answers anything meanwhile; false when
  // it could not (it has ended, or its threads cannot be listed) or 20 s
  // passed first. Continue lets it go on.
  bool Stop() const;
  void Continue() const;
  bool exited() const { return exited_ && signal_ == 0; }
  int exit_code() const { return exit_code_; }  // -1 when ended by a signal
  int signal() const { return signal_; }        // 0 unless ended by a signal
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // Whether standard output and error both reached their end of file: the
  // program and everything it started that held them have let them go.
  bool OutputEnded() const { return out_fd_ < 0 && err_fd_ < 0; }

  // At a pseudo-terminal, as a person there would: Expect reads the
  // terminal until text has appeared after what earlier calls of Expect or
  // ReadLine consumed, and returns everything read on the way, text
  // included; it returns "" (and records a test failure) when the program
  // ends or a minute passes first.
  std::string Expect(std::string_view text);
  // Types text on the terminal.
  void Send(std::string_view text) { WriteInput(text); }
  // Types the end-of-input character (at the start of a line, it ends input).
  void SendEndOfInput();
  // Waits up to a minute for the end (a test failure when it does not
  // come); true when the program exited with code 0.
  bool WaitSucceeded();

 private:
  // Reads what is there (waiting up to timeout_ms for something).
  void Pump(int timeout_ms);

  pid_t pid_ = -1;
  bool leads_group_ = false;  // its id is its process group's
  int in_fd_ = -1;
  int out_fd_ = -1;  // with pseudo_terminal: the terminal's master side
  int err_fd_ = -1;
  bool exited_ = false;  // reaped
  int exit_code_ = -1;
  int signal_ = 0;
  std::string out_;
  size_t out_read_ = 0;  // bytes of out_ handed out by ReadLine and Expect
  std::string err_;
};

// Runs argv to its end, at most timeout_ms (then it is killed), with
// options; after the end, the output waits for the pipes to close at most
// drain_ms (a program it started may hold them).
ProgramEnd RunProgram(const std::vector<std::string>& argv,
                      const ProcessOptions& options, int timeout_ms = 60000,
                      int drain_ms = 5000);
// The same with input on standard input and nothing else set.
ProgramEnd RunProgram(const std::vector<std::string>& argv,
                      const std::string& input = "", int timeout_ms = 60000);

// A helper program that must never wait for a person (the module's host
// programs, the fault child): in a session of its own, standard input
// empty, standard error interleaved with standard output in out; killed
// after timeout_ms, and after its end only what the pipe holds is read (a
// program it started may keep the pipe open).
ProgramEnd RunHelper(const std::vector<std::string>& argv,
                     int timeout_ms = 60000);

// The state letter of a process or thread from its stat file (R, S, D, T,
// Z, ...), or '\0' when the file cannot be read. The letter follows the
// command name, which may itself hold ") ".
char StateLetterIn(const std::string& stat_file);

// The processor time a process or thread has used so far, in clock ticks
// (its user and system time from its stat file), or -1 when the file
// cannot be read.
long CpuTicksIn(const std::string& stat_file);

}  // namespace lm::test

// The names the gateway's tests know these by.
namespace lm::gateway::test {
using ::lm::test::ChildProcess;
using ChildOptions = ::lm::test::ProcessOptions;
using RunResult = ::lm::test::ProgramEnd;
using ::lm::test::RunProgram;
}  // namespace lm::gateway::test

#endif  // LM_TESTS_SUPPORT_CHILD_PROCESS_H_
