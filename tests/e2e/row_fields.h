// Row texts as the end-to-end tests compare them: each row a vector of
// fields, each field its unescaped text or nullopt for SQL NULL, decoded by
// the clients' own decoder (tools/row_text.h).
#ifndef LM_TESTS_E2E_ROW_FIELDS_H_
#define LM_TESTS_E2E_ROW_FIELDS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/row_text.h"

namespace lm::e2e {

using Field = std::optional<std::string>;
using Row = std::vector<Field>;

// The rows of text, a last line without its newline included; no rows when
// the decoder refuses the text.
inline std::vector<Row> ParseRows(std::string_view text) {
  rowtext::RowBatch batch;
  std::vector<Row> rows;
  if (!batch.Decode(text, rowtext::RowBatch::Shape::kAsGiven, 0, nullptr)) {
    return rows;
  }
  for (size_t r = 0; r < batch.rows(); ++r) {
    Row& row = rows.emplace_back();
    for (size_t c = 0; c < batch.fields(r); ++c) {
      if (batch.is_null(r, c)) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(batch.value(r, c)));
      }
    }
  }
  return rows;
}

}  // namespace lm::e2e

#endif  // LM_TESTS_E2E_ROW_FIELDS_H_
