#include "result_printer.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>

#include "common/row_text.h"

namespace dozod_sql {
namespace {

// A field with its control characters made visible, for one table cell.
std::string Visible(const Field& field, const std::string& null_text) {
  if (!field) return null_text;
  std::string out;
  for (char c : *field) {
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

std::string Padded(const std::string& text, size_t width, bool right) {
  const size_t have = Width(text);
  if (have >= width) return text;
  std::string pad(width - have, ' ');
  return right ? pad + text : text + pad;
}

std::string RowCount(size_t rows) {
  return "(" + std::to_string(rows) + (rows == 1 ? " row)\n" : " rows)\n");
}

std::string Aligned(const ResultTable& table, const std::string& null_text) {
  const size_t count = table.columns.size();
  std::vector<size_t> widths(count);
  std::vector<bool> right(count);
  for (size_t i = 0; i < count; ++i) {
    widths[i] = Width(table.columns[i].name);
    right[i] = IsNumericType(table.columns[i].sql_type);
  }
  std::vector<std::vector<std::string>> cells;
  for (const Row& row : table.rows) {
    std::vector<std::string> line;
    for (size_t i = 0; i < row.size() && i < count; ++i) {
      line.push_back(Visible(row[i], null_text));
      widths[i] = std::max(widths[i], Width(line.back()));
    }
    cells.push_back(std::move(line));
  }
  std::string out;
  if (!table.title.empty()) out += table.title + "\n";
  auto add_line = [&](const std::vector<std::string>& line, bool header) {
    std::string text;
    for (size_t i = 0; i < line.size(); ++i) {
      if (i > 0) text += " | ";
      // The last column is padded only when its text stands on the right.
      const bool last = i + 1 == line.size();
      if (last && (header || !right[i])) {
        text += line[i];
      } else {
        text += Padded(line[i], widths[i], right[i] && !header);
      }
    }
    out += text + "\n";
  };
  std::vector<std::string> header;
  for (const Column& column : table.columns) header.push_back(column.name);
  add_line(header, true);
  std::string rule;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) rule += "-+-";
    rule += std::string(widths[i], '-');
  }
  out += rule + "\n";
  for (const auto& line : cells) add_line(line, false);
  if (table.count_rows) out += RowCount(table.rows.size());
  for (const std::string& line : table.footer) out += line + "\n";
  return out;
}

// psql's \x: each row a block headed "-[ RECORD n ]", a line a column.
std::string Expanded(const ResultTable& table, const std::string& null_text) {
  size_t name_width = 0;
  for (const Column& column : table.columns)
    name_width = std::max(name_width, Width(column.name));
  std::string out;
  if (!table.title.empty()) out += table.title + "\n";
  size_t number = 0;
  for (const Row& row : table.rows) {
    out += "-[ RECORD " + std::to_string(++number) + " ]\n";
    for (size_t i = 0; i < row.size() && i < table.columns.size(); ++i) {
      out += Padded(table.columns[i].name, name_width, false) + " | " +
             Visible(row[i], null_text) + "\n";
    }
  }
  if (table.rows.empty() || table.count_rows)
    out += RowCount(table.rows.size());
  for (const std::string& line : table.footer) out += line + "\n";
  return out;
}

// RFC 4180, as psql's --csv: a field is quoted when it holds a comma, a
// quote or a line end; NULL is the null text.
std::string CsvField(const Field& field, const std::string& null_text) {
  if (!field) return null_text;
  if (field->find_first_of(",\"\r\n") == std::string::npos) return *field;
  std::string out = "\"";
  for (char c : *field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

std::string Csv(const ResultTable& table, const std::string& null_text) {
  std::string out;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (i > 0) out += ",";
    out += CsvField(table.columns[i].name, "");
  }
  out += "\n";
  for (const Row& row : table.rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out += ",";
      out += CsvField(row[i], null_text);
    }
    out += "\n";
  }
  return out;
}

// The rows of the terminal standard output is; 0 when it is none.
size_t TerminalRows() {
  if (::isatty(STDOUT_FILENO) != 1) return 0;
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_row;
}

}  // namespace

bool IsNumericType(int sql_type) {
  switch (sql_type) {
    case 2:   // SQL_NUMERIC
    case 3:   // SQL_DECIMAL
    case 4:   // SQL_INTEGER
    case 5:   // SQL_SMALLINT
    case 6:   // SQL_FLOAT
    case 7:   // SQL_REAL
    case 8:   // SQL_DOUBLE
    case -5:  // SQL_BIGINT
    case -6:  // SQL_TINYINT
      return true;
    default:
      return false;
  }
}

size_t Width(std::string_view text) {
  size_t width = 0;
  std::mbstate_t state{};
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    wchar_t wide = 0;
    size_t length = std::mbrtowc(&wide, at, left, &state);
    if (length == static_cast<size_t>(-1) ||
        length == static_cast<size_t>(-2)) {
      // A byte that starts no valid character counts as one column.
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

std::vector<Row> DecodeRows(std::string_view row_text,
                            lm::rowtext::BinaryForm form, std::string* error) {
  lm::rowtext::RowBatch batch;
  batch.Decode(row_text, lm::rowtext::RowBatch::Shape::kAsGiven, 0, error,
               form == lm::rowtext::BinaryForm::kBase64
                   ? lm::rowtext::RowBatch::Binary::kBase64
                   : lm::rowtext::RowBatch::Binary::kHex);
  std::vector<Row> rows;
  for (size_t r = 0; r < batch.rows(); ++r) {
    Row row;
    for (size_t c = 0; c < batch.fields(r); ++c) {
      if (batch.is_null(r, c)) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(batch.value(r, c)));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string FormatResult(const ResultTable& table,
                         const PrintSettings& settings) {
  switch (settings.format) {
    case Format::kCsv:
      return Csv(table, settings.null_text);
    case Format::kExpanded:
      return Expanded(table, settings.null_text);
    case Format::kAligned:
      break;
  }
  return Aligned(table, settings.null_text);
}

Output::~Output() {
  if (file_ != nullptr) std::fclose(file_);
}

bool Output::Redirect(const std::string& path) {
  FILE* next = nullptr;
  if (!path.empty()) {
    next = std::fopen(path.c_str(), "w");
    if (next == nullptr) return false;
  }
  if (file_ != nullptr) std::fclose(file_);
  file_ = next;
  return true;
}

void Output::Write(const std::string& text, bool may_page) {
  std::fflush(stdout);
  if (may_page && file_ == nullptr) {
    const size_t rows = TerminalRows();
    const size_t lines =
        static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    const char* pager = std::getenv("PAGER");
    std::string command = pager != nullptr ? pager : "less -S";
    if (rows > 0 && lines >= rows && !command.empty()) {
      // The pager owns the terminal until it ends; a Ctrl-C is its own.
      // A pager that ends early leaves the rest unread, which is no fault.
      struct sigaction ignore {
      }, saved{}, saved_pipe{};
      ignore.sa_handler = SIG_IGN;
      ::sigaction(SIGINT, &ignore, &saved);
      ::sigaction(SIGPIPE, &ignore, &saved_pipe);
      FILE* pipe = ::popen(command.c_str(), "w");
      if (pipe != nullptr) {
        std::fwrite(text.data(), 1, text.size(), pipe);
        ::pclose(pipe);
      }
      ::sigaction(SIGINT, &saved, nullptr);
      ::sigaction(SIGPIPE, &saved_pipe, nullptr);
      if (pipe != nullptr) return;
    }
  }
  std::fwrite(text.data(), 1, text.size(), file());
  std::fflush(file());
}

}  // namespace dozod_sql
