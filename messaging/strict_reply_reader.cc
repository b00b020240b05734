// The strict reader of replies.
//
// How it stays inside the text without bounds checks: the text is followed
// by kPadding NUL bytes, a NUL is legal nowhere in a document, and every
// scan stops at the first byte it does not expect, so no scan passes the
// end; lookahead reaches at most 64 bytes past the current position (one
// window of a value, see ReadQuotedValue), which is never past the NUL after
// the text. A scan that meets a byte it does not expect declines.
//
// Speed: the whole text is checked to be UTF-8 of XML characters first
// (xml_utf8.h), so that the scans below pass over non-ASCII bytes as over
// any other ordinary byte. Runs of ordinary bytes in attribute values and
// character data are skipped (or copied) sixteen at a time with SSE2 where
// the compiler offers it, byte by byte elsewhere; only references, white
// space to normalise and markup are looked at one by one, and the references
// a reply is full of (the five entities, tab, line feed, carriage return)
// are each matched as one word.
#include "messaging/strict_reply_reader.h"

#include <cstdint>
#include <cstring>

#include "common/ascii_text.h"
#include "common/hex.h"
#include "common/xml_utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lm {
namespace {

using Byte = unsigned char;

std::string_view View(const Byte* begin, const Byte* end) {
  return std::string_view(reinterpret_cast<const char*>(begin),
                          static_cast<size_t>(end - begin));
}

constexpr bool IsSpace(Byte c) {
  return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D;
}

const Byte* SkipSpace(const Byte* p) {
  while (IsSpace(*p)) ++p;
  return p;
}

// The ASCII part of XML's Name production, without ':'.
constexpr uint8_t kNameStart = 1;
constexpr uint8_t kNameChar = 2;
struct NameTable {
  uint8_t classes[256];
};
constexpr NameTable MakeNameTable() {
  NameTable table{};
  for (int c = 0; c < 256; ++c) {
    bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    bool inner = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
    table.classes[c] = static_cast<uint8_t>((start ? kNameStart : 0) |
                                            (inner ? kNameChar : 0));
  }
  return table;
}
constexpr NameTable kNames = MakeNameTable();

// The end of the name at p, or nullptr when there is none, when it is
// longer than kMaxName, or when it begins with "xml" in any case (names
// reserved to XML, such as xmlns, are left to libxml2). The name ends at
// the first byte that cannot continue it; a ':' or a non-ASCII byte there
// makes the caller decline, as nothing after a name may be either.
const Byte* ReadName(const Byte* p) {
  if ((kNames.classes[*p] & kNameStart) == 0) return nullptr;
  const Byte* end = p + 1;
  while ((kNames.classes[*end] & kNameChar) != 0) ++end;
  if (static_cast<size_t>(end - p) > StrictReplyReader::kMaxName) {
    return nullptr;
  }
  if (end - p >= 3 && (p[0] | 0x20) == 'x' && (p[1] | 0x20) == 'm' &&
      (p[2] | 0x20) == 'l') {
    return nullptr;
  }
  return end;
}

// XML's Char production.
// The reference at p (its '&'): one of the five predefined entities, or a
// character reference of at most six hex or seven decimal digits to a
// character XML allows. Writes the character in UTF-8 at *out, advancing
// it, and returns the position after the ';'; nullptr for anything else.
const Byte* ReadAnyReference(const Byte* p, char** out) {
  switch (p[1]) {
    case 'l':
    case 'g':
      if (p[2] != 't' || p[3] != ';') return nullptr;
      *(*out)++ = p[1] == 'l' ? '<' : '>';
      return p + 4;
    case 'a':
      if (p[2] == 'm' && p[3] == 'p' && p[4] == ';') {
        *(*out)++ = '&';
        return p + 5;
      }
      if (p[2] != 'p' || p[3] != 'o' || p[4] != 's' || p[5] != ';') {
        return nullptr;
      }
      *(*out)++ = '\'';
      return p + 6;
    case 'q':
      if (p[2] != 'u' || p[3] != 'o' || p[4] != 't' || p[5] != ';') {
        return nullptr;
      }
      *(*out)++ = '"';
      return p + 6;
    case '#':
      break;
    default:
      return nullptr;
  }
  uint32_t value = 0;
  const Byte* digits;
  const Byte* q;
  if (p[2] == 'x') {
    digits = p + 3;
    for (q = digits;; ++q) {
      const int digit = HexDigitValue(static_cast<char>(*q));
      if (digit < 0) break;
      if (q - digits == 6) return nullptr;
      value = value * 16 + static_cast<uint32_t>(digit);
    }
  } else {
    digits = p + 2;
    for (q = digits; *q >= '0' && *q <= '9'; ++q) {
      if (q - digits == 7) return nullptr;
      value = value * 10 + (*q - '0');
    }
  }
  if (q == digits || *q != ';' || !IsXmlChar(value)) return nullptr;
  *out = PutUtf8(value, *out);
  return q + 1;
}

// The references replies are full of (the five entities, tab, line feed,
// carriage return), each matched as one word: its bytes (pattern,
// little-endian, under mask), its length and the character it stands for.
// The entry to try is chosen by the reference's second and fourth bytes,
// which tell these eight apart, so that finding the character needs no
// branch that depends on which reference it is (such branches are
// mispredicted whenever references come in no fixed order); an entry for no
// reference has an empty mask and the pattern 1, which nothing matches.
struct CommonReference {
  uint64_t pattern;
  uint64_t mask;
  uint8_t length;
  char character;
};

// The class of byte c among the bytes of classes: 1 + its place there, 0
// when it is none of them.
constexpr uint8_t ByteClass(int c, std::string_view classes) {
  for (size_t k = 0; k < classes.size(); ++k) {
    if (c == classes[k]) return static_cast<uint8_t>(k + 1);
  }
  return 0;
}
// What tells the references apart at their second byte and at their fourth.
constexpr std::string_view kSecondBytes = "lgaq#";
constexpr std::string_view kFourthBytes = ";po03";

constexpr CommonReference MakeReference(const char* text, char character) {
  CommonReference reference{0, 0, 0, character};
  for (; text[reference.length] != '\0'; ++reference.length) {
    reference.pattern |= uint64_t{static_cast<Byte>(text[reference.length])}
                         << (8 * reference.length);
    reference.mask |= uint64_t{0xFF} << (8 * reference.length);
  }
  return reference;
}

struct CommonReferenceTable {
  uint8_t second[256];  // class among kSecondBytes times 8
  uint8_t fourth[256];  // class among kFourthBytes
  CommonReference entries[64];
};

constexpr CommonReferenceTable MakeCommonReferenceTable() {
  CommonReferenceTable table{};
  for (int c = 0; c < 256; ++c) {
    table.second[c] = static_cast<uint8_t>(ByteClass(c, kSecondBytes) * 8);
    table.fourth[c] = ByteClass(c, kFourthBytes);
  }
  for (CommonReference& entry : table.entries) entry = {1, 0, 0, 0};
  const CommonReference common[] = {
      MakeReference("&lt;", '<'),   MakeReference("&gt;", '>'),
      MakeReference("&amp;", '&'),  MakeReference("&apos;", '\''),
      MakeReference("&quot;", '"'), MakeReference("&#9;", '\t'),
      MakeReference("&#10;", '\n'), MakeReference("&#13;", '\r'),
  };
  for (const CommonReference& reference : common) {
    int second = static_cast<int>((reference.pattern >> 8) & 0xFF);
    int fourth = static_cast<int>((reference.pattern >> 24) & 0xFF);
    table.entries[table.second[second] + table.fourth[fourth]] = reference;
  }
  return table;
}
constexpr CommonReferenceTable kCommonReferences = MakeCommonReferenceTable();

// The common reference at p (its '&'), or nullptr when p holds none. p is
// followed by at least eight readable bytes (the padding at the end).
inline const CommonReference* CommonReferenceAt(const Byte* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  const CommonReference& common =
      kCommonReferences.entries[kCommonReferences.second[p[1]] +
                                kCommonReferences.fourth[p[3]]];
  return (word & common.mask) == common.pattern ? &common : nullptr;
}

// ReadAnyReference, with the common references matched at once.
inline const Byte* ReadReference(const Byte* p, char** out) {
  const CommonReference* common = CommonReferenceAt(p);
  if (common == nullptr) return ReadAnyReference(p, out);
  *(*out)++ = common->character;
  return p + common->length;
}

#if defined(__SSE2__)
// One bit for each byte of v that is a, b or c or below 0x20.
unsigned SpecialBits(__m128i v, __m128i a, __m128i b, __m128i c) {
  const __m128i below_blank = _mm_set1_epi8(0x1F);
  __m128i hits = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)),
      _mm_or_si128(_mm_cmpeq_epi8(v, c),
                   _mm_cmpeq_epi8(_mm_min_epu8(v, below_blank), v)));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// The first byte at or after p that is a, b or c or below 0x20 (the
// padding's NUL at the latest).
template <Byte a, Byte b, Byte c>
const Byte* SkipOrdinary(const Byte* p) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(static_cast<char>(a));
  const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
  const __m128i vc = _mm_set1_epi8(static_cast<char>(c));
  for (;; p += 16) {
    unsigned bits = SpecialBits(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), va, vb, vc);
    if (bits != 0) return p + __builtin_ctz(bits);
  }
#else
  while (*p >= 0x20 && *p != a && *p != b && *p != c) ++p;
  return p;
#endif
}

// For each of the 64 bytes at p (bit i for p[i]): in specials, whether it is
// quote, '<', '&' or below 0x20; in semicolons, whether it is ';'.
struct ValueWindow {
  uint64_t specials;
  uint64_t semicolons;
};

template <Byte quote>
ValueWindow ValueBits(const Byte* p) {
  ValueWindow window{0, 0};
#if defined(__SSE2__)
  const __m128i vq = _mm_set1_epi8(static_cast<char>(quote));
  const __m128i vl = _mm_set1_epi8('<');
  const __m128i va = _mm_set1_epi8('&');
  const __m128i vs = _mm_set1_epi8(';');
  for (int i = 0; i < 64; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    window.specials |= uint64_t{SpecialBits(v, vq, vl, va)} << i;
    window.semicolons |= uint64_t{static_cast<unsigned>(
                             _mm_movemask_epi8(_mm_cmpeq_epi8(v, vs)))}
                         << i;
  }
#else
  for (int i = 0; i < 64; ++i) {
    Byte c = p[i];
    if (c == quote || c == '<' || c == '&' || c < 0x20) {
      window.specials |= uint64_t{1} << i;
    }
    if (c == ';') window.semicolons |= uint64_t{1} << i;
  }
#endif
  return window;
}

// Copies [from, to) to *out and advances it. May write up to 16 bytes
// beyond what it copies, and read as far beyond to. The first 16 bytes are
// copied whatever the count: between references runs are short, often
// empty, and a test of the count would be a branch mispredicted often.
inline void CopyRun(const Byte* from, const Byte* to, char** out) {
  size_t count = static_cast<size_t>(to - from);
#if defined(__SSE2__)
  char* o = *out;
  size_t done = 0;
  do {
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(o + done),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done)));
    done += 16;
  } while (done < count);
#else
  std::memcpy(*out, from, count);
#endif
  *out += count;
}

// The attribute value whose opening quote is at p. Returns the position
// after its closing quote and sets *value to the normalised value: a view
// of the text when it needed no change, otherwise written at *out, which
// is advanced past it. nullptr when the value is not well-formed ('<', a
// bad reference or character, no closing quote).
//
// A value that needs changes is read in windows of 64 bytes: one mask of
// the bytes that need a look and one of the semicolons, then a walk from bit
// to bit, copying the runs between them. The next position to look at, and
// the end of a common reference, come from the masks rather than from the
// bytes just read, so the walk does not wait for each load and decode:
// measured on 75 kB of references in random order, this is twice as fast
// as a walk that decides each step from the bytes.
template <Byte quote>
const Byte* ReadQuotedValue(const Byte* p, char** out,
                            std::string_view* value) {
  const Byte* start = ++p;
  p = SkipOrdinary<quote, '<', '&'>(p);
  if (*p == quote) {  // the value is the text itself
    *value = View(start, p);
    return p + 1;
  }
  char* begin = *out;
  char* o = begin;
  CopyRun(start, p, &o);
  // The window begins at base; bits holds what is left of its mask, from
  // copied on. A window never begins past the text's NUL, so its 64 bytes
  // lie within the text and its padding.
  const Byte* base = p;
  const Byte* copied = p;
  ValueWindow window = ValueBits<quote>(base);
  uint64_t bits = window.specials;
  for (;;) {
    while (bits == 0) {
      // The next window begins after this one, or after a reference that
      // ran past its end.
      const Byte* next = base + 64 > copied ? base + 64 : copied;
      CopyRun(copied, next, &o);
      copied = base = next;
      window = ValueBits<quote>(base);
      bits = window.specials;
    }
    unsigned at = static_cast<unsigned>(__builtin_ctzll(bits));
    const Byte* special = base + at;
    bits &= bits - 1;
    CopyRun(copied, special, &o);
    Byte c = *special;
    if (c == '&') {
      // No byte of a reference but its '&' has a bit, so the next bit is
      // the next byte to look at. The common references end at the first
      // ';', whose place the window's mask gives at once.
      uint64_t semicolons = window.semicolons >> at;
      const CommonReference* common = CommonReferenceAt(special);
      if (common != nullptr && semicolons != 0) {
        *o++ = common->character;
        copied = special + __builtin_ctzll(semicolons) + 1;
      } else {
        copied = ReadAnyReference(special, &o);
        if (copied == nullptr) return nullptr;
      }
    } else if (c == quote) {
      *value = std::string_view(begin, static_cast<size_t>(o - begin));
      *out = o;
      return special + 1;
    } else if (c == '\t' || c == '\n') {  // white space becomes a blank
      *o++ = ' ';
      copied = special + 1;
    } else if (c == '\r') {  // and a line end one blank, CR LF included
      *o++ = ' ';
      copied = special + 1;
      if (*copied == '\n') {
        ++copied;
        bits &= bits - 1;  // the line feed's bit, if it is in this window
      }
    } else {  // '<', another control character, or the end
      return nullptr;
    }
  }
}

const Byte* ReadValue(const Byte* p, char** out, std::string_view* value) {
  if (*p == '"') return ReadQuotedValue<'"'>(p, out, value);
  if (*p == '\'') return ReadQuotedValue<'\''>(p, out, value);
  return nullptr;
}

// Character data from p up to the next '<', whose position it returns;
// nullptr when the data is not well-formed (a bad reference or character,
// "]]>", the end of the text) or holds a reference to an entity other than
// the five.
const Byte* ReadCharData(const Byte* p) {
  for (;;) {
    p = SkipOrdinary<'<', '&', ']'>(p);
    Byte c = *p;
    if (c == '<') return p;
    if (c == '&') {
      char scratch[4];
      char* o = scratch;
      p = ReadReference(p, &o);
      if (p == nullptr) return nullptr;
    } else if (c == ']') {
      if (p[1] == ']' && p[2] == '>') return nullptr;
      ++p;
    } else if (IsSpace(c)) {
      ++p;
    } else {
      return nullptr;
    }
  }
}

// One pseudo-attribute of the XML declaration at p: white space, name,
// '=' between optional white space, and a quoted value of letters, digits,
// '.', '_' and '-'. Returns the position after it, with *value set; nullptr
// when p does not hold one called name.
const Byte* ReadPseudoAttribute(const Byte* p, std::string_view name,
                                std::string_view* value) {
  const Byte* q = SkipSpace(p);
  if (q == p || View(q, q + name.size()) != name) return nullptr;
  q = SkipSpace(q + name.size());
  if (*q != '=') return nullptr;
  q = SkipSpace(q + 1);
  Byte quote = *q;
  if (quote != '"' && quote != '\'') return nullptr;
  const Byte* start = ++q;
  while ((kNames.classes[*q] & kNameChar) != 0) ++q;
  if (*q != quote) return nullptr;
  *value = View(start, q);
  return q + 1;
}

// The XML declaration at p (which holds "<?"): version 1.0, then
// optionally encoding UTF-8 (in any case) and standalone yes or no, in this
// order. Returns the position after its "?>"; nullptr for a processing
// instruction, another version or encoding, or a malformed declaration.
const Byte* ReadXmlDeclaration(const Byte* p) {
  if (std::memcmp(p, "<?xml", 5) != 0) return nullptr;
  std::string_view value;
  const Byte* q = ReadPseudoAttribute(p + 5, "version", &value);
  if (q == nullptr || value != "1.0") return nullptr;
  if (const Byte* r = ReadPseudoAttribute(q, "encoding", &value)) {
    if (!EqualsIgnoringAsciiCase(value, "UTF-8")) return nullptr;
    q = r;
  }
  if (const Byte* r = ReadPseudoAttribute(q, "standalone", &value)) {
    if (value != "yes" && value != "no") return nullptr;
    q = r;
  }
  q = SkipSpace(q);
  return q[0] == '?' && q[1] == '>' ? q + 2 : nullptr;
}

}  // namespace

bool StrictReplyReader::Read(const char* text, size_t size,
                             std::vector<ArgAttributes>* args) {
  static_assert(kPadding >= kXmlUtf8Padding, "the UTF-8 check reads ahead");
  args->clear();
  open_.clear();
  if (size == 0 || size > kMaxText) return false;
  if (!IsXmlUtf8(text, size)) return false;
  // Values never grow when they are decoded: every reference is at least
  // as long as its character in UTF-8, and a line end at least one blank.
  // The copies of runs write up to 16 bytes beyond, into the padding's share.
  if (decoded_capacity_ < size + kPadding) {
    decoded_.reset();
    decoded_capacity_ = 0;
    decoded_.reset(new char[size + kPadding]);
    decoded_capacity_ = size + kPadding;
  }
  char* out = decoded_.get();
  const Byte* p = reinterpret_cast<const Byte*>(text);
  const Byte* const end = p + size;

  if (p[0] == '<' && p[1] == '?') {
    p = ReadXmlDeclaration(p);
    if (p == nullptr) return false;
  }
  p = SkipSpace(p);
  if (*p != '<') return false;
  for (;;) {
    // A start tag; p is at its '<'.
    const Byte* name = p + 1;
    p = ReadName(name);
    if (p == nullptr) return false;
    std::string_view element = View(name, p);
    ArgAttributes* arg = nullptr;
    if (element == "Arg") arg = &args->emplace_back();
    std::string_view attributes[kMaxAttributes];
    size_t attribute_count = 0;
    bool empty;
    for (;;) {
      const Byte* q = SkipSpace(p);
      if (*q == '>') {
        p = q + 1;
        empty = false;
        break;
      }
      if (*q == '/') {
        if (q[1] != '>') return false;
        p = q + 2;
        empty = true;
        break;
      }
      if (q == p) return false;  // white space must separate attributes
      const Byte* attribute_end = ReadName(q);
      if (attribute_end == nullptr) return false;
      std::string_view attribute = View(q, attribute_end);
      for (size_t i = 0; i < attribute_count; ++i) {
        if (attributes[i] == attribute) return false;
      }
      if (attribute_count == kMaxAttributes) return false;
      attributes[attribute_count++] = attribute;
      q = SkipSpace(attribute_end);
      if (*q != '=') return false;
      q = SkipSpace(q + 1);
      char* value_out = out;
      std::string_view value;
      p = ReadValue(q, &value_out, &value);
      if (p == nullptr) return false;
      if (arg != nullptr && (attribute == "name" || attribute == "val")) {
        (attribute == "name" ? arg->name : arg->val) = value;
        out = value_out;  // kept; other values are overwritten
      }
    }
    if (!empty) {
      if (open_.size() == kMaxDepth) return false;
      open_.push_back(element);
    }
    // Character data and end tags, up to the next start tag.
    for (;;) {
      if (open_.empty()) {  // the root has ended: white space only after it
        return SkipSpace(p) == end;
      }
      p = ReadCharData(p);
      if (p == nullptr) return false;
      if (p[1] != '/') break;
      const Byte* closing = p + 2;
      const Byte* closing_end = ReadName(closing);
      if (closing_end == nullptr ||
          View(closing, closing_end) != open_.back()) {
        return false;
      }
      p = SkipSpace(closing_end);
      if (*p != '>') return false;
      ++p;
      open_.pop_back();
    }
    // p is at a '<' that opens neither an end tag nor, when a name does not
    // follow, a start tag: comments, CDATA and instructions are declined by
    // ReadName above.
  }
}

}  // namespace lm
