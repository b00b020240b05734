// Whether a text is UTF-8 of characters XML 1.0 allows, as far as the
// encoding decides: every sequence in its shortest form, no surrogate, nothing
// beyond U+10FFFF, and neither U+FFFE nor U+FFFF. Control characters are not
// looked at here (they are single bytes; the strict reader's scans refuse
// them where XML does).
//
// The strict reader checks a whole reply with this once, before it reads,
// so that its scans can pass over non-ASCII bytes as over any other
// ordinary byte. Thread-safe; allocates nothing.
#ifndef LM_MESSAGING_XML_UTF8_H_
#define LM_MESSAGING_XML_UTF8_H_

#include <cstddef>

namespace lm {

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

#endif  // LM_MESSAGING_XML_UTF8_H_
