// Blank trimming and case-blind comparison.
#include "common/ascii_text.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

// Runs three trimming functions over one table, then checks case folding and comparison on single
// examples. Each row holds an input and the three results, so it shows where the trims part:
// blanks are space and tab, while white space also takes in line ends, vertical tab and form feed.
struct TrimCase {
  const char* name;
  // A std::string rather than a const char*, because one row holds a leading NUL and passes its
  // length, 3, explicitly.
  std::string text;
  std::string leading_blanks;  // what TrimLeadingBlanks leaves
  std::string blanks;          // TrimBlanks
  std::string white_space;     // TrimWhiteSpace
};

TEST(AsciiText, TrimsBlanksOrAllWhiteSpaceAndNothingElse) {
  const TrimCase cases[] = {
      {"empty", "", "", "", ""},
      {"only blanks", " \t ", "", "", ""},
      {"blanks around", " \ta b\t ", "a b\t ", "a b", "a b"},
      {"line ends are no blanks", "\r\n a \n", "\r\n a \n", "\r\n a \n", "a"},
      {"vertical tab and form feed", "\v\fa\f\v", "\v\fa\f\v", "\v\fa\f\v",
       "a"},
      {"NUL and non-ASCII bytes stay", std::string("\0a\xa0", 3),
       std::string("\0a\xa0", 3), std::string("\0a\xa0", 3),
       std::string("\0a\xa0", 3)},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TrimLeadingBlanks(c.text), c.leading_blanks);
    EXPECT_EQ(TrimBlanks(c.text), c.blanks);
    EXPECT_EQ(TrimWhiteSpace(c.text), c.white_space);
  }
}

TEST(AsciiText, OnlyAsciiLettersHaveACase) {
  EXPECT_EQ(AsciiLowercase("Login ÄÖ [UserInfo] @Z"), "login ÄÖ [userinfo] @z");
  EXPECT_TRUE(EqualsIgnoringAsciiCase("DestinationPath", "destinationPATH"));
  EXPECT_TRUE(EqualsIgnoringAsciiCase("", ""));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("Login", "Logins"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("\xc3\xa4", "\xc3\x84"));  // ä, Ä
  // These differ only in bit 0x20, as 'A' and 'a' do, so a comparison that merely ignored that bit
  // would call them equal.
  EXPECT_FALSE(EqualsIgnoringAsciiCase("@", "`"));  // 0x40 and 0x60
  EXPECT_FALSE(EqualsIgnoringAsciiCase("[", "{"));
  EXPECT_EQ(AsciiLower('Q'), 'q');
  EXPECT_EQ(AsciiLower('\xC4'), '\xC4');
  EXPECT_TRUE(IsBlank(' '));
  EXPECT_TRUE(IsBlank('\t'));
  EXPECT_FALSE(IsBlank('\n'));
}

}  // namespace
}  // namespace lm
