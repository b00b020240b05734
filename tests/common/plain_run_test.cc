// The scan for runs of plain bytes: the vector scan and the portable scan
// give the run the definition gives (printable ASCII that is no stop byte)
// for the stop sets the escapes use, with every byte value at every position
// of the first blocks, on every length from 0 to 40, and read nothing past
// the end; and the run of non-ASCII characters ends where a character does.
#include "common/plain_run.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace lm {
namespace {

using Run = size_t (*)(const char*, size_t);

struct StopSet {
  const char* name;
  std::string_view stops;
  Run portable;
  Run vector;  // nullptr where the SSE2 scan is not built
};

template <char... kStops>
StopSet Make(const char* name) {
  static constexpr char kText[] = {kStops..., '\0'};
#if defined(LM_PLAIN_RUN_SSE2)
  const Run vector = PlainBytes<kStops...>::RunSse2;
#else
  const Run vector = nullptr;
#endif
  return {name, std::string_view(kText, sizeof...(kStops)),
          PlainBytes<kStops...>::RunPortable, vector};
}

// None, the row text's and the attribute value's.
const StopSet kStopSets[] = {
    Make<>("no stop bytes"),
    Make<'\\', '\x7f'>("backslash and DEL"),
    Make<'&', '<', '>', '"', '\''>("the five entity characters"),
};

bool IsPlain(const StopSet& set, unsigned char c) {
  return c >= 0x20 && c < 0x80 &&
         set.stops.find(static_cast<char>(c)) == std::string_view::npos;
}

// Letters, and a control byte after the end that a scan reading too far
// would count on to stop.
std::string Letters(size_t length) {
  std::string text;
  for (size_t k = 0; k < length; ++k) text += static_cast<char>('a' + k % 26);
  return text + '\x01';
}

TEST(PlainRun, EveryByteValueAtEveryPositionOnEveryLength) {
  for (const StopSet& set : kStopSets) {
    SCOPED_TRACE(set.name);
#if defined(LM_PLAIN_RUN_SSE2)
    ASSERT_TRUE(HasSse2());
#endif
    for (size_t length = 0; length <= 40; ++length) {
      SCOPED_TRACE("length " + std::to_string(length));
      const std::string letters = Letters(length);
      ASSERT_EQ(set.portable(letters.data(), length), length);
      if (set.vector != nullptr) {
        ASSERT_EQ(set.vector(letters.data(), length), length);
      }
      for (size_t position = 0; position < length; ++position) {
        for (int byte = 0; byte < 256; ++byte) {
          std::string text = letters;
          text[position] = static_cast<char>(byte);
          const size_t expected = IsPlain(set, static_cast<unsigned char>(byte))
                                      ? length
                                      : position;
          SCOPED_TRACE("byte " + std::to_string(byte) + " at " +
                       std::to_string(position));
          ASSERT_EQ(set.portable(text.data(), length), expected);
          if (set.vector != nullptr) {
            ASSERT_EQ(set.vector(text.data(), length), expected);
          }
        }
      }
    }
  }
}

struct NonAsciiCase {
  const char* name;
  std::string text;
  size_t expected;
};

TEST(NonAsciiRun, EndsAtASCIIAndAtTheFirstByteOfNoCharacter) {
  const NonAsciiCase kCases[] = {
      {"ASCII starts none", "a\xc3\xa9", 0},
      {"two, three and four bytes, then ASCII",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z", 9},
      {"a lone continuation byte", "\xc3\xa9\x80", 2},
      {"a cut sequence at the end", "\xc3\xa9\xe2\x82", 2},
      {"a surrogate", "\xed\xa0\x80", 0},
      {"U+FFFE is no XML character", "\xc3\xa9\xef\xbf\xbe", 2},
  };
  for (const NonAsciiCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NonAsciiRun(c.text, 0), c.expected);
  }
}

}  // namespace
}  // namespace lm
