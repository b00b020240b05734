// What dozod-sql does with each statement and meta-command, wherever it
// came from (the prompt, -c, -f, \i, piped input): runs it, prints its rows
// or its error (psql's "ERROR:" with the statement's line), keeps the exit
// code as psql does, and notices a connection that is gone.
#ifndef LM_TOOLS_SHELL_H_
#define LM_TOOLS_SHELL_H_

#include <istream>
#include <memory>
#include <string>

#include "command_line.h"
#include "connect.h"
#include "result_printer.h"
#include "sql_session.h"
#include "sql_splitter.h"

namespace dozod_sql {

// Where pieces come from.
struct Source {
  std::string name;          // the file, "" for the prompt and -c
  bool interactive = false;  // the prompt: errors and a lost connection
                             // leave it running
  bool echo = false;         // print "> SQL" before each statement
  bool command = false;      // a -c statement: an error makes the exit code 1
};

class Shell {
 public:
  enum class Next { kGoOn, kQuit, kStop };

  Shell(const login_dialog::Module& module, const Options& options);

  // Connects (at the start and at \c); false after the line saying why.
  bool Connect();
  // Disconnects; true when no session is left. While a statement whose
  // wait Ctrl-C stopped still runs, first waits for it (wait; a Ctrl-C
  // stops that wait) or leaves at once (!wait), and false after a line
  // saying so, the session kept.
  bool Disconnect(bool wait);
  bool connected() const { return session_ != nullptr; }
  Dialect dialect() const { return dialect_; }

  // Runs one piece.
  Next Run(const Piece& piece, const Source& source);
  // Runs every piece of in, then what is left without a ';'.
  Next RunStream(std::istream& in, const Source& source);
  // \i and -f: the file's pieces; a file that cannot be read is an error.
  Next RunFile(const std::string& path, const Source& from);

  // The exit code so far, and a code to keep (the first that is not 0).
  int exit_code() const { return exit_code_; }
  void Note(int code) {
    if (code != kOk && exit_code_ == kOk) exit_code_ = code;
  }

  // Prints a result where results go (the pager when it is the terminal).
  void Print(const ResultTable& table);
  // A line of dozod-sql's about a piece of source, on standard error.
  void Complain(const Source& source, int line, const std::string& text);
  // What an error of a statement or a meta-command does in source (at the
  // terminal nothing; in a script, with ON_ERROR_STOP, it stops; a -c
  // statement's error makes the exit code 1): true when the script
  // stops. AfterError says the same as the next step.
  bool StopsAtError(const Source& source);
  Next AfterError(const Source& source);

  Session* session() { return session_.get(); }
  PrintSettings& print_settings() { return print_; }
  Output& output() { return output_; }
  bool& timing() { return timing_; }
  const Connection& connection() const { return connection_; }

 private:
  Next RunStatement(const Piece& piece, const Source& source);

  const login_dialog::Module& module_;
  const Options& options_;
  Connector connector_;
  Connection connection_;
  std::unique_ptr<Session> session_;
  Dialect dialect_ = Dialect::kPostgres;
  PrintSettings print_;
  Output output_;
  bool timing_ = false;
  int exit_code_ = kOk;
};

}  // namespace dozod_sql

#endif  // LM_TOOLS_SHELL_H_
