// Results as psql prints them: an aligned table (numbers right-aligned,
// by the column's SQL type code), one column a line (\x), or CSV; NULL as
// the text \pset null set (empty by default); through the pager when the
// output is the terminal and the result is taller than it.
#ifndef LM_TOOLS_RESULT_PRINTER_H_
#define LM_TOOLS_RESULT_PRINTER_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/row_pieces.h"

namespace dozod_sql {

// A field: its text, or nullopt for NULL.
using Field = std::optional<std::string>;
using Row = std::vector<Field>;

struct Column {
  std::string name;
  int sql_type = 12;  // the ODBC SQL type code (SQL_VARCHAR)
};

struct ResultTable {
  std::string title;  // a line above the table, or empty
  std::vector<Column> columns;
  std::vector<Row> rows;
  std::vector<std::string> footer;  // lines under it (\d's keys, indexes)
  bool count_rows = true;           // "(N rows)" under it
};

enum class Format { kAligned, kExpanded, kCsv };

struct PrintSettings {
  Format format = Format::kAligned;
  std::string null_text;  // how NULL is shown
  bool pager = true;      // \pset pager
};

// True for the SQL type codes of numbers (integers, decimals, floats).
bool IsNumericType(int sql_type);

// Display width of a text in terminal columns, in the locale's character
// set (wcwidth): 2 for a wide character, 0 for a combining one.
size_t Width(std::string_view text);

// Decodes a row text (docs/information_format.md) as it came, \N as NULL;
// a row joined from pieces in base64 form has its binary values handed out
// in hex form, as in any other row, and a damaged one gives no rows and
// says why in *error (when error is not null).
std::vector<Row> DecodeRows(
    std::string_view row_text,
    lm::rowtext::BinaryForm form = lm::rowtext::BinaryForm::kHex,
    std::string* error = nullptr);

// The result as text in the settings' format.
std::string FormatResult(const ResultTable& table,
                         const PrintSettings& settings);

// Where results go: standard output, or the file \o names.
class Output {
 public:
  Output() = default;
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // \o FILE; an empty name goes back to standard output. False (and
  // nothing changed) when the file cannot be opened.
  bool Redirect(const std::string& path);
  // Writes text; a text taller than the terminal that standard output is
  // goes through $PAGER (less -S when unset; an empty PAGER is none).
  void Write(const std::string& text, bool may_page);
  FILE* file() const { return file_ != nullptr ? file_ : stdout; }

 private:
  FILE* file_ = nullptr;  // a \o file, or nullptr for standard output
};

}  // namespace dozod_sql

#endif  // LM_TOOLS_RESULT_PRINTER_H_
