// Writing reply documents.
#include "gateway/reply_writer.h"

#include "common/row_text.h"
#include "common/xml_utf8.h"

#if defined(__x86_64__) || defined(__i386__)
#define LM_REPLY_WRITER_SSE2 1
#include <immintrin.h>
#endif

namespace lm::gateway {
namespace {

// The entity or character reference that stands for c in an attribute
// value, or nullptr when c stands for itself.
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

// Whether byte c stands for itself without a look at what follows: ASCII
// from the blank on, but for the five characters of the entity references.
inline bool IsPlain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' &&
         c != '"' && c != '\'';
}

// The number of plain bytes at the start of p[0, size).
size_t PlainRunPortable(const char* p, size_t size) {
  size_t i = 0;
  while (i < size && IsPlain(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

#if defined(LM_REPLY_WRITER_SSE2)
// The same, 16 bytes at a time: a byte is not plain when it is below 0x20
// or at 0x80 and above (both below 0x20 as signed bytes), or one of & < > "
// and '.
__attribute__((target("sse2"))) size_t PlainRunSse2(const char* p,
                                                    size_t size) {
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i quot = _mm_set1_epi8('"');
  const __m128i apos = _mm_set1_epi8('\'');
  size_t i = 0;
  for (; size - i >= 16; i += 16) {
    const __m128i block =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(block, space),
                                  _mm_or_si128(_mm_cmpeq_epi8(block, amp),
                                               _mm_cmpeq_epi8(block, lt))),
                     _mm_or_si128(_mm_cmpeq_epi8(block, gt),
                                  _mm_or_si128(_mm_cmpeq_epi8(block, quot),
                                               _mm_cmpeq_epi8(block, apos))));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  return i + PlainRunPortable(p + i, size - i);
}

bool HasSse2() {
  static const bool has = __builtin_cpu_supports("sse2");
  return has;
}
#endif

// The escaping with runs, its run finder given: a run of bytes that stand
// for themselves (plain bytes and whole UTF-8 sequences of XML characters)
// is appended in one piece when a reference or the end interrupts it.
template <size_t (*PlainRun)(const char*, size_t)>
void AppendAttributeRuns(std::string_view text, std::string* out) {
  out->reserve(out->size() + text.size());
  const char* const data = text.data();
  const size_t size = text.size();
  size_t start = 0;  // of the run not yet appended
  size_t i = 0;
  for (;;) {
    i += PlainRun(data + i, size - i);
    if (i == size) break;
    const char c = data[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const size_t length = rowtext::NonAsciiRun(text, i);
      if (length != 0) {
        i += length;
        continue;
      }
    }
    out->append(data + start, i - start);
    if (const char* reference = Reference(c)) {
      out->append(reference);
    } else {
      out->append("\xef\xbf\xbd");  // U+FFFD REPLACEMENT CHARACTER
    }
    start = ++i;
  }
  out->append(data + start, size - start);
}

}  // namespace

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

void AppendAttributeValuePortable(std::string_view text, std::string* out) {
  AppendAttributeRuns<PlainRunPortable>(text, out);
}

void AppendAttributeValue(std::string_view text, std::string* out) {
#if defined(LM_REPLY_WRITER_SSE2)
  if (HasSse2()) {
    AppendAttributeRuns<PlainRunSse2>(text, out);
    return;
  }
#endif
  AppendAttributeRuns<PlainRunPortable>(text, out);
}

ReplyWriter& ReplyWriter::Add(std::string_view name, std::string_view value) {
  args_.append("<Arg name=\"");
  AppendAttributeValue(name, &args_);
  args_.append("\" val=\"");
  AppendAttributeValue(value, &args_);
  args_.append("\"/>");
  return *this;
}

ReplyWriter& ReplyWriter::Add(std::string_view name, int64_t value) {
  return Add(name, std::string_view(std::to_string(value)));
}

}  // namespace lm::gateway
