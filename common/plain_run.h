// The runs of bytes that an escape copies as they stand: the one scan and
// the one copying loop of the row text's field escape and of the reply's
// attribute value escape.
//
// A plain byte is printable ASCII (0x20 to 0x7F) that is none of an escape's
// few stop bytes; a run of plain bytes, and a run of UTF-8 sequences of XML
// characters (NonAsciiRun), stand for themselves. The stop bytes are template
// arguments, so that each escape's scan compiles to compares with its own
// constants, as a scan written for it alone would. The scan goes 16 bytes at
// a time with SSE2 where the processor has it; the portable scan gives the
// same answer on every processor. Pure functions, thread-safe.
#ifndef LM_COMMON_PLAIN_RUN_H_
#define LM_COMMON_PLAIN_RUN_H_

#include <cstddef>
#include <string>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#define LM_PLAIN_RUN_SSE2 1
#include <immintrin.h>
#endif

namespace lm {

// The length of the run of non-ASCII characters at bytes[i]: the UTF-8
// sequences of XML characters there, one after another, as XmlCharLength
// finds them; 0 when bytes[i] starts none.
size_t NonAsciiRun(std::string_view bytes, size_t i);

#if defined(LM_PLAIN_RUN_SSE2)
// Whether this processor runs the SSE2 scans (asked once).
inline bool HasSse2() {
  static const bool has = __builtin_cpu_supports("sse2");
  return has;
}
#endif

// The plain bytes of an escape whose stop bytes are kStops (each from 0x20
// to 0x7F).
template <char... kStops>
struct PlainBytes {
  static constexpr bool IsPlain(unsigned char c) {
    return c >= 0x20 && c < 0x80 &&
           ((c != static_cast<unsigned char>(kStops)) && ...);
  }

  // The number of plain bytes at the start of p[0, size), one at a time.
  static size_t RunPortable(const char* p, size_t size) {
    size_t i = 0;
    while (i < size && IsPlain(static_cast<unsigned char>(p[i]))) ++i;
    return i;
  }

#if defined(LM_PLAIN_RUN_SSE2)
  // The same, 16 bytes at a time (only where HasSse2()): a byte is not plain
  // when it is below 0x20 or at 0x80 and above (both below 0x20 as signed
  // bytes), or a stop byte. Reads nothing past p[size - 1].
  __attribute__((target("sse2"))) static size_t RunSse2(const char* p,
                                                        size_t size) {
    const __m128i space = _mm_set1_epi8(0x20);
    size_t i = 0;
    for (; size - i >= 16; i += 16) {
      const __m128i block =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      __m128i special = _mm_cmplt_epi8(block, space);
      ((special = _mm_or_si128(special,
                               _mm_cmpeq_epi8(block, _mm_set1_epi8(kStops)))),
       ...);
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
      if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
    }
    return i + RunPortable(p + i, size - i);
  }
#endif
};

// The escape of one byte that does not stand for itself: appends what
// stands for c to *out.
using EscapeByte = void (*)(unsigned char c, std::string* out);

// Appends text to *out, each run of bytes that stand for themselves (plain
// bytes as Run finds them, and whole UTF-8 sequences of XML characters) in
// one piece when an escaped byte or the end interrupts it, and Escape(c,
// out) in place of every other byte c.
template <size_t (*Run)(const char*, size_t), EscapeByte Escape>
void AppendEscapedWith(std::string_view text, std::string* out) {
  out->reserve(out->size() + text.size());
  const char* const data = text.data();
  const size_t size = text.size();
  size_t start = 0;  // of the run not yet appended
  size_t i = 0;
  for (;;) {
    i += Run(data + i, size - i);
    if (i == size) break;
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 0x80) {
      const size_t length = NonAsciiRun(text, i);
      if (length != 0) {
        i += length;
        continue;
      }
    }
    out->append(data + start, i - start);
    Escape(c, out);
    start = ++i;
  }
  out->append(data + start, size - start);
}

// The same with the scan of Plain (a PlainBytes) the processor runs
// fastest: SSE2 where it has it, the portable one otherwise.
template <class Plain, EscapeByte Escape>
void AppendEscaped(std::string_view text, std::string* out) {
#if defined(LM_PLAIN_RUN_SSE2)
  if (HasSse2()) {
    AppendEscapedWith<Plain::RunSse2, Escape>(text, out);
    return;
  }
#endif
  AppendEscapedWith<Plain::RunPortable, Escape>(text, out);
}

}  // namespace lm

#endif  // LM_COMMON_PLAIN_RUN_H_
