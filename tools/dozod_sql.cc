// dozod-sql: a command-line caller of LoginDialog.so, and the reference for
// driver writers. It loads the module with dlopen, connects (silently from
// the saved gateway reference, or through the login dialog), runs SQL given
// as arguments or on standard input through prepare, execute and every fetch
// trip, prints the rows as an aligned table, runs the two catalog queries,
// and disconnects. Every record's error fields are printed when they say
// something went wrong.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "login_dialog_loader.h"
#include "common/row_text.h"

namespace {

// Exit codes a script can use.
enum ExitCode {
  kOk = 0,
  kSqlError = 1,      // a statement or catalog query reported an error
  kConnectFailed = 2, // connect returned 100 or -1, or the remote refused
  kUsage = 3,         // bad arguments
  kNoModule = 4,      // LoginDialog.so could not be loaded
  kCallFailed = 5,    // a call returned -1 (transport or reply failure)
};

constexpr char kUsageText[] =
    "usage: dozod-sql [options] [SQL ...]\n"
    "\n"
    "Connects through LoginDialog.so, runs each SQL statement (the arguments,\n"
    "or standard input: statements end with a ';' at the end of a line),\n"
    "prints the rows as a table and disconnects.\n"
    "\n"
    "options:\n"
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
    "  --help                 show this text\n"
    "\n"
    "exit codes: 0 done, 1 an SQL error, 2 connect failed, 3 usage,\n"
    "            4 module not loaded, 5 a call failed\n";

using login_dialog::Module;
using lm::rowtext::RowBatch;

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

std::string DefaultModulePath() {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "LoginDialog.so";
  std::string dir(self, static_cast<size_t>(length));
  dir.erase(dir.rfind('/') + 1);
  return dir + "LoginDialog.so";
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
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Display width of a UTF-8 text: one column a character.
size_t Width(const std::string& text) {
  size_t width = 0;
  for (unsigned char c : text) width += (c & 0xC0) != 0x80;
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
                << (result->no_of_tags == 1 ? " row changed)\n" : " rows changed)\n");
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
    std::memcpy(pattern.table_pattern, table_pattern.data(), table_pattern.size());
    std::memcpy(pattern.column_pattern, column_pattern.data(),
                column_pattern.size());
    auto result = std::make_unique<FetchResult>();
    std::memset(result.get(), 0, sizeof *result);
    int32_t status = columns ? module_.columns(pattern, result.get())
                             : module_.tables(pattern, result.get());
    if (status != ORVA_SUCCESS) return kCallFailed;
    if (ReportFetchError(columns ? "columns" : "tables", *result)) {
      return kSqlError;
    }
    static const Cells kTablesHeader = {
        "TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"};
    static const Cells kColumnsHeader = {
        "TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE",
        "TYPE_NAME", "COLUMN_SIZE", "BUFFER_LENGTH", "DECIMAL_DIGITS",
        "NUM_PREC_RADIX", "NULLABLE", "REMARKS", "COLUMN_DEF",
        "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH",
        "ORDINAL_POSITION", "IS_NULLABLE"};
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

// Statements from standard input: lines gathered until one ends with ';'.
std::vector<std::string> ReadStatements(std::istream& in) {
  std::vector<std::string> statements;
  std::string current, line;
  auto flush = [&] {
    size_t first = current.find_first_not_of(" \t\r\n");
    if (first != std::string::npos) statements.push_back(current.substr(first));
    current.clear();
  };
  while (std::getline(in, line)) {
    std::string trimmed = line;
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t' ||
                                trimmed.back() == '\r')) {
      trimmed.pop_back();
    }
    if (!current.empty()) current += "\n";
    if (!trimmed.empty() && trimmed.back() == ';') {
      current += trimmed.substr(0, trimmed.size() - 1);
      flush();
    } else {
      current += line;
    }
  }
  flush();
  return statements;
}

}  // namespace

int main(int argc, char** argv) {
  std::string module_path = DefaultModulePath();
  bool dialog = false;
  std::string user, password, group, role;
  bool have_password = false;
  bool list_tables = false, list_columns = false;
  std::string table_pattern, column_pattern;
  std::vector<std::string> statements;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* target) {
      if (i + 1 >= argc) {
        std::cerr << "dozod-sql: " << arg << " needs a value\n" << kUsageText;
        exit(kUsage);
      }
      *target = argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsageText;
      return kOk;
    } else if (arg == "--module") {
      value(&module_path);
    } else if (arg == "--dialog") {
      dialog = true;
    } else if (arg == "--user") {
      value(&user);
    } else if (arg == "--password-file") {
      std::string file;
      value(&file);
      std::ifstream in(file);
      if (!in || !std::getline(in, password)) {
        std::cerr << "dozod-sql: cannot read a password from " << file << "\n";
        return kUsage;
      }
      have_password = true;
    } else if (arg == "--group") {
      value(&group);
    } else if (arg == "--role") {
      value(&role);
    } else if (arg == "--tables") {
      list_tables = true;
      value(&table_pattern);
    } else if (arg == "--columns") {
      list_columns = true;
      value(&table_pattern);
      value(&column_pattern);
    } else if (arg.rfind("--", 0) == 0) {
      std::cerr << "dozod-sql: unknown option " << arg << "\n" << kUsageText;
      return kUsage;
    } else {
      statements.push_back(arg);
    }
  }
  if (statements.empty() && !list_tables && !list_columns) {
    statements = ReadStatements(std::cin);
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
  int32_t connected = module.connect(connection.get(), &request);
  if (connected != ORVA_SUCCESS) {
    std::cerr << "dozod-sql: connect failed (" << connected << ")\n";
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

  Session session(module);
  int outcome = kOk;
  auto note = [&](int code) {
    if (code != kOk && outcome == kOk) outcome = code;
  };
  if (list_tables) note(session.Catalog(false, table_pattern, ""));
  if (list_columns) note(session.Catalog(true, table_pattern, column_pattern));
  for (const auto& sql : statements) {
    std::cout << "> " << sql << "\n";
    note(session.Run(sql));
  }

  if (module.disconnect(0, connection->port_number) != ORVA_SUCCESS) {
    note(kCallFailed);
  }
  return outcome;
}
