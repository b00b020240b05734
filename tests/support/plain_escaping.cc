// The escapings a byte at a time: each byte or UTF-8 sequence looked at on
// its own, with the tables of the escapes written out again here, so that
// a change to the product's tables shows as a difference.
#include "tests/support/plain_escaping.h"

#include "common/hex.h"
#include "common/xml_utf8.h"

namespace lm::test {
namespace {

void AppendHexEscape(unsigned char byte, std::string* out) {
  out->push_back('\\');
  out->push_back('x');
  const char one = static_cast<char>(byte);
  AppendHex(std::string_view(&one, 1), HexCase::kLower, out);
}

// The two-character row text escape of c, or nullptr when it has none.
const char* ShortEscape(unsigned char c) {
  switch (c) {
    case '\\':
      return "\\\\";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\v':
      return "\\v";
    default:
      return nullptr;
  }
}

// The reference that stands for c in an attribute value, or nullptr when c
// stands for itself.
const char* Reference(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&apos;";
    case '\t':
      return "&#9;";
    case '\n':
      return "&#10;";
    case '\r':
      return "&#13;";
    default:
      return nullptr;
  }
}

}  // namespace

void AppendEscapedFieldPlain(std::string_view bytes, std::string* out) {
  out->reserve(out->size() + bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (const char* escape = ShortEscape(c)) {
      out->append(escape);
      ++i;
      continue;
    }
    if (c == 0x7f) {
      AppendHexEscape(c, out);
      ++i;
      continue;
    }
    const size_t length = XmlCharLength(bytes, i);
    if (length == 0) {
      AppendHexEscape(c, out);
      ++i;
      continue;
    }
    out->append(bytes.substr(i, length));
    i += length;
  }
}

void AppendAttributeValuePlain(std::string_view text, std::string* out) {
  size_t i = 0;
  while (i < text.size()) {
    if (const char* reference = Reference(text[i])) {
      out->append(reference);
      ++i;
      continue;
    }
    const size_t length = XmlCharLength(text, i);
    if (length == 0) {
      out->append("\xef\xbf\xbd");  // U+FFFD REPLACEMENT CHARACTER
      ++i;
      continue;
    }
    out->append(text.substr(i, length));
    i += length;
  }
}

}  // namespace lm::test
