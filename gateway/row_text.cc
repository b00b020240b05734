// Escaping of fields and rows for the reply values.
#include "gateway/row_text.h"

namespace lm::gateway {
namespace {

const char kHexDigits[] = "0123456789abcdef";

// The two nibbles index the digit table: byte 0x1b gives \x1b.
void AppendHexEscape(unsigned char byte, std::string* out) {
  out->push_back('\\');
  out->push_back('x');
  out->push_back(kHexDigits[byte >> 4]);
  out->push_back(kHexDigits[byte & 0x0f]);
}

// The two-character escape of c, or nullptr when it has none.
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

}  // namespace

// i must be below bytes.size(), as the lead byte is read unchecked.
size_t XmlCharLength(std::string_view bytes, size_t i) {
  const auto at = [&](size_t k) {
    return static_cast<unsigned char>(bytes[k]);
  };
  const unsigned char lead = at(i);
  if (lead < 0x80) {
    return (lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r') ? 1
                                                                          : 0;
  }
  size_t length;
  uint32_t code;
  // 0xc0 and 0xc1 could start overlong forms only, and a lead above 0xf4 would pass U+10FFFF, so
  // neither is accepted.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid.
  if (bytes.size() - i < length) return 0;
  // Each continuation byte adds six bits: e2 82 ac gives 0x2, then 0x82, then 0x20ac, with length
  // 3.
  for (size_t k = 1; k < length; ++k) {
    const unsigned char c = at(i + k);
    if ((c & 0xc0) != 0x80) return 0;
    code = (code << 6) | (c & 0x3f);
  }
  // Overlong forms, surrogates, values past U+10FFFF, and the two
  // non-characters XML excludes.
  if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
      (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff || code == 0xfffe ||
      code == 0xffff) {
    return 0;
  }
  return length;
}

void AppendEscapedField(std::string_view bytes, std::string* out) {
  out->reserve(out->size() + bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (const char* escape = ShortEscape(c)) {
      out->append(escape);
      ++i;
      continue;
    }
    // DEL is a legal XML character, so XmlCharLength would let it through unchanged.
    if (c == 0x7f) {
      AppendHexEscape(c, out);
      ++i;
      continue;
    }
    const size_t length = XmlCharLength(bytes, i);
    // Just one byte is escaped and the scan resumes at the next, so a cut-off e2 82 becomes
    // \xe2\x82.
    if (length == 0) {
      AppendHexEscape(c, out);
      ++i;
      continue;
    }
    out->append(bytes.substr(i, length));
    i += length;
  }
}

void AppendRow(const Row& row, std::string* out) {
  for (size_t k = 0; k < row.size(); ++k) {
    if (k > 0) out->push_back('\t');
    // No text field can look like this: a text of \N has its backslash doubled and comes out as
    // \\N.
    if (row[k].is_null) {
      out->append("\\N");
    } else {
      AppendEscapedField(row[k].text, out);
    }
  }
  out->push_back('\n');
}

// Bytes 00 ff give \x00ff, and an empty value gives a bare \x.
std::string HexForm(std::string_view bytes) {
  std::string hex = "\\x";
  hex.reserve(2 + 2 * bytes.size());
  for (unsigned char c : bytes) {
    hex.push_back(kHexDigits[c >> 4]);
    hex.push_back(kHexDigits[c & 0x0f]);
  }
  return hex;
}

}  // namespace lm::gateway
