// The row text of the reference gateway's reply values, written by the
// gateway and read by its clients (the ODBC driver, dozod-sql).
//
// The gateway sends rows (the fetch batches, the catalog rows) and column
// descriptions (display_column) as one text: one row a line, each line ended
// by a newline, fields separated by one tab, each field's bytes escaped in
// the manner of PostgreSQL's COPY text format so that no field holds a raw
// tab, newline, carriage return or backslash, and the whole field \N for SQL
// NULL (docs/information_format.md). The encoder is a set of pure functions,
// safe from any thread. A RowBatch holds the rows of one such text with every
// field unescaped into one buffer, so that a batch of many rows costs two
// allocations, not one a field; it is not thread-safe and has one owner.
#ifndef LM_COMMON_ROW_TEXT_H_
#define LM_COMMON_ROW_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lm::rowtext {

// Writing rows (the gateway).

// One value of a row: SQL NULL, or its text. A binary value is given as its
// bytea hex form (`\x` and two lower-case hex digits a byte, see HexForm).
struct FieldValue {
  bool is_null = false;
  std::string text;

  static FieldValue Null() { return FieldValue{true, {}}; }
  static FieldValue Text(std::string t) {
    return FieldValue{false, std::move(t)};
  }
};

using ValueRow = std::vector<FieldValue>;

// Appends the escaped form of one field's bytes to *out: backslash, tab,
// newline, carriage return, backspace, form feed and vertical tab as their
// two-character escapes, every other byte below 32, byte 127, and every byte
// that is not part of a UTF-8 sequence of an XML character as `\x` and two
// lower-case hex digits; all other bytes unchanged.
// Runs of bytes that need no escape are copied at once; the processor's
// vector instructions (SSE2) find where each run ends where it has them.
void AppendEscapedField(std::string_view bytes, std::string* out);

// The same output, with the runs found one byte at a time, on every
// processor (the fallback AppendEscapedField takes without SSE2).
void AppendEscapedFieldPortable(std::string_view bytes, std::string* out);

// Appends one row: its fields escaped (NULL as `\N`), one tab between them,
// and a newline at the end.
void AppendRow(const ValueRow& row, std::string* out);

// The bytea hex form of a binary value: `\x` followed by two lower-case hex
// digits a byte (its backslash is escaped again when the field is written).
std::string HexForm(std::string_view bytes);

// What begins a binary value's field in its dense form: `\B` (an escape the
// field escaping never writes), then the value's bytes in base64
// (common/base64.h). Only rows that come in pieces, to a session that asked
// for it, carry it (docs/information_format.md, "Binary values in pieces").
inline constexpr std::string_view kBase64FieldMark = "\\B";

// Appends the dense form of a binary value's field: kBase64FieldMark and the
// base64 of bytes (nothing in it is escaped).
void AppendBase64Field(std::string_view bytes, std::string* out);

// Reading rows (the clients).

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

  // Which forms of a binary value's field Decode reads.
  enum class Binary {
    kHex,  // fields are unescaped as ever (a `\B` stands for `B`)
    // besides, a field that begins with kBase64FieldMark is a binary value
    // in base64; Decode hands it out in its hex form (`\x` and two
    // lower-case hex digits a byte), as every other binary value comes, and
    // refuses the text when the base64 is damaged
    kBase64,
  };

  // Replaces the content with the rows of text. On failure returns false,
  // leaves the batch empty and says why in *error (when error is not null).
  bool Decode(std::string_view text, Shape shape, size_t columns,
              std::string* error, Binary binary = Binary::kHex);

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

  std::string data_;                // every unescaped field, back to back
  std::vector<Field> fields_;       // the fields of all rows, in order
  std::vector<size_t> row_starts_;  // index into fields_ of each row's first
};

// The rows of text as owned values, read as RowBatch's kAsGiven reads them
// (tests comparing whole results). An empty text has no rows.
std::vector<Row> ParseRows(std::string_view text);

// Undoes the escapes of one field (never \N, which Decode handles): \\ \t \n
// \r \b \f \v, \x and two hex digits; any other escaped character stands for
// itself, and a lone backslash at the end is kept.
void UnescapeField(std::string_view field, std::string* out);

}  // namespace lm::rowtext

#endif  // LM_COMMON_ROW_TEXT_H_
