// UTF-8 and the characters of XML 1.0: the one place that decides whether
// bytes are well-formed UTF-8 (every sequence in its shortest form, no
// surrogate, nothing beyond U+10FFFF) and whether they are characters XML
// allows (neither U+FFFE nor U+FFFF, and of the C0 controls only tab,
// newline and carriage return).
//
// One sequence at a time (DecodeUtf8, XmlCharLength) for the encoders and
// converters; a whole text at once (IsXmlUtf8) for the strict reply reader,
// which checks a reply with it once, before it reads, so that its scans can
// pass over non-ASCII bytes as over any other ordinary byte. Thread-safe;
// allocates nothing.
#ifndef LM_COMMON_XML_UTF8_H_
#define LM_COMMON_XML_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace lm {

// The length of the well-formed UTF-8 sequence at text[0, size), with its
// code point in *code; 0 (and *code unspecified) when the bytes there are
// none: an empty text, a continuation or invalid lead byte, a sequence cut
// short, an overlong form, a surrogate or a value beyond U+10FFFF. Reads no
// byte past the sequence's end.
size_t DecodeUtf8(const char* text, size_t size, char32_t* code);

// Whether code point c is a character XML 1.0 allows: tab, newline,
// carriage return, U+0020 to U+D7FF, U+E000 to U+FFFD, U+10000 to
// U+10FFFF.
constexpr bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Writes code point c (at most U+10FFFF) in UTF-8 at out, which has room
// for four bytes, and returns the end of what it wrote. Inline: the strict
// readers write every character reference through it.
inline char* PutUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Appends code point c (at most U+10FFFF) to *out in UTF-8.
inline void AppendUtf8(char32_t c, std::string* out) {
  char bytes[4];
  out->append(bytes, PutUtf8(c, bytes) - bytes);
}

// The length of the UTF-8 sequence at bytes[i] when it is a character XML
// 1.0 allows (tab, newline and carriage return included, the other C0
// controls and U+FFFE, U+FFFF excluded); 0 otherwise. i < bytes.size().
size_t XmlCharLength(std::string_view bytes, size_t i);

// Whether a whole text is UTF-8 of characters XML allows, as far as the
// encoding decides: as XmlCharLength at every character, but control
// characters are not looked at (they are single bytes; the strict reader's
// scans refuse them where XML does).

// NUL bytes that must follow a text handed to the checks below: they read
// whole blocks of 16 bytes, up to the block that holds the first byte after
// the text.
constexpr size_t kXmlUtf8Padding = 16;

// Whether text[0, size) is UTF-8 of characters XML allows (see above); the
// text must be followed by kXmlUtf8Padding NUL bytes. Uses the processor's
// vector instructions where it has them (SSSE3), IsXmlUtf8Portable
// otherwise; the two agree on every text.
bool IsXmlUtf8(const char* text, size_t size);

// The same check, one character at a time, on every processor.
bool IsXmlUtf8Portable(const char* text, size_t size);

}  // namespace lm

#endif  // LM_COMMON_XML_UTF8_H_
