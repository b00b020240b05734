// Benchmark replies, built as the reference gateway writes them.
#include "bench/replies.h"

namespace lm::bench {
namespace {

// Sizes the value before escaping. FetchReply escapes what FetchInformation returns, so the text
// sent and the text to compare with come from one place.
constexpr size_t kInformationBytes = 25000;

std::string Escape(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // An XML parser turns a literal tab or newline in an attribute value into a space, so both
      // go out as character references.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string FetchInformation(ReplyKind kind) {
  std::string row;
  switch (kind) {
    case ReplyKind::kSmall:
      return "1\talpha\n";
    case ReplyKind::kLargePlain:
      row = "12345\tplain text of a row\n";
      break;
    case ReplyKind::kLargeEntities:
      // Escaping grows these 12 bytes to 39.
      row = "1\t<a & \"b\">\n";
      break;
    case ReplyKind::kLargeNonAscii:
      row = "7\t\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac\n";
      break;
  }
  std::string information;
  // Adds whole rows only, so no UTF-8 sequence is cut: the plain row of 26 bytes fits 961 times,
  // making 24,986 bytes, and 14 x's fill the rest.
  while (information.size() + row.size() <= kInformationBytes) {
    information += row;
  }
  information.append(kInformationBytes - information.size(), 'x');
  return information;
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
    case ReplyKind::kSmall: return "small";
    case ReplyKind::kLargePlain: return "25k_plain";
    case ReplyKind::kLargeEntities: return "25k_entities";
    case ReplyKind::kLargeNonAscii: return "25k_non_ascii";
  }
  return "?";
}

}  // namespace lm::bench
