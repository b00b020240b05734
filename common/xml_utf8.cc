// UTF-8 one sequence at a time, and the check of whole texts.
//
// The vector form follows the lookup method of Keiser and Lemire
// ("Validating UTF-8 in less than one instruction per byte", 2021): for
// each byte, three table lookups on the high and low half of the byte before
// it and the high half of the byte itself flag every error a pair of bytes
// can show (a lead byte without its continuation, a continuation without a
// lead, the overlong forms, surrogates, code points beyond U+10FFFF); a
// third or fourth byte that must be a continuation is found from the bytes
// two and three places back. U+FFFE and U+FFFF (EF BF BE, EF BF BF), which
// are UTF-8 but no XML characters, are looked for beside. Blocks of 64
// ASCII bytes are passed over after one test. The padding of NUL bytes
// after the text ends a sequence cut short by the end of the text as it
// would end one cut short by any ASCII byte.
#include "common/xml_utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define LM_XML_UTF8_SSSE3 1
#include <immintrin.h>
#endif

namespace lm {
namespace {

using Byte = unsigned char;

bool IsNonCharacter(char32_t code) { return code == 0xFFFE || code == 0xFFFF; }

#if defined(LM_XML_UTF8_SSSE3)

// Error flags of a pair of bytes (the byte before, the byte), as the
// tables below give them.
constexpr char kTooShort = 1 << 0;      // a lead byte, then no continuation
constexpr char kTooLong = 1 << 1;       // ASCII, then a continuation
constexpr char kOverlong3 = 1 << 2;     // E0 80..9F
constexpr char kTooLarge = 1 << 3;      // F4 90..BF, F5..FF 80..BF
constexpr char kSurrogate = 1 << 4;     // ED A0..BF
constexpr char kOverlong2 = 1 << 5;     // C0..C1 80..BF
constexpr char kTooLarge1000 = 1 << 6;  // F5..FF 80..8F
constexpr char kOverlong4 = 1 << 6;     // F0 80..8F
constexpr char kTwoContinuations = static_cast<char>(1 << 7);
constexpr char kCarry = kTooShort | kTooLong | kTwoContinuations;

__attribute__((target("ssse3"))) __m128i Byte1High() {
  return _mm_setr_epi8(
      // 0___: ASCII before
      kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
      kTooLong,
      // 10__: a continuation before
      kTwoContinuations, kTwoContinuations, kTwoContinuations,
      kTwoContinuations,
      // 1100, 1101: a two-byte lead before
      kTooShort | kOverlong2, kTooShort,
      // 1110: a three-byte lead before
      kTooShort | kOverlong3 | kSurrogate,
      // 1111: a four-byte lead (or worse) before
      kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
}

__attribute__((target("ssse3"))) __m128i Byte1Low() {
  constexpr char kLarge = kCarry | kTooLarge | kTooLarge1000;
  return _mm_setr_epi8(
      kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // ____0000
      kCarry | kOverlong2,                            // ____0001
      kCarry, kCarry,                                 // ____001_
      kCarry | kTooLarge,                             // ____0100
      kLarge, kLarge, kLarge,                         // ____0101, ____011_
      kLarge, kLarge, kLarge, kLarge, kLarge,         // ____1000 to ____1100
      kLarge | kSurrogate,                            // ____1101
      kLarge, kLarge);                                // ____111_
}

__attribute__((target("ssse3"))) __m128i Byte2High() {
  return _mm_setr_epi8(
      // 0___: ASCII
      kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
      kTooShort, kTooShort,
      // 1000
      kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge1000 |
          kOverlong4,
      // 1001
      kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge,
      // 101_
      kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
      kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
      // 11__: a lead byte
      kTooShort, kTooShort, kTooShort, kTooShort);
}

// The error bits of block, the 16 bytes after previous.
__attribute__((target("ssse3"), always_inline)) inline __m128i BlockErrors(
    __m128i block, __m128i previous, __m128i byte_1_high, __m128i byte_1_low,
    __m128i byte_2_high) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  __m128i prev1 = _mm_alignr_epi8(block, previous, 15);
  __m128i prev2 = _mm_alignr_epi8(block, previous, 14);
  __m128i prev3 = _mm_alignr_epi8(block, previous, 13);
  __m128i pairs = _mm_and_si128(
      _mm_and_si128(
          _mm_shuffle_epi8(byte_1_high,
                           _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
          _mm_shuffle_epi8(byte_1_low, _mm_and_si128(prev1, nibble))),
      _mm_shuffle_epi8(byte_2_high,
                       _mm_and_si128(_mm_srli_epi16(block, 4), nibble)));
  // A third byte after a lead of three or four bytes, or a fourth after one
  // of four, must be a continuation; the pair check flagged it as a second
  // continuation in a row, which is then no error, and missed it otherwise.
  __m128i third =
      _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  __m128i fourth =
      _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  __m128i must_continue = _mm_and_si128(_mm_or_si128(third, fourth),
                                        _mm_set1_epi8(static_cast<char>(0x80)));
  __m128i errors = _mm_xor_si128(must_continue, pairs);
  // EF BF BE and EF BF BF.
  __m128i nonchar = _mm_and_si128(
      _mm_and_si128(
          _mm_cmpeq_epi8(prev2, _mm_set1_epi8(static_cast<char>(0xEF))),
          _mm_cmpeq_epi8(prev1, _mm_set1_epi8(static_cast<char>(0xBF)))),
      _mm_cmpeq_epi8(
          _mm_max_epu8(block, _mm_set1_epi8(static_cast<char>(0xBE))), block));
  return _mm_or_si128(errors, nonchar);
}

// Non-zero bytes where block ends with a lead byte whose sequence does not
// end within it.
__attribute__((target("ssse3"), always_inline)) inline __m128i Unfinished(
    __m128i block) {
  const __m128i limits =
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                    static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
                    static_cast<char>(0xC0 - 1));
  return _mm_subs_epu8(block, limits);
}

__attribute__((target("ssse3"))) bool IsXmlUtf8Ssse3(const Byte* text,
                                                     size_t size) {
  const __m128i byte_1_high = Byte1High();
  const __m128i byte_1_low = Byte1Low();
  const __m128i byte_2_high = Byte2High();
  // The blocks to check end with the one that holds text[size], a NUL.
  const Byte* const end = text + size + 1;
  const Byte* p = text;
  __m128i previous = _mm_setzero_si128();
  __m128i unfinished = _mm_setzero_si128();
  __m128i errors = _mm_setzero_si128();
  while (end - p >= 64) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    if (_mm_movemask_epi8(any) == 0) {
      // ASCII: an error only if the block before left a sequence unfinished.
      errors = _mm_or_si128(errors, unfinished);
      unfinished = _mm_setzero_si128();
    } else {
      errors = _mm_or_si128(errors, BlockErrors(a, previous, byte_1_high,
                                                byte_1_low, byte_2_high));
      errors = _mm_or_si128(
          errors, BlockErrors(b, a, byte_1_high, byte_1_low, byte_2_high));
      errors = _mm_or_si128(
          errors, BlockErrors(c, b, byte_1_high, byte_1_low, byte_2_high));
      errors = _mm_or_si128(
          errors, BlockErrors(d, c, byte_1_high, byte_1_low, byte_2_high));
      unfinished = Unfinished(d);
    }
    previous = d;
    p += 64;
  }
  for (; p < end; p += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    errors = _mm_or_si128(errors, BlockErrors(block, previous, byte_1_high,
                                              byte_1_low, byte_2_high));
    previous = block;
  }
  // The last block holds a NUL after the text, which ends whatever was
  // unfinished before it with an error of its own.
  return _mm_movemask_epi8(_mm_cmpeq_epi8(errors, _mm_setzero_si128())) ==
         0xFFFF;
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

#endif  // LM_XML_UTF8_SSSE3

}  // namespace

size_t DecodeUtf8(const char* text, size_t size, char32_t* code) {
  const Byte* p = reinterpret_cast<const Byte*>(text);
  if (size == 0) return 0;
  const Byte lead = p[0];
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  size_t length;
  Byte low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below
    if (lead == 0xED) high = 0x9F;  // surrogates above
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF above
  } else {
    return 0;  // a continuation byte, C0, C1 (overlong) or F5 and above
  }
  if (size < length || p[1] < low || p[1] > high) return 0;
  char32_t value = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (p[i] & 0x3F);
  }
  *code = value;
  return length;
}

size_t XmlCharLength(std::string_view bytes, size_t i) {
  const Byte lead = static_cast<Byte>(bytes[i]);
  if (lead < 0x80) {
    return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
  }
  char32_t code;
  const size_t length = DecodeUtf8(bytes.data() + i, bytes.size() - i, &code);
  return length == 0 || IsNonCharacter(code) ? 0 : length;
}

bool IsXmlUtf8Portable(const char* text, size_t size) {
  const Byte* p = reinterpret_cast<const Byte*>(text);
  const Byte* const end = p + size;
  while (p < end) {
    if (end - p >= 8) {
      uint64_t eight;
      std::memcpy(&eight, p, 8);
      if ((eight & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    char32_t code;
    size_t length = DecodeUtf8(reinterpret_cast<const char*>(p),
                               static_cast<size_t>(end - p), &code);
    if (length == 0 || IsNonCharacter(code)) return false;
    p += length;
  }
  return true;
}

bool IsXmlUtf8(const char* text, size_t size) {
#if defined(LM_XML_UTF8_SSSE3)
  if (HasSsse3()) {
    return IsXmlUtf8Ssse3(reinterpret_cast<const Byte*>(text), size);
  }
#endif
  return IsXmlUtf8Portable(text, size);
}

}  // namespace lm
