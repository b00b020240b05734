/*
 * Pairs SQL expressions with the exact value that must come back for them, and formats the quarter
 * numbers used beside them. Engine differences come from TestBackend, so the list is one case
 * longer where the engine is not PostgreSQL; callers index it modulo its size.
 */
#include "tests/gateway/awkward_texts.h"

#include "tests/gateway/test_backend.h"

namespace lm::gateway::test {

std::vector<AwkwardText> AwkwardTexts() {
  // "ünïcödé € 😀" in UTF-8.
  const std::string unicode =
      "\xc3\xbc"
      "n"
      "\xc3\xaf"
      "c"
      "\xc3\xb6"
      "d"
      "\xc3\xa9"
      " \xe2\x82\xac \xf0\x9f\x98\x80";
  // The SQL side doubles a single quote, so it''s stands for it's; backslashes are the same on
  // both sides. The text \N and a real NULL are separate cases, as are NULL and the empty string.
  std::vector<AwkwardText> texts = {
      {"'plain'", std::string("plain")},
      {"'tab\there\t'", std::string("tab\there\t")},
      {"'new\nline\n'", std::string("new\nline\n")},
      {"'carriage\rreturn\r\n'", std::string("carriage\rreturn\r\n")},
      {"'it''s \"quoted\"'", std::string("it's \"quoted\"")},
      {"'back\\slash \\N \\t \\\\'", std::string("back\\slash \\N \\t \\\\")},
      {"'\\N'", std::string("\\N")},
      {"'" + unicode + "'", unicode},
      {"'<&> &amp; &#9; ]]>'", std::string("<&> &amp; &#9; ]]>")},
      {"''", std::string("")},
      {"NULL", std::nullopt},
      {"'bell' || " + TestBackend::Char(7) + " || 'del' || " +
           TestBackend::Char(127),
       std::string("bell\x07"
                   "del\x7f")},
      {"'  blanks  '", std::string("  blanks  ")},
      {TestBackend::Repeat('y', 3000), std::string(3000, 'y')},
  };
  if (!TestBackend::is_postgresql()) {
    // SQLite keeps bytes that are no UTF-8; they come back one by one.
    texts.push_back({"CAST(X'ff41c328e282' AS TEXT)", std::string("\xff"
                                                                  "A"
                                                                  "\xc3"
                                                                  "("
                                                                  "\xe2\x82")});
  }
  return texts;
}

std::string Quarter(int i) {
  static const char* const kFractions[] = {"", ".25", ".5", ".75"};
  // For i = 7 the whole part is 1 and the remainder 3, giving 1.75; i = 8 gives 2 without a point.
  // A negative i would index before the table.
  return std::to_string(i / 4) + kFractions[i % 4];
}

}  // namespace lm::gateway::test
