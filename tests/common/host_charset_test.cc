// The host's narrow character set from the thread's locale, and the iconv
// conversions the reply document, the driver and the Qt view rely on.
#include "common/host_charset.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_env.h"
#include "tests/support/thread_locale.h"

namespace lm {
namespace {

using test::TempDir;
using test::ThreadLocale;

// Checks how the thread's locale determines the host codeset, then how CharsetConverter treats
// input it can and cannot convert. The codeset tests install a locale for a scope and read
// HostCodeset inside it, so a locale that failed to install stops the test before a result from
// another locale is judged. The converter tests name both character sets themselves and run one
// table through Open and Convert.
TEST(HostCodeset, IsUtf8InThePlainCAndPosixLocales) {
  for (const char* name : {"C", "POSIX"}) {
    SCOPED_TRACE(name);
    ThreadLocale locale(name);
    ASSERT_TRUE(locale.installed());
    // With glibc these locales report ANSI_X3.4-1968, a name IsUtf8Codeset rejects, so UTF-8 here
    // is not that name passed through.
    EXPECT_EQ(HostCodeset(), "UTF-8");
  }
}

TEST(HostCodeset, IsTheCodesetOfTheThreadsLocale) {
  {
    ThreadLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.installed());
    // Asks IsUtf8Codeset instead of comparing text, because platforms spell the codeset
    // differently, for example "utf8".
    EXPECT_TRUE(IsUtf8Codeset(HostCodeset())) << HostCodeset();
  }
  // Declared before the locale built with it, so the folder is destroyed after the locale.
  TempDir folder;
  ThreadLocale latin1 = ThreadLocale::Built("ISO-8859-1", folder);
  ASSERT_TRUE(latin1.installed()) << "localedef could not build C.ISO-8859-1";
  EXPECT_EQ(HostCodeset(), "ISO-8859-1");
}

TEST(HostCodeset, RecognisesTheSpellingsOfUtf8) {
  for (const char* name : {"UTF-8", "utf-8", "UTF8", "utf8", "UTF_8"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsUtf8Codeset(name));
  }
  for (const char* name : {"", "UTF-16", "ISO-8859-1", "ANSI_X3.4-1968"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(IsUtf8Codeset(name));
  }
}

struct ConversionCase {
  const char* name;
  const char* to;
  const char* from;
  CharsetConverter::Unrepresentable policy;
  std::string in;
  // When false, the output is not compared, so the row's empty out promises nothing about what a
  // failed Convert leaves behind.
  bool converts;
  std::string out;
};

TEST(CharsetConverter, ConvertsOrReportsFailure) {
  const auto kFail = CharsetConverter::kFail;
  const auto kQuestionMark = CharsetConverter::kQuestionMark;
  const auto kReplacement = CharsetConverter::kReplacementCharacter;
  // Literals are split after some hex escapes because a following letter such as b is itself a hex
  // digit: "\x81b" would be read as one escape, not as byte 0x81 and a letter.
  const ConversionCase cases[] = {
      {"a byte CP1252 does not define becomes U+FFFD when asked", "UTF-8",
       "CP1252", kReplacement,
       "a\x81"
       "b\x80",
       true,
       "a\xef\xbf\xbd"
       "b\xe2\x82\xac"},
      {"each invalid UTF-8 byte becomes U+FFFD", "UTF-8", "UTF-8", kReplacement,
       "a\xff\xfe"
       "b\xc3",
       true,
       "a\xef\xbf\xbd\xef\xbf\xbd"
       "b\xef\xbf\xbd"},
      {"valid text is unchanged by the replacement", "UTF-8", "ISO-8859-1",
       kReplacement, "caf\xe9", true, "caf\xc3\xa9"},
      {"Latin-1 to UTF-8", "UTF-8", "ISO-8859-1", kFail, "caf\xe9", true,
       "caf\xc3\xa9"},
      {"UTF-8 to Latin-1", "ISO-8859-1", "UTF-8", kQuestionMark, "caf\xc3\xa9",
       true, "caf\xe9"},
      {"a character Latin-1 lacks becomes ?", "ISO-8859-1", "UTF-8",
       kQuestionMark,
       "a\xe4\xb8\xad"
       "b\xf0\x9f\x98\x80"
       "c",
       true, "a?b?c"},
      {"a character the target lacks fails when asked", "ISO-8859-1", "UTF-8",
       kFail, "a\xe4\xb8\xad", false, ""},
      {"empty text", "UTF-8", "ISO-8859-1", kFail, "", true, ""},
      {"invalid UTF-8 byte", "ISO-8859-1", "UTF-8", kFail, "a\xff", false, ""},
      {"invalid UTF-8 is no unrepresentable character", "ISO-8859-1", "UTF-8",
       kQuestionMark, "a\xc0\xaf", false, ""},
      {"UTF-8 cut inside a character", "ISO-8859-1", "UTF-8", kFail, "a\xc3",
       false, ""},
      {"a byte CP1252 does not define", "UTF-8", "CP1252", kFail, "a\x81",
       false, ""},
      {"long text grows the output", "UTF-8", "ISO-8859-1", kFail,
       std::string(50000, '\xe9'), true,
       [] {
         std::string out;
         // Each 0xE9 becomes two bytes, so 50000 bytes in give 100000 out, and an output buffer
         // sized to the input would be too small.
         for (int i = 0; i < 50000; ++i) out += "\xc3\xa9";
         return out;
       }()},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CharsetConverter> converter =
        CharsetConverter::Open(c.to, c.from, c.policy);
    ASSERT_NE(converter, nullptr);
    // Filled beforehand to show that a successful Convert replaces the old content; the empty text
    // must leave it empty.
    std::string out = "left over";
    EXPECT_EQ(converter->Convert(c.in, &out), c.converts);
    if (c.converts) {
      EXPECT_EQ(out, c.out);
    }
    // The converter is reusable after either outcome.
    EXPECT_TRUE(converter->Convert("ok", &out));
    // A failure inside a character, as with the cut "a\xc3", must not carry over into the next
    // call.
    EXPECT_EQ(out, "ok");
  }
}

TEST(CharsetConverter, OpensOnlyWhatItCanConvert) {
  EXPECT_EQ(
      CharsetConverter::Open("UTF-8", "NO-SUCH-SET", CharsetConverter::kFail),
      nullptr);
  // The question mark policy is refused with UTF-8 as the target, and the replacement character
  // below with Latin-1, which has no U+FFFD to write.
  EXPECT_EQ(CharsetConverter::Open("UTF-8", "ISO-8859-1",
                                   CharsetConverter::kQuestionMark),
            nullptr);
  EXPECT_EQ(CharsetConverter::Open("ISO-8859-1", "UTF-8",
                                   CharsetConverter::kReplacementCharacter),
            nullptr);
}

}  // namespace
}  // namespace lm
