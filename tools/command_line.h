// dozod-sql's options, its usage text and its exit codes (psql's).
#ifndef LM_TOOLS_COMMAND_LINE_H_
#define LM_TOOLS_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace dozod_sql {

// Exit codes, as psql's.
enum ExitCode {
  kOk = 0,
  kFatal = 1,          // an error of dozod-sql's own (usage, a missing file,
                       // no module), or an error in a -c statement
  kConnectionBad = 2,  // the connect failed, or the connection was lost
                       // while not at the prompt
  kScriptStopped = 3,  // an error in a script with ON_ERROR_STOP set
};

// A -c statement or a -f file, in the order given.
struct Action {
  bool file = false;
  std::string text;  // the SQL, or the file's path ("-": standard input)
};

struct Options {
  std::string module_path;
  bool dialog = false;
  bool login_only = false;
  std::string user;
  bool user_given = false;
  std::string password;
  bool have_password = false;
  std::string group, role;
  // --servers: names of the site's server list; a silent connect reaches
  // one whose gateway answers (login/server_choice.h)
  std::string servers;
  bool list_tables = false, list_columns = false;
  std::string table_pattern, column_pattern;
  std::vector<Action> actions;
  bool on_error_stop = false;  // -v ON_ERROR_STOP=1
  bool csv = false;
  bool quiet = false;
};

// Reads the command line into *options. False when dozod-sql ends at once
// (--help, --version, a usage error), with *exit_code set and the text
// printed.
bool ParseCommandLine(int argc, char** argv, Options* options, int* exit_code);

}  // namespace dozod_sql

#endif  // LM_TOOLS_COMMAND_LINE_H_
