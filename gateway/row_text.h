// The row text of the reply values: one line a row, fields separated by one
// tab, each field's bytes escaped in the manner of PostgreSQL's COPY text
// format so that no field holds a raw tab, newline, carriage return or
// backslash (docs/information_format.md). Pure functions, safe from any thread.
#ifndef LM_GATEWAY_ROW_TEXT_H_
#define LM_GATEWAY_ROW_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lm::gateway {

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

using Row = std::vector<FieldValue>;

// Appends the escaped form of one field's bytes to *out: backslash, tab,
// newline, carriage return, backspace, form feed and vertical tab as their
// two-character escapes, every other byte below 32, byte 127, and every byte
// that is not part of a UTF-8 sequence of an XML character as `\x` and two
// lower-case hex digits; all other bytes unchanged.
void AppendEscapedField(std::string_view bytes, std::string* out);

// Appends one row: its fields escaped (NULL as `\N`), one tab between them,
// and a newline at the end.
void AppendRow(const Row& row, std::string* out);

// The bytea hex form of a binary value: `\x` followed by two lower-case hex
// digits a byte (its backslash is escaped again when the field is written).
std::string HexForm(std::string_view bytes);

// Length of the valid UTF-8 sequence that starts at bytes[i] and encodes a
// character allowed in XML 1.0 (tab, newline and carriage return included,
// other C0 controls excluded), or 0 when there is none.
size_t XmlCharLength(std::string_view bytes, size_t i);

}  // namespace lm::gateway

#endif  // LM_GATEWAY_ROW_TEXT_H_
