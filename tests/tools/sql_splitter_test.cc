// dozod-sql's statement splitter: where statements end and meta-commands
// begin, in the quoting of each engine.
#include "sql_splitter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace dozod_sql {
namespace {

struct Case {
  const char* name;
  Dialect dialect;
  const char* input;  // lines, '\n'-separated
  // The pieces: a statement as it is, a meta-command marked "META:".
  std::vector<std::string> pieces;
};

std::vector<std::string> Split(Dialect dialect, const std::string& input) {
  SqlSplitter splitter(dialect);
  std::vector<Piece> pieces;
  std::istringstream in(input);
  std::string line;
  while (std::getline(in, line)) splitter.AddLine(line, &pieces);
  Piece rest;
  if (splitter.Finish(&rest)) pieces.push_back(rest);
  std::vector<std::string> out;
  for (const Piece& piece : pieces) {
    out.push_back((piece.kind == Piece::kMeta ? "META:" : "") + piece.text);
  }
  return out;
}

constexpr Dialect kPg = Dialect::kPostgres;
constexpr Dialect kLite = Dialect::kSqlite;

const Case kCases[] = {
    {"two on a line", kLite, "SELECT 1; SELECT 2;", {"SELECT 1", "SELECT 2"}},
    {"a ';' in a string", kLite, "SELECT 'a;\nb';", {"SELECT 'a;\nb'"}},
    {"a doubled quote stays inside",
     kPg,
     "SELECT 'it''s;'; SELECT 2;",
     {"SELECT 'it''s;'", "SELECT 2"}},
    {"a name in double quotes",
     kPg,
     "SELECT 1 AS \"a;\"\"b\";",
     {"SELECT 1 AS \"a;\"\"b\""}},
    {"a comment after the ';'",
     kLite,
     "SELECT 1; -- note;\nSELECT 2;",
     {"SELECT 1", "SELECT 2"}},
    {"a comment inside",
     kLite,
     "SELECT 1 -- a; b\n, 2;",
     {"SELECT 1 -- a; b\n, 2"}},
    {"a block comment", kLite, "SELECT /* ; */ 1;", {"SELECT /* ; */ 1"}},
    {"nested comments on PostgreSQL",
     kPg,
     "SELECT /* a /* b; */ c; */ 1;",
     {"SELECT /* a /* b; */ c; */ 1"}},
    {"no nesting on SQLite",
     kLite,
     "SELECT /* a /* b */ 1; SELECT 2;",
     {"SELECT /* a /* b */ 1", "SELECT 2"}},
    {"a $$ body",
     kPg,
     "SELECT $$a;'b$$; SELECT 2;",
     {"SELECT $$a;'b$$", "SELECT 2"}},
    {"a $tag$ body over lines",
     kPg,
     "SELECT $f$\n$$;\n$f$;",
     {"SELECT $f$\n$$;\n$f$"}},
    {"$1 opens no body",
     kPg,
     "SELECT $1; SELECT 2;",
     {"SELECT $1", "SELECT 2"}},
    {"E'' escapes",
     kPg,
     "SELECT E'a\\';b'; SELECT 2;",
     {"SELECT E'a\\';b'", "SELECT 2"}},
    {"a backslash in a plain string",
     kPg,
     "SELECT 'a\\'; SELECT 2;",
     {"SELECT 'a\\'", "SELECT 2"}},
    {"SQLite's [name] and `name`",
     kLite,
     "SELECT 1 AS [a;b], 2 AS `c;d`;",
     {"SELECT 1 AS [a;b], 2 AS `c;d`"}},
    {"$ is no quote on SQLite",
     kLite,
     "SELECT '$$'; SELECT 2;",
     {"SELECT '$$'", "SELECT 2"}},
    {"a meta-command on a continuation line",
     kLite,
     "SELECT 1\n\\q",
     {"META:\\q", "SELECT 1"}},
    {"a meta-command after a statement",
     kLite,
     "SELECT 1; \\x",
     {"SELECT 1", "META:\\x"}},
    {"a backslash in a string is no meta-command",
     kLite,
     "SELECT '\\q';",
     {"SELECT '\\q'"}},
    {"help alone", kPg, "help", {"META:help"}},
    {"help inside a statement is SQL", kPg, "SELECT\nhelp;", {"SELECT\nhelp"}},
    {"a lone ';' is nothing", kLite, ";;\n  ;", {}},
    {"the last without ';'",
     kLite,
     "SELECT 1;\nSELECT 2",
     {"SELECT 1", "SELECT 2"}},
};

class SplitterTest : public ::testing::TestWithParam<Case> {};

TEST_P(SplitterTest, CutsAsPsqlAndSqlite3Do) {
  const Case& c = GetParam();
  EXPECT_EQ(Split(c.dialect, c.input), c.pieces) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitterTest, ::testing::ValuesIn(kCases), [](const auto& info) {
      std::string name;
      for (const char* p = info.param.name; *p != '\0'; ++p) {
        name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
      }
      return name;
    });

TEST(SplitterTest, PiecesKnowTheLineTheyBeginOn) {
  SqlSplitter splitter(kLite);
  std::vector<Piece> pieces;
  for (const char* line : {"-- a header", "", "SELECT 1;  SELECT", "2;"})
    splitter.AddLine(line, &pieces);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].line, 3);
  EXPECT_EQ(pieces[1].line, 3);
}

TEST(SplitterTest, TheStateNamesWhatALineContinues) {
  SqlSplitter splitter(kPg);
  std::vector<Piece> pieces;
  splitter.AddLine("SELECT 'a", &pieces);
  EXPECT_EQ(splitter.state(), SqlSplitter::kSingleQuote);
  splitter.AddLine("', $$", &pieces);
  EXPECT_EQ(splitter.state(), SqlSplitter::kDollar);
  splitter.AddLine("$$ /*", &pieces);
  EXPECT_EQ(splitter.state(), SqlSplitter::kComment);
  splitter.AddLine("*/", &pieces);
  EXPECT_EQ(splitter.state(), SqlSplitter::kCode);
  EXPECT_FALSE(splitter.empty());
  splitter.Clear();
  EXPECT_TRUE(splitter.empty());
}

}  // namespace
}  // namespace dozod_sql
