// Where the module's message boxes go during dozod-sql's calls. The module
// shows a box on the controlling terminal when this process is in the
// terminal's foreground process group (ui/terminal_view.cc): "(press Enter)"
// and a wait for a line, which would take the next line typed at
// dozod-sql's prompt (typed while the statement ran, or meant for the
// prompt). So, for the length of each silent call, a helper process of
// dozod-sql's holds the terminal's foreground: the module finds no terminal
// of its own, its box becomes one "LoginDialog: TEXT" line on standard
// error, which dozod-sql gathers and names on its own line, and a typed line
// stays in the terminal for the prompt. The helper passes the terminal's
// Ctrl-C on to dozod-sql, so that Ctrl-C still cancels the statement.
#ifndef LM_TOOLS_MODULE_CALLS_H_
#define LM_TOOLS_MODULE_CALLS_H_

#include <string>

namespace dozod_sql {

// Starts the helper when this process is the foreground of its
// controlling terminal and no display is named (a window box takes no
// typed line); otherwise calls run as they are.
void StartTerminalKeeper();
// Ends the helper and gives the terminal's foreground back.
void StopTerminalKeeper();

// For its scope: the module's boxes are lines, gathered into *messages
// ("; "-separated texts without "LoginDialog: "); anything else written to
// standard error meanwhile is passed on when the scope ends. messages
// nullptr leaves standard error as it is (the lines stay there); with
// keep_terminal false the boxes keep the terminal (a dialog connect).
class ModuleCall {
 public:
  explicit ModuleCall(std::string* messages, bool keep_terminal = true);
  ~ModuleCall();
  ModuleCall(const ModuleCall&) = delete;
  ModuleCall& operator=(const ModuleCall&) = delete;

 private:
  std::string* messages_;
  bool active_;
  int saved_stderr_ = -1;
};

}  // namespace dozod_sql

#endif  // LM_TOOLS_MODULE_CALLS_H_
