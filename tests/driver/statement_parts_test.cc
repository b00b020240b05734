// The parts the driver cuts a long statement into (docs/statement_parts.md).
#include "driver/statement_parts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace lm::driver {
namespace {

// Cuts long statements with SplitIntoParts and puts them together again as a receiver would. Read
// takes each part apart into its header numbers and its piece, and Utf8Characters counts
// characters on its own, so the header is checked against the text itself. The pieces, joined in
// order, must give back the statement.
constexpr size_t kField = 2504;  // StatementRequest::sql_statement

struct Header {
  long number = 0, count = 0, characters = 0, total = 0;
  std::string piece;
};

// Reads a part as the gateway does; fails the test when it cannot.
Header Read(const std::string& part) {
  Header h;
  const std::string marker = "@@DOZOD-PART ";
  EXPECT_EQ(part.compare(0, marker.size(), marker), 0) << part.substr(0, 40);
  const size_t newline = part.find('\n');
  EXPECT_NE(newline, std::string::npos);
  // The header reads number/count characters total, and its newline ends it. The piece may hold
  // newlines of its own, so only the first one counts.
  EXPECT_EQ(std::sscanf(part.c_str() + marker.size(), "%ld/%ld %ld %ld",
                        &h.number, &h.count, &h.characters, &h.total),
            4);
  h.piece = part.substr(newline + 1);
  return h;
}

long Utf8Characters(const std::string& text) {
  long n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so the three bytes of a euro sign
  // count once.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

TEST(StatementParts, EveryStatementIsCutIntoNumberedPartsThatFitAndJoinToIt) {
  const std::string euro = "\xe2\x82\xac";      // three bytes
  const std::string face = "\xf0\x9f\x98\x80";  // four bytes
  std::string mixed;
  while (mixed.size() < 300000) mixed += "a" + euro + "bc" + face + "'";
  const struct {
    const char* name;
    std::string sql;
  } kCases[] = {
      {"one byte more than the record holds", std::string(2504, 's')},
      {"a megabyte of ASCII", std::string(1024 * 1024, 'm')},
      {"three-byte characters only",
       [&] {
         std::string s;
         while (s.size() < 10000) s += euro;
         return s;
       }()},
      {"characters of one to four bytes mixed", mixed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> parts = SplitIntoParts(c.sql, kField, true);
    ASSERT_GE(parts.size(), 2u);
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
      // Strictly less, header included, which leaves a byte for the NUL.
      EXPECT_LT(parts[i].size(), kField);
      const Header h = Read(parts[i]);
      EXPECT_EQ(h.number, static_cast<long>(i + 1));
      EXPECT_EQ(h.count, static_cast<long>(parts.size()));
      // Each part repeats the total of the whole statement, counted in characters and not bytes.
      EXPECT_EQ(h.total, Utf8Characters(c.sql));
      EXPECT_EQ(h.characters, Utf8Characters(h.piece));
      // No piece begins inside a character.
      ASSERT_FALSE(h.piece.empty());
      EXPECT_NE(static_cast<unsigned char>(h.piece[0]) & 0xC0, 0x80);
      joined += h.piece;
    }
    EXPECT_EQ(joined, c.sql);
  }
}

}  // namespace
}  // namespace lm::driver
