// The row text of the reference gateway, decoded for its clients (the ODBC
// driver, dozod-sql).
//
// The gateway sends rows (the fetch batches, the catalog rows) and column
// descriptions (display_column) as one text: one row a line, each line ended
// by a newline, fields separated by one tab, each field escaped in the manner
// of PostgreSQL's COPY text format, and the whole field \N for SQL NULL
// (docs/information_format.md). A RowBatch holds the rows of one such text
// with every field unescaped into one buffer, so that a batch of many rows
// costs two allocations, not one a field. Not thread-safe; one owner.
#ifndef LM_TOOLS_ROW_TEXT_H_
#define LM_TOOLS_ROW_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lm::rowtext {

// One field as an owned value: nullopt for SQL NULL.
using Field = std::optional<std::string>;
using Row = std::vector<Field>;

class RowBatch {
 public:
  // How strictly Decode reads its text.
  enum class Shape {
    // Every row has exactly `columns` fields and ends with its newline; a
    // text that breaks either rule is refused whole (a cut or damaged batch
    // must not hand out wrong rows).
    kExact,
    // Rows may have any number of fields; a last line without its newline
    // (a text cut at a record's width) is left out.
    kLoose,
    // Rows may have any number of fields, and a last line without its
    // newline is a row too: the text is taken as it came, for showing it.
    kAsGiven,
  };

  // Replaces the content with the rows of text. On failure returns false,
  // leaves the batch empty and says why in *error (when error is not null).
  bool Decode(std::string_view text, Shape shape, size_t columns,
              std::string* error);

  // Appends one row its owner built (the driver's local result sets).
  void AddRow(const std::vector<std::optional<std::string>>& fields);

  void Clear();
  size_t rows() const { return row_starts_.size(); }
  // Number of fields of a row.
  size_t fields(size_t row) const;
  // True when the field is SQL NULL; a field past the row's end is NULL.
  bool is_null(size_t row, size_t column) const;
  // The unescaped bytes of a field; empty for NULL. Valid until the next
  // Decode, AddRow or Clear.
  std::string_view value(size_t row, size_t column) const;
  // Every row as owned values, for keeping rows apart from the batch.
  std::vector<Row> ToRows() const;

 private:
  struct Field {
    uint32_t offset;  // into data_
    uint32_t size;    // bytes; kNull for SQL NULL
  };
  static constexpr uint32_t kNull = UINT32_MAX;
  const Field* field(size_t row, size_t column) const;

  std::string data_;               // every unescaped field, back to back
  std::vector<Field> fields_;      // the fields of all rows, in order
  std::vector<size_t> row_starts_; // index into fields_ of each row's first
};

// The rows of text as owned values, read as RowBatch's kAsGiven reads them
// (tests comparing whole results). An empty text has no rows.
std::vector<Row> ParseRows(std::string_view text);

// Undoes the escapes of one field (never \N, which Decode handles): \\ \t \n
// \r \b \f \v, \x and two hex digits; any other escaped character stands for
// itself, and a lone backslash at the end is kept.
void UnescapeField(std::string_view field, std::string* out);

}  // namespace lm::rowtext

#endif  // LM_TOOLS_ROW_TEXT_H_
