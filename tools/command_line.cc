#include "command_line.h"

#include <getopt.h>

#include <fstream>
#include <iostream>

#ifndef LM_VERSION
#define LM_VERSION "10.0.0.0"
#endif

namespace dozod_sql {
namespace {

constexpr char kUsageText[] =
    "usage: dozod-sql [options] [SQL ...]\n"
    "       dozod-sql --login\n"
    "\n"
    "Connects through LoginDialog.so, runs the statements (the arguments,\n"
    "-c and -f in their order, or standard input), prints the rows and\n"
    "disconnects. A statement ends at any ';' outside quotes and comments;\n"
    "meta-commands (\\? lists them) begin with a backslash on any line.\n"
    "When standard input is a terminal it prompts for statements, with line\n"
    "editing and history ($XDG_STATE_HOME/dozod-sql/history); \\q or end of\n"
    "input (Ctrl-D) leaves. Ctrl-C cancels the running statement; at the\n"
    "prompt it drops what was typed. A second Ctrl-C during the same\n"
    "statement ends dozod-sql.\n"
    "\n"
    "options:\n"
    "  --login                log in through the login dialog, which saves "
    "the\n"
    "                         gateway reference in the profile for silent\n"
    "                         connects (ODBC, dozod-sql), say where, and\n"
    "                         disconnect\n"
    "  -c, --command SQL      run SQL (may be given more than once)\n"
    "  -f, --file FILE        run the statements of FILE (- for standard "
    "input)\n"
    "  -v, --set NAME=VALUE   ON_ERROR_STOP=1: a script stops at its first "
    "error\n"
    "  --csv                  print rows as CSV\n"
    "  -q, --quiet            print rows only: no statement echo, no counts\n"
    "  --module PATH          the module to load (default: LoginDialog.so\n"
    "                         beside this program)\n"
    "  --dialog               ask for the login in the login dialog; without\n"
    "                         it the reference saved at the last Login is\n"
    "                         reused with the credentials below\n"
    "  --user NAME            user ID (silent connect; default: the User ID\n"
    "                         the login dialog saved, else the login name)\n"
    "  --password-file FILE   read the password from the first line of FILE\n"
    "                         (silent connect; without it the password is\n"
    "                         asked on the terminal, or empty)\n"
    "  --group NAME           group (silent connect)\n"
    "  --role NAME            role (silent connect)\n"
    "  --servers NAME,NAME    connect to one of these servers of the site's\n"
    "                         list whose gateway answers (silent connect)\n"
    "  --tables PATTERN       list the tables matching PATTERN (LIKE syntax)\n"
    "  --columns TABLE COLUMN list the columns matching the two patterns\n"
    "  --version              show the version\n"
    "  -h, --help             show this text\n"
    "\n"
    "exit codes: 0 done, 1 an error of dozod-sql's own or in a -c statement,\n"
    "            2 the connect failed or the connection was lost, 3 an error\n"
    "            in a script with ON_ERROR_STOP\n";

bool Fail(const std::string& message, int* exit_code) {
  std::cerr << "dozod-sql: " << message << "\n" << kUsageText;
  *exit_code = kFatal;
  return false;
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, Options* options, int* exit_code) {
  enum LongOnly {
    kModule = 256,
    kDialog,
    kLogin,
    kUser,
    kPasswordFile,
    kGroup,
    kRole,
    kServers,
    kTables,
    kColumns,
    kCsv,
    kVersion
  };
  static const option kOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"command", required_argument, nullptr, 'c'},
      {"file", required_argument, nullptr, 'f'},
      {"set", required_argument, nullptr, 'v'},
      {"quiet", no_argument, nullptr, 'q'},
      {"csv", no_argument, nullptr, kCsv},
      {"version", no_argument, nullptr, kVersion},
      {"module", required_argument, nullptr, kModule},
      {"dialog", no_argument, nullptr, kDialog},
      {"login", no_argument, nullptr, kLogin},
      {"user", required_argument, nullptr, kUser},
      {"password-file", required_argument, nullptr, kPasswordFile},
      {"group", required_argument, nullptr, kGroup},
      {"role", required_argument, nullptr, kRole},
      {"servers", required_argument, nullptr, kServers},
      {"tables", required_argument, nullptr, kTables},
      {"columns", required_argument, nullptr, kColumns},
      {nullptr, 0, nullptr, 0}};
  ::opterr = 0;
  int code;
  while ((code = ::getopt_long(argc, argv, ":hc:f:v:q", kOptions, nullptr)) !=
         -1) {
    switch (code) {
      case 'h':
        std::cout << kUsageText;
        *exit_code = kOk;
        return false;
      case kVersion:
        std::cout << "dozod-sql " LM_VERSION "\n";
        *exit_code = kOk;
        return false;
      case 'c':
        options->actions.push_back(Action{false, ::optarg});
        break;
      case 'f':
        options->actions.push_back(Action{true, ::optarg});
        break;
      case 'v': {
        const std::string setting = ::optarg;
        const size_t equals = setting.find('=');
        const std::string name = setting.substr(0, equals);
        const std::string value =
            equals == std::string::npos ? "" : setting.substr(equals + 1);
        if (name != "ON_ERROR_STOP")
          return Fail("unknown variable " + name + " (known: ON_ERROR_STOP)",
                      exit_code);
        options->on_error_stop =
            value == "1" || value == "on" || value == "ON" || value == "true";
        break;
      }
      case 'q':
        options->quiet = true;
        break;
      case kCsv:
        options->csv = true;
        break;
      case kModule:
        options->module_path = ::optarg;
        break;
      case kDialog:
        options->dialog = true;
        break;
      case kLogin:
        options->login_only = true;
        break;
      case kUser:
        options->user = ::optarg;
        options->user_given = true;
        break;
      case kPasswordFile: {
        std::ifstream in(::optarg);
        if (!in || !std::getline(in, options->password)) {
          std::cerr << "dozod-sql: cannot read a password from " << ::optarg
                    << "\n";
          *exit_code = kFatal;
          return false;
        }
        options->have_password = true;
        break;
      }
      case kGroup:
        options->group = ::optarg;
        break;
      case kRole:
        options->role = ::optarg;
        break;
      case kServers:
        options->servers = ::optarg;
        break;
      case kTables:
        options->list_tables = true;
        options->table_pattern = ::optarg;
        break;
      case kColumns:
        // Two values: the table pattern, then the column pattern.
        if (::optind >= argc)
          return Fail("--columns needs a table and a column pattern",
                      exit_code);
        options->list_columns = true;
        options->table_pattern = ::optarg;
        options->column_pattern = argv[::optind++];
        break;
      case ':':
        return Fail(std::string(argv[::optind - 1]) + " needs a value",
                    exit_code);
      default:
        return Fail(std::string("unknown option ") + argv[::optind - 1],
                    exit_code);
    }
  }
  for (int i = ::optind; i < argc; ++i)
    options->actions.push_back(Action{false, argv[i]});
  if (options->login_only && (!options->actions.empty() ||
                              options->list_tables || options->list_columns)) {
    return Fail("--login runs no statements", exit_code);
  }
  return true;
}

}  // namespace dozod_sql
