// Loading the module and connecting through it: the credentials of a
// silent connect (the user defaults to the User ID the login dialog saved
// in the profile, then to the login name; the password is asked on the
// terminal), the login dialog, and one line saying why when a connect ends
// without a session.
#ifndef LM_TOOLS_CONNECT_H_
#define LM_TOOLS_CONNECT_H_

#include <cstdint>
#include <string>

#include "command_line.h"
#include "login_dialog_loader.h"

namespace dozod_sql {

// LoginDialog.so beside this program (the build tree), else where
// cmake --install puts it from this program's bin folder.
std::string DefaultModulePath();

// Loads the module; false after a line on standard error.
bool LoadModule(const std::string& path, login_dialog::Module* module);

// The user of a silent connect without --user: the Username the login
// dialog saved in the profile, else the login name.
std::string DefaultUser(const std::string& profile);

// True when the login dialog has somewhere to appear: a display, or a
// terminal for the terminal view.
bool DialogCanAppear();

// Reads a password from the terminal without echo; empty without one.
std::string AskPassword();

struct Connection {
  int32_t port_number = 0;
  std::string server_id;
  std::string information;  // the engine: "SQLite 3.40.1", "PostgreSQL 15.18"
};

class Connector {
 public:
  // options: the credentials as the command line gave them (user and
  // password filled in by the caller where it left them out).
  Connector(const login_dialog::Module& module, const Options& options);

  // Connects; kOk with *connection, or the exit code after one line on
  // standard error saying why there is no session.
  int Connect(Connection* connection);
  // Disconnects; false when the call failed.
  bool Disconnect(const Connection& connection);
  const std::string& profile() const { return profile_; }

 private:
  const login_dialog::Module& module_;
  const Options& options_;
  std::string profile_;
};

}  // namespace dozod_sql

#endif  // LM_TOOLS_CONNECT_H_
