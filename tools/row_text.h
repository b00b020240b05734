// Reading the row text the reference gateway writes into display_column and
// information: one row a line, fields separated by tabs, each field escaped
// in the manner of PostgreSQL's COPY text format, \N for NULL.
#ifndef LM_TOOLS_ROW_TEXT_H_
#define LM_TOOLS_ROW_TEXT_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lm::rowtext {

// One field: nullopt for SQL NULL, otherwise the unescaped bytes.
using Field = std::optional<std::string>;
using Row = std::vector<Field>;

// Splits text into rows and fields and undoes the escapes. A last line
// without its newline still counts as a row; an empty text has no rows.
std::vector<Row> ParseRows(std::string_view text);

// Undoes the escapes of one field (not \N, which ParseRows handles).
std::string Unescape(std::string_view field);

}  // namespace lm::rowtext

#endif  // LM_TOOLS_ROW_TEXT_H_
