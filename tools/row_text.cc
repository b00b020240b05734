// Row text decoding; unknown escapes keep the escaped character, as COPY
// does.
#include "tools/row_text.h"

namespace lm::rowtext {
namespace {

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, so callers test the sign
// before using the result.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    // A backslash as the last byte has nothing to escape and is copied as it is; the test also
    // keeps the ++i below inside the field.
    if (c != '\\' || i + 1 == field.size()) {
      out.push_back(c);
      continue;
    }
    char e = field[++i];
    switch (e) {
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'v': out.push_back('\v'); break;
      case 'x': {
        // Both digits must be there: \x41 gives 4 * 16 + 1 = 65, the letter A, while \x4 at the
        // end of a field gives x and leaves the 4 to the next pass.
        int high = i + 1 < field.size() ? HexValue(field[i + 1]) : -1;
        int low = i + 2 < field.size() ? HexValue(field[i + 2]) : -1;
        if (high >= 0 && low >= 0) {
          out.push_back(static_cast<char>(high * 16 + low));
          i += 2;
        } else {
          out.push_back('x');
        }
        break;
      }
      default: out.push_back(e); break;  // \\ and anything unknown
    }
  }
  return out;
}

std::vector<Row> ParseRows(std::string_view text) {
  std::vector<Row> rows;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    Row row;
    size_t field_start = 0;
    for (;;) {
      size_t tab = line.find('\t', field_start);
      std::string_view field = line.substr(
          field_start, tab == std::string_view::npos ? std::string_view::npos
                                                     : tab - field_start);
      // Tested on the raw field, since Unescape would turn \N into a plain N and the NULL would be
      // lost.
      if (field == "\\N") {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(Unescape(field));
      }
      if (tab == std::string_view::npos) break;
      field_start = tab + 1;
    }
    rows.push_back(std::move(row));
    // Without a final newline end is text.size(), so start passes it and the loop ends.
    start = end + 1;
  }
  return rows;
}

}  // namespace lm::rowtext
