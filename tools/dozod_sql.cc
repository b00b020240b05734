// dozod-sql: a command-line caller of LoginDialog.so, and the reference for
// driver writers. It loads the module with dlopen, connects (silently from
// the saved gateway reference, or through the login dialog), runs SQL given
// as arguments or on standard input through prepare, execute and every fetch
// trip, prints the rows as an aligned table, runs the two catalog queries,
// and disconnects. Every record's error fields are printed when they say
// something went wrong.
//
// On a terminal it reads statements as a prompt with line editing and
// history (libedit); "--login" only logs in through the dialog, which saves
// the gateway reference for later silent connects, and says where.
#include <editline/readline.h>
#include <fcntl.h>
#include <getopt.h>
#include <langinfo.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/gateway_status.h"
#include "common/row_text.h"
#include "login/gateway_start_report.h"
#include "login/profile.h"
#include "login_dialog_loader.h"
#include "platform/settings_file.h"
#include "platform/xdg_folders.h"

namespace {

// Exit codes a script can use.
enum ExitCode {
  kOk = 0,
  kSqlError = 1,       // a statement or catalog query reported an error
  kConnectFailed = 2,  // connect returned 100 or -1, or the remote refused
  kUsage = 3,          // bad arguments
  kNoModule = 4,       // LoginDialog.so could not be loaded
  kCallFailed = 5,     // a call returned -1 (transport or reply failure)
};

constexpr char kUsageText[] =
    "usage: dozod-sql [options] [SQL ...]\n"
    "       dozod-sql --login\n"
    "\n"
    "Connects through LoginDialog.so, runs each SQL statement (the arguments\n"
    "and -c, or standard input: statements end with a ';' at the end of a\n"
    "line), prints the rows as a table and disconnects. When standard input\n"
    "is a terminal it prompts for statements, with line editing and history\n"
    "($XDG_STATE_HOME/dozod-sql/history); each runs at its ';', and \\q or\n"
    "end of input (Ctrl-D) leaves. Ctrl-C cancels the running statement; at\n"
    "the prompt it drops what was typed. A second Ctrl-C during the same\n"
    "statement ends dozod-sql.\n"
    "\n"
    "options:\n"
    "  --login                log in through the login dialog, which saves "
    "the\n"
    "                         gateway reference in the profile for silent\n"
    "                         connects (ODBC, dozod-sql), say where, and\n"
    "                         disconnect\n"
    "  -c, --command SQL      run SQL (may be given more than once)\n"
    "  --module PATH          the module to load (default: LoginDialog.so\n"
    "                         beside this program)\n"
    "  --dialog               ask for the login in the login dialog; without\n"
    "                         it the reference saved at the last Login is\n"
    "                         reused with the credentials below\n"
    "  --user NAME            user ID (silent connect)\n"
    "  --password-file FILE   read the password from the first line of FILE\n"
    "                         (silent connect; without it the password is\n"
    "                         asked on the terminal, or empty)\n"
    "  --group NAME           group (silent connect)\n"
    "  --role NAME            role (silent connect)\n"
    "  --tables PATTERN       list the tables matching PATTERN (LIKE syntax)\n"
    "  --columns TABLE COLUMN list the columns matching the two patterns\n"
    "  -h, --help             show this text\n"
    "\n"
    "exit codes: 0 done, 1 an SQL error, 2 connect failed, 3 usage,\n"
    "            4 module not loaded, 5 a call failed\n";

using lm::rowtext::RowBatch;
using login_dialog::Module;

// One line of the printed table, a cell a field.
using Cells = std::vector<std::string>;

bool LoadModule(const std::string& path, Module* module) {
  login_dialog::LoadError error;
  if (login_dialog::Load(path, module, &error)) return true;
  if (error.function.empty()) {
    std::cerr << "dozod-sql: cannot load " << path << ": " << error.reason
              << "\n";
  } else {
    std::cerr << "dozod-sql: " << error.function
              << " not found: " << error.reason << "\n";
  }
  return false;
}

// LoginDialog.so beside this program (the build tree), else where
// cmake --install puts it from this program's bin folder (LM_INSTALLED_MODULE,
// relative to the install prefix).
std::string DefaultModulePath() {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "LoginDialog.so";
  std::string dir(self, static_cast<size_t>(length));
  dir.erase(dir.rfind('/') + 1);
  std::string beside = dir + "LoginDialog.so";
  if (::access(beside.c_str(), F_OK) == 0) return beside;
  std::string installed = dir + "../" LM_INSTALLED_MODULE;
  if (::access(installed.c_str(), F_OK) == 0) return installed;
  return beside;
}

// Reads a password from the terminal without echo; empty without a terminal.
std::string AskPassword() {
  FILE* tty = fopen("/dev/tty", "r+");
  if (tty == nullptr) return "";
  fputs("Password: ", tty);
  fflush(tty);
  termios saved{};
  bool restore = tcgetattr(fileno(tty), &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
  }
  char line[1024];
  std::string password;
  if (fgets(line, sizeof line, tty) != nullptr) {
    password = line;
    while (!password.empty() &&
           (password.back() == '\n' || password.back() == '\r')) {
      password.pop_back();
    }
  }
  if (restore) tcsetattr(fileno(tty), TCSAFLUSH, &saved);
  fputs("\n", tty);
  fclose(tty);
  return password;
}

// A field with its control characters made visible, for one table cell.
std::string Visible(const RowBatch& rows, size_t row, size_t column) {
  if (rows.is_null(row, column)) return "NULL";
  std::string out;
  for (char c : rows.value(row, column)) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Display width of a text in the locale's character set, in terminal
// columns (wcwidth): 2 for a wide character, 0 for a combining one. A byte
// that starts no valid character counts as one column, a character that is
// not printable as none.
size_t Width(const std::string& text) {
  size_t width = 0;
  std::mbstate_t state{};
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    wchar_t wide = 0;
    size_t length = std::mbrtowc(&wide, at, left, &state);
    if (length == static_cast<size_t>(-1) ||
        length == static_cast<size_t>(-2)) {
      state = std::mbstate_t{};
      ++width;
      ++at;
      --left;
      continue;
    }
    if (length == 0) length = 1;  // a NUL byte
    int columns = ::wcwidth(wide);
    if (columns > 0) width += static_cast<size_t>(columns);
    at += length;
    left -= length;
  }
  return width;
}

// Decodes a row text as it came (a last line without its newline too) and
// appends its rows to *lines.
void AddRows(std::string_view row_text, std::vector<Cells>* lines) {
  RowBatch rows;
  rows.Decode(row_text, RowBatch::Shape::kAsGiven, 0, nullptr);
  for (size_t r = 0; r < rows.rows(); ++r) {
    Cells line;
    for (size_t c = 0; c < rows.fields(r); ++c) {
      line.push_back(Visible(rows, r, c));
    }
    lines->push_back(std::move(line));
  }
}

void PrintTable(const Cells& header, const std::vector<Cells>& cells) {
  std::vector<size_t> widths;
  for (const auto& name : header) widths.push_back(Width(name));
  for (const auto& line : cells) {
    for (size_t i = 0; i < line.size(); ++i) {
      if (i >= widths.size()) widths.push_back(0);
      widths[i] = std::max(widths[i], Width(line[i]));
    }
  }
  auto print_line = [&](const Cells& line) {
    for (size_t i = 0; i < line.size(); ++i) {
      if (i > 0) std::cout << " | ";
      std::cout << line[i];
      if (i + 1 < line.size()) {
        std::cout << std::string(widths[i] - Width(line[i]), ' ');
      }
    }
    std::cout << "\n";
  };
  print_line(header);
  std::string rule;
  for (size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) rule += "-+-";
    rule += std::string(widths[i], '-');
  }
  std::cout << rule << "\n";
  for (const auto& line : cells) print_line(line);
  std::cout << "(" << cells.size()
            << (cells.size() == 1 ? " row)\n" : " rows)\n");
}

// Ctrl-C, as psql has it: while a statement runs, the first asks the
// gateway to cancel it (ORVA_SQLCancel) and the statement ends with the
// error it gets; at the prompt it drops the line being typed and the
// statement gathered so far and prompts afresh. A second one during the same
// statement, one anywhere else (the connect, the disconnect), or one with a
// module that has no cancel ends dozod-sql as SIGINT always did.
//
// The handler only reads and changes the state and writes one byte to a
// pipe: the cancel itself is sent from a thread of its own, since the
// running call blocks the main thread.
class Interrupts {
 public:
  enum State { kOther, kPrompt, kRunning, kCanceling };

  // From the connect on: Ctrl-C cancels with module's ORVA_SQLCancel for the
  // connection of port_number.
  static void Install(const Module& module, int32_t port_number) {
    if (module.cancel == nullptr || ::pipe2(pipe_, O_CLOEXEC) != 0) return;
    cancel_ = module.cancel;
    port_number_ = port_number;
    sender_ = std::thread(&Interrupts::SendCancels);
    struct sigaction action {};
    action.sa_handler = &Interrupts::OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
  }

  // Before the disconnect: Ctrl-C ends dozod-sql again.
  static void Remove() {
    if (cancel_ == nullptr) return;
    ::signal(SIGINT, SIG_DFL);
    ::close(pipe_[1]);
    sender_.join();
    ::close(pipe_[0]);
    cancel_ = nullptr;
  }

  // The statement handle whose calls run from now, until Done.
  static void Running(int32_t handle) {
    handle_.store(handle);
    state_.store(kRunning);
  }
  // The prompt waits for a line, until Done.
  static void Prompting() { state_.store(kPrompt); }
  static void Done() { state_.store(kOther); }

  // True once after a Ctrl-C at the prompt.
  static bool TakePromptInterrupt() { return prompt_hit_.exchange(false); }

 private:
  static void OnInterrupt(int) {
    const int saved_errno = errno;
    int state = state_.load();
    if (state == kRunning &&
        state_.compare_exchange_strong(state, kCanceling)) {
      const char byte = 'c';
      if (::write(pipe_[1], &byte, 1) != 1) {
      }
    } else if (state == kPrompt) {
      prompt_hit_.store(true);
    } else {
      ::signal(SIGINT, SIG_DFL);
      ::raise(SIGINT);
    }
    errno = saved_errno;
  }

  static void SendCancels() {
    char byte;
    while (::read(pipe_[0], &byte, 1) == 1) {
      cancel_(handle_.load(), port_number_);
    }
  }

  static inline std::atomic<int> state_{kOther};
  static inline std::atomic<int32_t> handle_{0};
  static inline std::atomic<bool> prompt_hit_{false};
  static inline decltype(Module::cancel) cancel_ = nullptr;
  static inline int32_t port_number_ = 0;
  static inline int pipe_[2] = {-1, -1};
  static inline std::thread sender_;
};

// Marks the calls of one statement (its execute and fetches, or a catalog
// query) as what Ctrl-C cancels, for the scope's life.
class RunningCall {
 public:
  explicit RunningCall(int32_t handle) { Interrupts::Running(handle); }
  ~RunningCall() { Interrupts::Done(); }
  RunningCall(const RunningCall&) = delete;
  RunningCall& operator=(const RunningCall&) = delete;
};

// Prints the error fields of a fetch-like record; true when they say the
// remote side failed.
bool ReportFetchError(const char* what, const FetchResult& result) {
  if (result.native_error_code == 0 && result.error[0] == '\0') return false;
  std::cerr << what << ": native_error_code " << result.native_error_code
            << ": " << result.error << "\n";
  return true;
}

class Session {
 public:
  explicit Session(const Module& module) : module_(module) {}

  int Run(const std::string& sql) {
    auto request = std::make_unique<StatementRequest>();
    std::memset(request.get(), 0, sizeof *request);
    if (sql.size() >= sizeof request->sql_statement) {
      std::cerr << "dozod-sql: statement longer than "
                << sizeof request->sql_statement - 1 << " bytes\n";
      return kUsage;
    }
    request->statement_handle = ++last_handle_;
    std::memcpy(request->sql_statement, sql.data(), sql.size());

    auto result = std::make_unique<StatementResult>();
    std::memset(result.get(), 0, sizeof *result);
    const RunningCall running(request->statement_handle);
    if (module_.execute(*request, result.get()) != ORVA_SUCCESS) {
      return kCallFailed;
    }
    if (result->VEP_error_code != 0 || result->error_text[0] != '\0') {
      std::cerr << "error " << result->VEP_error_code << ": "
                << result->error_text << "\n";
      return kSqlError;
    }
    if (result->no_of_columns <= 0) {
      std::cout << "(" << result->no_of_tags
                << (result->no_of_tags == 1 ? " row changed)\n"
                                            : " rows changed)\n");
      return kOk;
    }
    // The column names: the first field of each line of display_column.
    RowBatch columns;
    columns.Decode(result->display_column, RowBatch::Shape::kAsGiven, 0,
                   nullptr);
    Cells header;
    for (size_t c = 0; c < columns.rows(); ++c) {
      header.emplace_back(columns.value(c, 0));
    }
    return FetchAll(request->statement_handle, header);
  }

  int Catalog(bool columns, const std::string& table_pattern,
              const std::string& column_pattern) {
    CatalogPattern pattern{};
    if (table_pattern.size() >= sizeof pattern.table_pattern ||
        column_pattern.size() >= sizeof pattern.column_pattern) {
      std::cerr << "dozod-sql: pattern too long\n";
      return kUsage;
    }
    std::memcpy(pattern.table_pattern, table_pattern.data(),
                table_pattern.size());
    std::memcpy(pattern.column_pattern, column_pattern.data(),
                column_pattern.size());
    auto result = std::make_unique<FetchResult>();
    std::memset(result.get(), 0, sizeof *result);
    const RunningCall running(0);  // a catalog query names no statement
    int32_t status = columns ? module_.columns(pattern, result.get())
                             : module_.tables(pattern, result.get());
    if (status != ORVA_SUCCESS) return kCallFailed;
    if (ReportFetchError(columns ? "columns" : "tables", *result)) {
      return kSqlError;
    }
    static const Cells kTablesHeader = {"TABLE_CAT", "TABLE_SCHEM",
                                        "TABLE_NAME", "TABLE_TYPE", "REMARKS"};
    static const Cells kColumnsHeader = {
        "TABLE_CAT",         "TABLE_SCHEM",      "TABLE_NAME",
        "COLUMN_NAME",       "DATA_TYPE",        "TYPE_NAME",
        "COLUMN_SIZE",       "BUFFER_LENGTH",    "DECIMAL_DIGITS",
        "NUM_PREC_RADIX",    "NULLABLE",         "REMARKS",
        "COLUMN_DEF",        "SQL_DATA_TYPE",    "SQL_DATETIME_SUB",
        "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE"};
    std::vector<Cells> rows;
    AddRows(result->information, &rows);
    PrintTable(columns ? kColumnsHeader : kTablesHeader, rows);
    return kOk;
  }

 private:
  int FetchAll(int32_t handle, const Cells& header) {
    std::vector<Cells> rows;
    auto result = std::make_unique<FetchResult>();
    for (int32_t trip = 1;; ++trip) {
      std::memset(result.get(), 0, sizeof *result);
      if (module_.fetch(handle, trip, result.get()) != ORVA_SUCCESS) {
        return kCallFailed;
      }
      if (ReportFetchError("fetch", *result)) return kSqlError;
      if (result->no_of_result_sets <= 0) break;
      AddRows(result->information, &rows);
    }
    PrintTable(header, rows);
    return kOk;
  }

  const Module& module_;
  int32_t last_handle_ = 0;
};

// Gathers lines into statements: a statement ends with a line whose last
// character other than blanks is ';' (which is not part of it). Blank
// statements are dropped.
class StatementBuffer {
 public:
  // Adds one line (without its newline); true when it completed a
  // statement, which *statement then holds.
  bool Add(const std::string& line, std::string* statement) {
    std::string trimmed = line;
    while (!trimmed.empty() &&
           (trimmed.back() == ' ' || trimmed.back() == '\t' ||
            trimmed.back() == '\r')) {
      trimmed.pop_back();
    }
    if (!current_.empty()) current_ += "\n";
    if (trimmed.empty() || trimmed.back() != ';') {
      current_ += line;
      return false;
    }
    current_ += trimmed.substr(0, trimmed.size() - 1);
    return Take(statement);
  }
  // What is left at end of input; true when it is a statement.
  bool Take(std::string* statement) {
    size_t first = current_.find_first_not_of(" \t\r\n");
    bool some = first != std::string::npos;
    if (some) *statement = current_.substr(first);
    current_.clear();
    return some;
  }
  // True when no part of a statement is waiting for its ';'.
  bool empty() const {
    return current_.find_first_not_of(" \t\r\n") == std::string::npos;
  }

 private:
  std::string current_;
};

// Statements from standard input that is no terminal, all read before the
// connect.
std::vector<std::string> ReadStatements(std::istream& in) {
  std::vector<std::string> statements;
  StatementBuffer buffer;
  std::string line, statement;
  while (std::getline(in, line)) {
    if (buffer.Add(line, &statement)) statements.push_back(statement);
  }
  if (buffer.Take(&statement)) statements.push_back(statement);
  return statements;
}

// Creates folder and its missing parents with mode 0700; true when it is
// there afterwards.
bool MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);;
       slash = folder.find('/', slash + 1)) {
    std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The prompt on a terminal: libedit's line editing, the history kept in
// $XDG_STATE_HOME/dozod-sql/history (default ~/.local/state; mode 0600,
// since statements can hold what others should not read). Each statement
// runs as soon as its ';' is entered; "\q" or end of input leaves. The
// prompt and the line being edited go to standard output when that is a
// terminal, else to standard error, so that a redirected standard output
// receives the results alone.
void RunPrompt(Session* session, const std::function<void(int)>& note) {
  std::string history;
  std::string state = lm::XdgBaseFolder("XDG_STATE_HOME", ".local/state");
  if (!state.empty() && MakeFolders(state + "/dozod-sql")) {
    history = state + "/dozod-sql/history";
    int fd = ::open(history.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  FILE* screen = ::isatty(STDOUT_FILENO) == 1 ? stdout : stderr;
  ::rl_readline_name = const_cast<char*>("dozod-sql");
  ::rl_instream = stdin;
  ::rl_outstream = screen;
  ::using_history();
  if (!history.empty()) ::read_history(history.c_str());
  std::fputs("Statements end with ';'. \\q or Ctrl-D leaves.\n", screen);
  StatementBuffer buffer;
  for (;;) {
    std::cout.flush();
    Interrupts::Prompting();
    char* input = ::readline(buffer.empty() ? "dozod=> " : "dozod-> ");
    Interrupts::Done();
    if (Interrupts::TakePromptInterrupt()) {
      // Ctrl-C: libedit gives up the line (no text, or the text so far);
      // both it and the statement gathered are dropped.
      ::free(input);
      std::string dropped;
      buffer.Take(&dropped);
      std::fputs("\n", screen);
      continue;
    }
    if (input == nullptr) {
      std::fputs("\n", screen);
      break;
    }
    std::string line(input);
    ::free(input);
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    if (buffer.empty() && line.compare(first, std::string::npos, "\\q") == 0) {
      break;
    }
    ::add_history(line.c_str());
    if (!history.empty()) ::write_history(history.c_str());
    std::string statement;
    if (buffer.Add(line, &statement)) note(session->Run(statement));
  }
  std::string rest;
  if (buffer.Take(&rest)) {
    std::cerr << "dozod-sql: the last statement has no ';' and was not run\n";
  }
}

// True when the login dialog has somewhere to appear: a display, or a
// terminal for the terminal view.
bool DialogCanAppear() {
  const char* wayland = ::getenv("WAYLAND_DISPLAY");
  const char* x11 = ::getenv("DISPLAY");
  if ((wayland != nullptr && *wayland != '\0') ||
      (x11 != nullptr && *x11 != '\0')) {
    return true;
  }
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The entries of the profile's Login group that the login dialog saves
// when it closes, at Cancel too: the texts its boxes last held (never a
// password, which the profile never holds).
constexpr const char* kDialogEntries[] = {"Username", "Group", "Role",
                                          "Servername"};

// The values of kDialogEntries in the profile file, in that order; a
// missing entry reads as the empty text, as the dialog reads it.
std::vector<std::string> DialogEntriesIn(const std::string& profile) {
  lm::SettingsFile file = lm::SettingsFile::Read(profile);
  std::vector<std::string> values;
  for (const char* entry : kDialogEntries) {
    values.push_back(file.Value("Login", entry).value_or(""));
  }
  return values;
}

// "Username=bob, Group=" for the entries whose value differs between
// before and after (both from DialogEntriesIn); empty when none does.
std::string ChangedDialogEntries(const std::vector<std::string>& before,
                                 const std::vector<std::string>& after) {
  std::string changed;
  for (size_t i = 0; i < after.size(); ++i) {
    if (before[i] == after[i]) continue;
    if (!changed.empty()) changed += ", ";
    changed += std::string(kDialogEntries[i]) + "=" + after[i];
  }
  return changed;
}

// The character set for measuring columns: the user's locale, or UTF-8 in
// the plain C locale, where the module hands out UTF-8 text.
void SetCharacterSet() {
  std::setlocale(LC_CTYPE, "");
  std::string codeset = ::nl_langinfo(CODESET);
  if (codeset == "ANSI_X3.4-1968" || codeset == "ASCII") {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
      std::setlocale(LC_CTYPE, "C");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  SetCharacterSet();
  std::string module_path = DefaultModulePath();
  bool dialog = false, login_only = false;
  std::string user, password, group, role;
  bool have_password = false;
  bool list_tables = false, list_columns = false;
  std::string table_pattern, column_pattern;
  std::vector<std::string> statements;

  enum LongOnly {
    kModule = 256,
    kDialog,
    kLogin,
    kUser,
    kPasswordFile,
    kGroup,
    kRole,
    kTables,
    kColumns
  };
  static const option kOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"command", required_argument, nullptr, 'c'},
      {"module", required_argument, nullptr, kModule},
      {"dialog", no_argument, nullptr, kDialog},
      {"login", no_argument, nullptr, kLogin},
      {"user", required_argument, nullptr, kUser},
      {"password-file", required_argument, nullptr, kPasswordFile},
      {"group", required_argument, nullptr, kGroup},
      {"role", required_argument, nullptr, kRole},
      {"tables", required_argument, nullptr, kTables},
      {"columns", required_argument, nullptr, kColumns},
      {nullptr, 0, nullptr, 0}};
  ::opterr = 0;
  int option_code;
  while ((option_code = ::getopt_long(argc, argv, ":hc:", kOptions, nullptr)) !=
         -1) {
    switch (option_code) {
      case 'h':
        std::cout << kUsageText;
        return kOk;
      case 'c':
        statements.emplace_back(::optarg);
        break;
      case kModule:
        module_path = ::optarg;
        break;
      case kDialog:
        dialog = true;
        break;
      case kLogin:
        login_only = true;
        break;
      case kUser:
        user = ::optarg;
        break;
      case kPasswordFile: {
        std::ifstream in(::optarg);
        if (!in || !std::getline(in, password)) {
          std::cerr << "dozod-sql: cannot read a password from " << ::optarg
                    << "\n";
          return kUsage;
        }
        have_password = true;
        break;
      }
      case kGroup:
        group = ::optarg;
        break;
      case kRole:
        role = ::optarg;
        break;
      case kTables:
        list_tables = true;
        table_pattern = ::optarg;
        break;
      case kColumns:
        // Two values: the table pattern, then the column pattern.
        if (::optind >= argc) {
          std::cerr
              << "dozod-sql: --columns needs a table and a column pattern\n"
              << kUsageText;
          return kUsage;
        }
        list_columns = true;
        table_pattern = ::optarg;
        column_pattern = argv[::optind++];
        break;
      case ':':
        std::cerr << "dozod-sql: " << argv[::optind - 1] << " needs a value\n"
                  << kUsageText;
        return kUsage;
      default:
        std::cerr << "dozod-sql: unknown option " << argv[::optind - 1] << "\n"
                  << kUsageText;
        return kUsage;
    }
  }
  for (int i = ::optind; i < argc; ++i) statements.emplace_back(argv[i]);

  bool interactive = false;
  if (login_only) {
    if (!statements.empty() || list_tables || list_columns) {
      std::cerr << "dozod-sql: --login runs no statements\n" << kUsageText;
      return kUsage;
    }
    if (!DialogCanAppear()) {
      std::cerr << "dozod-sql: --login needs the login dialog, and it has "
                   "nowhere to appear: no display (DISPLAY, WAYLAND_DISPLAY) "
                   "and no terminal; run it in a desktop session or a "
                   "terminal\n";
      return kConnectFailed;
    }
    dialog = true;
  } else if (statements.empty() && !list_tables && !list_columns) {
    interactive = ::isatty(STDIN_FILENO) == 1;
    if (!interactive) statements = ReadStatements(std::cin);
  }

  Module module;
  if (!LoadModule(module_path, &module)) return kNoModule;

  if (!dialog && !have_password) password = AskPassword();
  ConnectionRequest request{};
  request.user = user.data();
  request.password = password.data();
  request.group = group.data();
  request.role = role.data();
  request.gateway_ior = nullptr;
  request.prompt = dialog ? 1 : 0;
  auto connection = std::make_unique<ConnectionResult>();
  std::memset(connection.get(), 0, sizeof *connection);
  // Cancel keeps what the boxes held: the profile before the connect tells
  // what the dialog changed.
  const std::string profile = lm::ProfileFilePathOf(module_path);
  std::vector<std::string> entries_before;
  if (login_only) entries_before = DialogEntriesIn(profile);
  // A gateway's start that failed after this moment is this connect's.
  const int64_t connect_start = lm::GatewayStatusNow();
  int32_t connected = module.connect(connection.get(), &request);
  if (connected == ORVA_NO_DATA && login_only) {
    std::string saved =
        ChangedDialogEntries(entries_before, DialogEntriesIn(profile));
    if (saved.empty()) {
      std::cerr << "dozod-sql: no login: the dialog was cancelled or could "
                   "not be shown; nothing was saved\n";
    } else {
      std::cerr << "dozod-sql: no login: the dialog was cancelled; it saved "
                   "what its boxes held in "
                << profile << ": " << saved << "\n";
    }
    return kConnectFailed;
  }
  if (connected == ORVA_NO_DATA && !dialog &&
      lm::SettingsFile::Read(profile)
          .Value("Login", "LastIOR")
          .value_or("")
          .empty()) {
    std::cerr << "dozod-sql: no saved login: no gateway reference in "
              << profile
              << "; run dozod-sql --login once to log in through the dialog\n";
    return kConnectFailed;
  }
  if (connected != ORVA_SUCCESS) {
    std::cerr << "dozod-sql: connect failed (" << connected << ")";
    // -1 is the module's end when no gateway answered, among others: the
    // site's reason, when it has one for this connect, says why.
    if (connected == ORVA_ERROR) {
      if (std::optional<std::string> why =
              lm::GatewayStartReport(connect_start)) {
        std::cerr << "; why no gateway answered: " << *why;
      }
    }
    std::cerr << "\n";
    return kConnectFailed;
  }
  if (connection->native_error_code != 0 || connection->error[0] != '\0') {
    std::cerr << "dozod-sql: connect refused: native_error_code "
              << connection->native_error_code << ": " << connection->error
              << "\n";
    module.disconnect(0, connection->port_number);
    return kConnectFailed;
  }
  std::cerr << "connected to " << connection->server_id << " ("
            << connection->information << ")\n";

  Interrupts::Install(module, connection->port_number);
  Session session(module);
  int outcome = kOk;
  auto note = [&](int code) {
    if (code != kOk && outcome == kOk) outcome = code;
  };
  if (login_only) {
    std::string reference =
        lm::SettingsFile::Read(profile).Value("Login", "LastIOR").value_or("");
    if (reference.empty()) {
      std::cerr << "dozod-sql: logged in, but " << profile
                << " holds no saved gateway reference\n";
      note(kConnectFailed);
    } else {
      std::cout << "Saved the gateway reference " << reference << " in "
                << profile
                << ".\nSilent connects (ODBC, dozod-sql) use it "
                   "from now on.\n";
    }
  }
  if (list_tables) note(session.Catalog(false, table_pattern, ""));
  if (list_columns) note(session.Catalog(true, table_pattern, column_pattern));
  for (const auto& sql : statements) {
    std::cout << "> " << sql << "\n";
    note(session.Run(sql));
  }
  if (interactive) RunPrompt(&session, note);

  Interrupts::Remove();
  if (module.disconnect(0, connection->port_number) != ORVA_SUCCESS) {
    note(kCallFailed);
  }
  return outcome;
}
