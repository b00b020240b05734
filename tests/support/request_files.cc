// Filling the request files: one pass over the file's bytes.
#include "tests/support/request_files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace lm::test {

// Each input byte is looked at once and the output is never scanned again, so the '&' of a
// reference just written stays single. Text that is already escaped gets escaped again: "&lt;"
// becomes "&amp;lt;".
std::string EscapeAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string RequestFromFile(std::string_view name,
                            const std::vector<std::string>& values,
                            Texts texts) {
  const std::string path =
      std::string(LM_TEST_DATA_DIR "/requests/") + std::string(name) + ".xml";
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  const std::string text((std::istreambuf_iterator<char>(file)),
                         std::istreambuf_iterator<char>());
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' before any other character, or as the last byte, is copied as text. There is no escape
    // for it: "%%s" gives a '%' followed by the value.
    const bool placeholder = text[i] == '%' && i + 1 < text.size() &&
                             (text[i + 1] == 's' || text[i + 1] == 'd');
    if (!placeholder) {
      out += text[i];
      continue;
    }
    if (next == values.size()) {
      throw std::runtime_error(path + ": more placeholders than values");
    }
    const std::string& value = values[next++];
    // Only %s under kEscaped is escaped; %d takes its value raw in both modes. The value goes
    // straight to out, so a "%s" inside it is not filled in.
    out += text[i + 1] == 's' && texts == Texts::kEscaped
               ? EscapeAttribute(value)
               : value;
    ++i;
  }
  if (next != values.size()) {
    throw std::runtime_error(path + ": more values than placeholders");
  }
  return out;
}

}  // namespace lm::test
