// The reply document: `<LmResponse>` holding one `<Arg name=".." val=".."/>`
// for each value, in the order they were added. Values are written as UTF-8
// with the XML escapes for an attribute value.
#ifndef LM_GATEWAY_REPLY_WRITER_H_
#define LM_GATEWAY_REPLY_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace lm::gateway {

// The exact reply of a refused login.
inline constexpr std::string_view kEmptyReply = "<LmResponse/>";

// Appends text escaped for a double-quoted XML attribute value: the five
// entity references for & < > " ', character references for tab, newline and
// carriage return (a parser would turn raw ones into blanks), and U+FFFD in
// place of every other control character and of every byte that is not part
// of a valid UTF-8 sequence of an XML character.
// Runs of bytes that stand for themselves are copied at once; the
// processor's vector instructions (SSE2) find where each run ends where it
// has them.
void AppendAttributeValue(std::string_view text, std::string* out);

// The same output, with the runs found one byte at a time, on every
// processor (the fallback AppendAttributeValue takes without SSE2).
void AppendAttributeValuePortable(std::string_view text, std::string* out);

class ReplyWriter {
 public:
  ReplyWriter() : document_("<LmResponse>") {}
  // Room for a document of about bytes, so that a large value is escaped
  // into it without moving what came before.
  ReplyWriter& Reserve(size_t bytes) {
    document_.reserve(bytes);
    return *this;
  }
  ReplyWriter& Add(std::string_view name, std::string_view value);
  ReplyWriter& Add(std::string_view name, int64_t value);
  // The whole document. With no value added it is `<LmResponse></LmResponse>`,
  // never the refused-login reply.
  std::string Finish() const { return document_ + "</LmResponse>"; }
  // The same document, taken out of the writer without a copy; the writer
  // is left empty.
  std::string Take() {
    document_.append("</LmResponse>");
    return std::move(document_);
  }

 private:
  std::string document_;  // the start tag and the values so far
};

}  // namespace lm::gateway

#endif  // LM_GATEWAY_REPLY_WRITER_H_
