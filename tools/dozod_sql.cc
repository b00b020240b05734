// dozod-sql: a command-line caller of LoginDialog.so, and the reference for
// driver writers, used as psql and sqlite3 are. It loads the module with
// dlopen, connects (silently from the saved gateway reference, or through
// the login dialog), runs the statements of its arguments, -c, -f, piped
// input or its prompt through prepare, execute and every fetch trip,
// prints the rows, and disconnects.
//
// The parts, one a file: the command line (command_line), the connect
// (connect), the statement splitter (sql_splitter), the module's calls
// (sql_session, module_calls), the printing (result_printer), the
// meta-commands (meta_commands, describe), the running of pieces (shell),
// the prompt (prompt) and Ctrl-C (interrupts).
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "call_thread.h"
#include "command_line.h"
#include "connect.h"
#include "login/profile.h"
#include "module_calls.h"
#include "platform/settings_file.h"
#include "prompt.h"
#include "shell.h"

namespace {

// The character set for measuring columns: the user's locale, or UTF-8 in
// the plain C locale, where the module hands out UTF-8 text.
void SetCharacterSet() {
  std::setlocale(LC_CTYPE, "");
  std::string codeset = ::nl_langinfo(CODESET);
  if (codeset == "ANSI_X3.4-1968" || codeset == "ASCII") {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
      std::setlocale(LC_CTYPE, "C");
  }
}

// --login: says where the reference was saved; the exit code.
int ReportLogin(const std::string& profile) {
  std::string reference =
      lm::SettingsFile::Read(profile).Value("Login", "LastIOR").value_or("");
  if (reference.empty()) {
    std::cerr << "dozod-sql: logged in, but " << profile
              << " holds no saved gateway reference\n";
    return dozod_sql::kConnectionBad;
  }
  std::cout << "Saved the gateway reference " << reference << " in " << profile
            << ".\nSilent connects (ODBC, dozod-sql) use it from now on.\n";
  return dozod_sql::kOk;
}

}  // namespace

int main(int argc, char** argv) {
  using dozod_sql::Shell;
  SetCharacterSet();
  dozod_sql::Options options;
  options.module_path = dozod_sql::DefaultModulePath();
  int exit_code = dozod_sql::kOk;
  if (!dozod_sql::ParseCommandLine(argc, argv, &options, &exit_code))
    return exit_code;

  if (options.login_only) {
    if (!dozod_sql::DialogCanAppear()) {
      std::cerr << "dozod-sql: --login needs the login dialog, and it has "
                   "nowhere to appear: no display (DISPLAY, WAYLAND_DISPLAY) "
                   "and no terminal; run it in a desktop session or a "
                   "terminal\n";
      return dozod_sql::kConnectionBad;
    }
    options.dialog = true;
  }
  // A script that cannot be read is dozod-sql's own fatal error, found
  // before anything connects.
  for (const dozod_sql::Action& action : options.actions) {
    if (!action.file || action.text == "-") continue;
    std::ifstream probe(action.text);
    if (!probe) {
      std::cerr << "dozod-sql: " << action.text << ": " << std::strerror(errno)
                << "\n";
      return dozod_sql::kFatal;
    }
  }
  const bool nothing_given = options.actions.empty() && !options.list_tables &&
                             !options.list_columns && !options.login_only;
  const bool interactive = nothing_given && ::isatty(STDIN_FILENO) == 1;

  login_dialog::Module module;
  if (!dozod_sql::LoadModule(options.module_path, &module))
    return dozod_sql::kFatal;
  if (!options.dialog && !options.user_given) {
    options.user =
        dozod_sql::DefaultUser(lm::ProfileFilePathOf(options.module_path));
  }
  if (!options.dialog && !options.have_password)
    options.password = dozod_sql::AskPassword();

  dozod_sql::StartTerminalKeeper();
  Shell shell(module, options);
  if (!shell.Connect()) {
    dozod_sql::StopTerminalKeeper();
    return dozod_sql::kConnectionBad;
  }
  if (options.login_only)
    shell.Note(ReportLogin(lm::ProfileFilePathOf(options.module_path)));

  dozod_sql::Source commands;
  commands.echo = true;
  commands.command = true;
  Shell::Next next = Shell::Next::kGoOn;
  if (options.list_tables || options.list_columns) {
    dozod_sql::StatementOutcome outcome = shell.session()->Catalog(
        options.list_columns, options.table_pattern, options.column_pattern);
    if (outcome.status == dozod_sql::Status::kOk) {
      shell.Print(outcome.table);
    } else {
      std::cerr << (options.list_columns ? "columns" : "tables")
                << ": native_error_code " << outcome.code << ": "
                << outcome.message << "\n";
      shell.Note(outcome.status == dozod_sql::Status::kLost
                     ? dozod_sql::kConnectionBad
                     : dozod_sql::kFatal);
    }
  }
  for (const dozod_sql::Action& action : options.actions) {
    if (next != Shell::Next::kGoOn) break;
    if (action.file) {
      next = shell.RunFile(action.text, commands);
      continue;
    }
    // A -c text or an argument: its statements and meta-commands, in turn.
    std::istringstream text(action.text);
    next = shell.RunStream(text, commands);
  }
  if (interactive) {
    dozod_sql::RunPrompt(&shell);
  } else if (nothing_given) {
    dozod_sql::Source piped;
    piped.echo = true;
    piped.name = "<stdin>";
    shell.RunStream(std::cin, piped);
  }
  const bool disconnected = shell.Disconnect(false);
  dozod_sql::StopTerminalKeeper();
  if (!disconnected) {
    // A statement whose wait Ctrl-C stopped still runs in the module: the
    // process ends without the exit handlers, which would tear the module
    // down under it.
    std::cout.flush();
    std::fflush(nullptr);
    ::_exit(shell.exit_code());
  }
  dozod_sql::StopModuleThread();
  return shell.exit_code();
}
