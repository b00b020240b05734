// A strict reader for the usual shape of a reply, much faster than libxml2
// on large values full of references or non-ASCII text.
//
// It reads an XML declaration (version 1.0, encoding UTF-8 if any,
// standalone), elements and attributes with ASCII names, character data,
// the five predefined entities, character references and white space, and
// applies XML 1.0's well-formedness rules to all of it: names, attribute
// uniqueness, matching end tags, one root, nothing but white space around
// it, legal characters only (UTF-8 checked, forbidden code points refused),
// no '<' in attribute values, no "]]>" in character data, references to
// legal characters only. It declines everything else: whatever it does not
// handle (a document type declaration, comments, processing instructions,
// CDATA sections, names with a colon or outside ASCII, names beginning with
// "xml", a byte order mark, another version or encoding declared, nesting
// deeper than kMaxDepth, more than kMaxAttributes attributes on an element,
// names longer than kMaxName, texts longer than kMaxText) as well as every
// text that is not well-formed. The reply document hands a declined text to
// libxml2, which gives the verdict and the message; so a text this reader
// takes is well-formed, and libxml2 takes it with the same Arg elements and
// the same values (tests/messaging compares the two on many replies).
//
// Not thread-safe: one reader per document.
#ifndef LM_MESSAGING_STRICT_REPLY_READER_H_
#define LM_MESSAGING_STRICT_REPLY_READER_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace lm {

// The two attributes of one Arg element that the reply readers look at,
// with their values as the document gives them (references replaced, white
// space normalised); nullopt when the element lacks the attribute.
struct ArgAttributes {
  std::optional<std::string_view> name;
  std::optional<std::string_view> val;
};

class StrictReplyReader {
 public:
  // NUL bytes that must follow a text handed to Read: the scans look ahead
  // without bounds checks and stop at the first NUL.
  static constexpr size_t kPadding = 64;
  static constexpr size_t kMaxText = size_t{4} << 20;  // bytes
  static constexpr size_t kMaxDepth = 128;             // nested elements
  static constexpr size_t kMaxAttributes = 16;         // per element
  static constexpr size_t kMaxName = 1000;             // bytes

  StrictReplyReader() = default;
  StrictReplyReader(const StrictReplyReader&) = delete;
  StrictReplyReader& operator=(const StrictReplyReader&) = delete;

  // Reads the UTF-8 document text[0, size), which must be followed by
  // kPadding NUL bytes. True when it is well-formed and within the shape
  // above: *args then holds every element called Arg, in document order
  // (start tags), with its name and val attributes. The values are views
  // into text or into this reader's own buffer, valid until the next Read,
  // the reader's destruction or the text's end, whichever comes first.
  // False when the reader declines; *args then holds nothing useful.
  // Allocates only to grow its buffers (std::bad_alloc when memory runs
  // out).
  bool Read(const char* text, size_t size, std::vector<ArgAttributes>* args);

 private:
  std::unique_ptr<char[]> decoded_;  // values that references changed
  size_t decoded_capacity_ = 0;
  std::vector<std::string_view> open_;  // names of the open elements
};

}  // namespace lm

#endif  // LM_MESSAGING_STRICT_REPLY_READER_H_
