// The run of non-ASCII characters; the scans of plain bytes are templates in
// the header.
#include "common/plain_run.h"

#include "common/xml_utf8.h"

namespace lm {
namespace {

inline bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

size_t NonAsciiRun(std::string_view bytes, size_t i) {
  const unsigned char* const p =
      reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  const size_t start = i;
  while (i < size) {
    const unsigned char lead = p[i];
    if (lead < 0x80) break;
    // The two common forms in line: two bytes, and three bytes of a lead
    // with no exception (E0 overlong, ED surrogates and EF U+FFFE, U+FFFF
    // are left to XmlCharLength).
    if (lead >= 0xC2 && lead <= 0xDF && size - i >= 2 &&
        IsContinuation(p[i + 1])) {
      i += 2;
      continue;
    }
    if (((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE) && size - i >= 3 &&
        IsContinuation(p[i + 1]) && IsContinuation(p[i + 2])) {
      i += 3;
      continue;
    }
    const size_t length = XmlCharLength(bytes, i);
    if (length == 0) break;
    i += length;
  }
  return i - start;
}

}  // namespace lm
