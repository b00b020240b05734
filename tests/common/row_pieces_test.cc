// The pieces of a row longer than one trip: how the gateway cuts a row's
// line, and how a client joins the pieces or refuses them.
#include "common/row_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/row_text.h"

namespace lm::rowtext {
namespace {

// The information texts of every piece of line, as the gateway cuts them
// for a trip of trip_limit bytes.
std::vector<std::string> Pieces(const std::string& line, size_t trip_limit) {
  const size_t room = PieceRoom(trip_limit);
  const int32_t count = PieceCount(line, room);
  std::vector<std::string> pieces;
  int32_t number = 0;
  for (size_t begin = 0; begin < line.size();) {
    const size_t end = PieceEnd(line, begin, room);
    std::string information;
    AppendPiece(std::string_view(line).substr(begin, end - begin), ++number,
                count, line.size(), &information);
    pieces.push_back(information);
    begin = end;
  }
  return pieces;
}

TEST(RowPieces, PiecesFitTheirTripAndJoinToTheLineWithNoCharacterCut) {
  // A three-byte character (U+20AC) at every place against the cut.
  for (size_t lead = 0; lead < 4; ++lead) {
    SCOPED_TRACE("lead " + std::to_string(lead));
    std::string line(lead, 'a');
    while (line.size() < 1000) line += "\xe2\x82\xac";
    line += "\n";
    const std::vector<std::string> pieces = Pieces(line, 164);
    ASSERT_GT(pieces.size(), 9u);
    PieceJoiner joiner;
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_LE(pieces[i].size(), 164u);
      const std::string body = pieces[i].substr(pieces[i].find('\n') + 1);
      EXPECT_NE(static_cast<unsigned char>(body[0]) & 0xC0, 0x80u)
          << "piece " << i + 1 << " begins inside a character";
      std::string why;
      EXPECT_EQ(joiner.Add(pieces[i], 1 << 20, &why),
                i + 1 < pieces.size() ? PieceJoiner::Result::kMore
                                      : PieceJoiner::Result::kComplete)
          << why;
    }
    EXPECT_EQ(joiner.line(), line);
    EXPECT_FALSE(joiner.pending());
  }
}

TEST(RowPieces, TheHeaderNamesNumberCountBytesAndTotal) {
  const std::string line = std::string(150, 'x') + "\n";
  const std::vector<std::string> pieces = Pieces(line, 164);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], "@@DOZOD-PIECE 1/2 100 151\n" + std::string(100, 'x'));
  EXPECT_EQ(pieces[1],
            "@@DOZOD-PIECE 2/2 51 151\n" + std::string(50, 'x') + "\n");
  EXPECT_TRUE(IsPiece(pieces[0]));
  EXPECT_FALSE(IsPiece("1\t@@DOZOD-PIECE 1/2\n"));
}

TEST(RowPieces, APieceThatDoesNotFollowIsRefusedAndTheJoinedPartKept) {
  const std::string a = "@@DOZOD-PIECE 1/2 3 5\nabc";
  struct Case {
    const char* name;
    std::string second;
  };
  const Case kCases[] = {
      {"the same piece again", a},
      {"a piece skipped", "@@DOZOD-PIECE 3/3 2 5\nde"},
      {"another row's count", "@@DOZOD-PIECE 2/3 2 5\nde"},
      {"another row's total", "@@DOZOD-PIECE 2/2 2 6\nde"},
      {"fewer bytes than the header gives", "@@DOZOD-PIECE 2/2 2 5\nd"},
      {"more bytes than the row has", "@@DOZOD-PIECE 2/2 3 5\ndef"},
      {"a leading zero", "@@DOZOD-PIECE 02/2 2 5\nde"},
      {"a sign", "@@DOZOD-PIECE +2/2 2 5\nde"},
      {"no newline after the header", "@@DOZOD-PIECE 2/2 2 5 de"},
      {"rows, not a piece", "4\tde\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PieceJoiner joiner;
    std::string why;
    ASSERT_EQ(joiner.Add(a, 100, &why), PieceJoiner::Result::kMore) << why;
    why.clear();
    EXPECT_EQ(joiner.Add(c.second, 100, &why), PieceJoiner::Result::kDamaged);
    EXPECT_FALSE(why.empty());
    // The right piece still completes the row (a retry of the trip).
    EXPECT_EQ(joiner.Add("@@DOZOD-PIECE 2/2 2 5\nde", 100, &why),
              PieceJoiner::Result::kComplete)
        << why;
    EXPECT_EQ(joiner.line(), "abcde");
  }
}

TEST(RowPieces, ARowLongerThanTheClientTakesIsRefusedAtItsFirstPiece) {
  PieceJoiner joiner;
  std::string why;
  EXPECT_EQ(joiner.Add("@@DOZOD-PIECE 1/9 3 101\nabc", 100, &why),
            PieceJoiner::Result::kDamaged);
  EXPECT_NE(why.find("101 bytes long"), std::string::npos) << why;
  EXPECT_FALSE(joiner.pending());
}

// A row of an id and a blob whose binary value is in base64, in two pieces.
const char kBase64First[] = "@@DOZOD-PIECE 1/2 4 17 base64\n7\t\\B";
const char kBase64Second[] = "@@DOZOD-PIECE 2/2 13 17 base64\nXHg0MQD/Cg==\n";

TEST(RowPieces, ARowInBase64IsMarkedInEveryHeaderAndReadBackAsItsHexForm) {
  std::string line = "7\t";
  AppendBase64Field(std::string("\\x41\0\xff\n", 7), &line);
  line += "\n";
  ASSERT_EQ(line, "7\t\\BXHg0MQD/Cg==\n");
  std::string first, second;
  AppendPiece(std::string_view(line).substr(0, 4), 1, 2, line.size(), &first,
              BinaryForm::kBase64);
  AppendPiece(std::string_view(line).substr(4), 2, 2, line.size(), &second,
              BinaryForm::kBase64);
  EXPECT_EQ(first, kBase64First);
  EXPECT_EQ(second, kBase64Second);

  PieceJoiner joiner;
  joiner.AcceptBase64(true);
  std::string why;
  ASSERT_EQ(joiner.Add(first, 100, &why), PieceJoiner::Result::kMore) << why;
  ASSERT_EQ(joiner.Add(second, 100, &why), PieceJoiner::Result::kComplete)
      << why;
  EXPECT_EQ(joiner.form(), BinaryForm::kBase64);
  RowBatch batch;
  ASSERT_TRUE(batch.Decode(joiner.line(), RowBatch::Shape::kExact, 2, &why,
                           RowBatch::Binary::kBase64))
      << why;
  EXPECT_EQ(batch.value(0, 0), "7");
  // The bytes `\x41`, NUL, 0xff, newline: in hex form like any binary value.
  EXPECT_EQ(batch.value(0, 1), "\\x5c78343100ff0a");

  // A row in hex afterwards is hex again.
  ASSERT_EQ(joiner.Add("@@DOZOD-PIECE 1/2 3 5\nabc", 100, &why),
            PieceJoiner::Result::kMore);
  ASSERT_EQ(joiner.Add("@@DOZOD-PIECE 2/2 2 5\nde", 100, &why),
            PieceJoiner::Result::kComplete);
  EXPECT_EQ(joiner.form(), BinaryForm::kHex);
}

TEST(RowPieces, AReaderThatDidNotAskForBase64RefusesTheRow) {
  PieceJoiner joiner;
  std::string why;
  EXPECT_EQ(joiner.Add(kBase64First, 100, &why), PieceJoiner::Result::kDamaged);
  EXPECT_NE(why.find("base64, which this reader did not ask for"),
            std::string::npos)
      << why;
  EXPECT_FALSE(joiner.pending());
}

TEST(RowPieces, DamagedBase64FormsAreRefused) {
  struct Case {
    const char* name;
    std::string second;
  };
  const Case kCases[] = {
      {"a hex piece after a base64 one",
       "@@DOZOD-PIECE 2/2 13 17\nXHg0MQD/Cg==\n"},
      {"a form misspelt", "@@DOZOD-PIECE 2/2 13 17 base32\nXHg0MQD/Cg==\n"},
      {"a form without its newline",
       "@@DOZOD-PIECE 2/2 13 17 base64 XHg0MQD/Cg==\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PieceJoiner joiner;
    joiner.AcceptBase64(true);
    std::string why;
    ASSERT_EQ(joiner.Add(kBase64First, 100, &why), PieceJoiner::Result::kMore)
        << why;
    EXPECT_EQ(joiner.Add(c.second, 100, &why), PieceJoiner::Result::kDamaged);
  }
  // Damaged base64 in a joined row: the batch refuses it, nothing misread.
  const char* damaged[] = {"7\t\\BXHg0MQD/Cg=\n", "7\t\\BXHg0M!D/Cg==\n",
                           "7\t\\B\\x41\n"};
  for (const char* line : damaged) {
    SCOPED_TRACE(line);
    RowBatch batch;
    std::string why;
    EXPECT_FALSE(batch.Decode(line, RowBatch::Shape::kExact, 2, &why,
                              RowBatch::Binary::kBase64));
    EXPECT_NE(why.find("base64 that is damaged"), std::string::npos) << why;
    EXPECT_EQ(batch.rows(), 0u);
  }
}

}  // namespace
}  // namespace lm::rowtext
