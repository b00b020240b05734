// Sample replies, built as the reference gateway writes them.
#include "tests/support/sample_replies.h"

#include "tests/support/plain_escaping.h"

namespace lm::test {
namespace {

// Both sizes count decoded bytes; the escaped text in a reply can be longer.
constexpr size_t kInformationBytes = 25000;
constexpr size_t kDisplayColumnBytes = 5600;

// The value as the gateway's reply writer escapes it (the same escaping a
// byte at a time, which the tests hold the writer's to).
std::string Escape(const std::string& value) {
  std::string out;
  AppendAttributeValuePlain(value, &out);
  return out;
}

// Rows of the kind, repeated up to size bytes and padded with 'x'.
std::string Rows(ReplyKind kind, size_t size) {
  std::string row;
  switch (kind) {
    case ReplyKind::kSmall:
      // The small kind ignores size and is a single row without padding.
      return "1\talpha\n";
    case ReplyKind::kLargePlain:
      row = "12345\tplain text of a row\n";
      break;
    case ReplyKind::kLargeEntities:
      row = "1\t<a & \"b\">\n";
      break;
    case ReplyKind::kLargeNonAscii:
      row = "7\t\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac\n";
      break;
  }
  // Only whole rows are added, so a multi-byte UTF-8 character is never cut and the subtraction
  // below cannot wrap. A plain row has 26 bytes: for 25000, 961 rows give 24986 bytes and 14 'x'
  // fill the rest.
  std::string rows;
  while (rows.size() + row.size() <= size) rows += row;
  rows.append(size - rows.size(), 'x');
  return rows;
}

}  // namespace

std::string FetchInformation(ReplyKind kind) {
  return Rows(kind, kInformationBytes);
}

// The small kind gives a short list of column names here, not the row that Rows would return.
std::string StatementDisplayColumn(ReplyKind kind) {
  return kind == ReplyKind::kSmall ? "ID,NAME"
                                   : Rows(kind, kDisplayColumnBytes);
}

std::string StatementReply(ReplyKind kind) {
  return "<LmResponse><Arg name=\"class_name\" val=\"KOLTResultSet\"/>"
         "<Arg name=\"no_of_columns\" val=\"2\"/>"
         "<Arg name=\"display_column\" val=\"" +
         Escape(StatementDisplayColumn(kind)) +
         "\"/><Arg name=\"VEP_error_code\" val=\"0\"/>"
         "<Arg name=\"error_text\" val=\"\"/>"
         "<Arg name=\"no_of_tags\" val=\"0\"/></LmResponse>";
}

std::string FetchReply(ReplyKind kind) {
  return "<LmResponse><Arg name=\"no_of_result_sets\" val=\"1\"/>"
         "<Arg name=\"native_error_code\" val=\"0\"/>"
         "<Arg name=\"error\" val=\"\"/>"
         "<Arg name=\"information\" val=\"" +
         Escape(FetchInformation(kind)) + "\"/></LmResponse>";
}

const char* ReplyName(ReplyKind kind) {
  switch (kind) {
    case ReplyKind::kSmall:
      return "small";
    case ReplyKind::kLargePlain:
      return "25k_plain";
    case ReplyKind::kLargeEntities:
      return "25k_entities";
    case ReplyKind::kLargeNonAscii:
      return "25k_non_ascii";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}

}  // namespace lm::test
