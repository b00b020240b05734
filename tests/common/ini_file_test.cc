// The INI line grammar under both rules for blanks, and the escapes of
// values.
#include "common/ini_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lm {
namespace {

// Checks the steps an INI text goes through: splitting into lines, classifying each line under one
// of two rules for blanks, and escaping values so that each fits on one line. Line cases are
// tables run through ExpectLines, which compares kind, name and value together, so a line that
// yields no name or value must leave those empty.
struct LineCase {
  const char* name;
  std::string line;
  IniLineKind kind;
  std::string line_name;  // group name or key
  std::string value;
};

void ExpectLines(IniBlanks blanks, const std::vector<LineCase>& cases) {
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const IniLine line = ClassifyIniLine(c.line, blanks);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.name, c.line_name);
    EXPECT_EQ(line.value, c.value);
  }
}

TEST(IniLine, SettingsFilesTrimSpacesAndTabsAndKeepTheValueAsItStands) {
  // The key loses its surrounding blanks while the value loses only the carriage return at the
  // line's end: " Servername = alpha \r" gives "Servername" and " alpha ".
  ExpectLines(
      IniBlanks::kSpacesAndTabs,
      {
          {"empty", "", IniLineKind::kBlank, "", ""},
          {"blanks and a carriage return", " \t\r", IniLineKind::kBlank, "",
           ""},
          {"a comment after blanks", "  ; note", IniLineKind::kComment, "", ""},
          {"a hash comment", "#x=1", IniLineKind::kComment, "", ""},
          {"a group with blanks", " [ Login ] \r", IniLineKind::kGroup, "Login",
           ""},
          {"an empty group name", "[]", IniLineKind::kGroup, "", ""},
          {"a group not closed", "[Login", IniLineKind::kOther, "", ""},
          {"text after a group", "[Login] x", IniLineKind::kOther, "", ""},
          {"an entry keeps its value's blanks", " Servername = alpha \r",
           IniLineKind::kEntry, "Servername", " alpha "},
          {"the first = splits", "a=b=c", IniLineKind::kEntry, "a", "b=c"},
          {"an empty value", "a=", IniLineKind::kEntry, "a", ""},
          {"no key", " = v", IniLineKind::kOther, "", ""},
          {"no =", "just text", IniLineKind::kOther, "", ""},
          {"a form feed is no blank here", "\f[G]", IniLineKind::kOther, "",
           ""},
          {"a key with a form feed", "\fk=v", IniLineKind::kEntry, "\fk", "v"},
      });
}

TEST(IniLine, GatewayConfigTrimsAllWhiteSpace) {
  // The wider rule changes what is trimmed around groups, keys and comments, not values: "\fport =
  // 1 \r" gives the key "port" but still the value " 1 ".
  ExpectLines(
      IniBlanks::kAllWhiteSpace,
      {
          {"white space only", " \f\v\t\r", IniLineKind::kBlank, "", ""},
          {"a group after a form feed", "\f[gateway]\v", IniLineKind::kGroup,
           "gateway", ""},
          {"an entry", "\fport = 1 \r", IniLineKind::kEntry, "port", " 1 "},
          {"a comment", "\v# port = 1", IniLineKind::kComment, "", ""},
      });
}

TEST(IniLine, SplitsAtNewlinesWithALastLineWithoutOne) {
  EXPECT_EQ(SplitIniLines(""), std::vector<std::string_view>{});
  // A final newline ends its line and starts no empty one, whereas the empty line between two
  // newlines below is kept. The carriage return also stays, for ClassifyIniLine to drop.
  EXPECT_EQ(SplitIniLines("a\n"), std::vector<std::string_view>{"a"});
  EXPECT_EQ(SplitIniLines("a\r\n\nb"),
            (std::vector<std::string_view>{"a\r", "", "b"}));
}

TEST(IniValue, EscapesOnlyWhatALineCannotHoldAndEveryTextRoundTrips) {
  // The length 12 keeps the text whole past its NUL. Backslash, newline, carriage return and NUL
  // are escaped; the tab stays raw.
  EXPECT_EQ(EscapeIniValue(std::string("a\\b\nc\rd\0e f\t", 12)),
            "a\\\\b\\nc\\rd\\0e f\t");
  EXPECT_EQ(UnescapeIniValue("\\q\\"), "\\q\\");  // no escapes: as they stand
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  // "\\n" is a backslash and the letter n. Its backslash must be doubled when stored, or it would
  // read back as a newline.
  for (const std::string& text :
       {every_byte, std::string("\\n"), std::string("\\\\0"), std::string()}) {
    const std::string stored = EscapeIniValue(text);
    // The set is given its length, 3, so that NUL is searched for too.
    EXPECT_EQ(stored.find_first_of(std::string("\n\r\0", 3)),
              std::string::npos);
    EXPECT_EQ(UnescapeIniValue(stored), text);
  }
}

}  // namespace
}  // namespace lm
