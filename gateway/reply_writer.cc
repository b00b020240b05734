// Writing reply documents.
#include "gateway/reply_writer.h"

#include "common/plain_run.h"
#include "common/xml_utf8.h"

namespace lm::gateway {
namespace {

// The entity or character reference that stands for c in an attribute
// value, or nullptr when c stands for itself.
const char* Reference(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&apos;";
    case '\t':
      return "&#9;";
    case '\n':
      return "&#10;";
    case '\r':
      return "&#13;";
    default:
      return nullptr;
  }
}

// The plain bytes of an attribute value: printable ASCII, DEL included, but
// for the five characters of the entity references.
using AttributePlain = PlainBytes<'&', '<', '>', '"', '\''>;

void AppendReference(unsigned char c, std::string* out) {
  if (const char* reference = Reference(static_cast<char>(c))) {
    out->append(reference);
  } else {
    out->append("\xef\xbf\xbd");  // U+FFFD REPLACEMENT CHARACTER
  }
}

}  // namespace

void AppendAttributeValuePortable(std::string_view text, std::string* out) {
  AppendEscapedWith<AttributePlain::RunPortable, AppendReference>(text, out);
}

void AppendAttributeValue(std::string_view text, std::string* out) {
  AppendEscaped<AttributePlain, AppendReference>(text, out);
}

ReplyWriter& ReplyWriter::Add(std::string_view name, std::string_view value) {
  document_.append("<Arg name=\"");
  AppendAttributeValue(name, &document_);
  document_.append("\" val=\"");
  AppendAttributeValue(value, &document_);
  document_.append("\"/>");
  return *this;
}

ReplyWriter& ReplyWriter::Add(std::string_view name, int64_t value) {
  return Add(name, std::string_view(std::to_string(value)));
}

}  // namespace lm::gateway
