// The row text of display_column and information, as clients read it.
#include "tools/row_text.h"

#include <gtest/gtest.h>

namespace lm::rowtext {
namespace {

// Checks ParseRows against a table of texts and the rows each must give, covering row and field
// splitting, NULL, escapes and malformed escapes.
Row R(std::initializer_list<Field> fields) { return Row(fields); }

TEST(RowText, SplitsRowsAndFieldsAndUndoesEveryEscape) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Row> expected;
  };
  // The backslashes are doubled for C++: "\\N" reaches the parser as \N and means NULL, while
  // "\\\\N" reaches it as \\N and means the text \N.
  const Case cases[] = {
      {"empty text has no rows", "", {}},
      {"one row without its last newline", "a\tb", {R({"a", "b"})}},
      {"two rows", "1\tx\n2\ty\n", {R({"1", "x"}), R({"2", "y"})}},
      {"NULL and empty text differ", "\\N\t\t\\\\N\n",
       {R({std::nullopt, "", "\\N"})}},
      {"escaped controls", "a\\tb\\nc\\rd\\\\e\\b\\f\\v\n",
       {R({"a\tb\nc\rd\\e\b\f\v"})}},
      {"hex escapes", "\\x01\\x7f\\x1F\n", {R({"\x01\x7f\x1f"})}},
      {"bytes above 127 stand for themselves", "caf\xc3\xa9\n",
       {R({"caf\xc3\xa9"})}},
      {"a broken hex escape keeps its letter", "\\xZ1\n", {R({"xZ1"})}},
      {"a trailing backslash stays", "a\\", {R({"a\\"})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseRows(c.text), c.expected);
  }
}

}  // namespace
}  // namespace lm::rowtext
