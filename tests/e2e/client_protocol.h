// The lines between the end-to-end tests and e2e_client, both ways: fields
// separated by tabs, each escaped as in the row text
// (docs/information_format.md: \\, \t, \n, \r), so that any text travels
// on one line.
#ifndef LM_TESTS_E2E_CLIENT_PROTOCOL_H_
#define LM_TESTS_E2E_CLIENT_PROTOCOL_H_

#include <string>
#include <string_view>
#include <vector>

#include "common/row_text.h"

namespace lm::e2e {

// The fields as one line, with its newline.
inline std::string ProtocolLine(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line.push_back('\t');
    for (char c : fields[i]) {
      switch (c) {
        case '\\':
          line += "\\\\";
          break;
        case '\t':
          line += "\\t";
          break;
        case '\n':
          line += "\\n";
          break;
        case '\r':
          line += "\\r";
          break;
        default:
          line.push_back(c);
      }
    }
  }
  line.push_back('\n');
  return line;
}

// The fields of one line (without its newline), unescaped.
inline std::vector<std::string> ProtocolFields(std::string_view line) {
  std::vector<std::string> fields;
  for (const rowtext::Row& row : rowtext::ParseRows(line)) {
    for (const rowtext::Field& field : row) {
      fields.push_back(field.value_or("\\N"));
    }
  }
  return fields;
}

}  // namespace lm::e2e

#endif  // LM_TESTS_E2E_CLIENT_PROTOCOL_H_
