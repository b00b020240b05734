// The inside of a ReplyDocument: its parser, its content and the strict
// reader's copy of the last text. Included by reply_document.cc and by the
// document's test library (tests/support/reply_document_testing.*), which
// answers general XPath over the content, builds the tree of a text the
// strict reader read, and makes documents that read with libxml2 alone.
// libxml2's types appear here, so nothing outside messaging/ and that test
// library includes this header.
#ifndef LM_MESSAGING_REPLY_DOCUMENT_STATE_H_
#define LM_MESSAGING_REPLY_DOCUMENT_STATE_H_

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/host_charset.h"
#include "messaging/reply_document.h"
#include "messaging/strict_reply_reader.h"

namespace lm {

struct ReplyDocument::State {
  ~State();

  // Frees the content: the document is empty afterwards.
  void Clear();

  // Hands text (in the host set, which is UTF-8) to the strict reader; true
  // when it took it, with args filled.
  bool ReadStrictly(std::string_view text);

  // Parses utf8 with libxml2 into doc; false, with error set and doc
  // nullptr, when it is not well-formed or too much for the limits. size is
  // the reply's own size, on which the expansion budget is based.
  bool Parse(std::string_view utf8, size_t size);

  // Brings the converters in line with the host's set; false when iconv
  // cannot convert between it and UTF-8.
  bool UseHostCodeset();

#ifdef LM_TEST_HOOKS
  // Has Load read with libxml2 alone, never with the strict reader: for the
  // test library's documents, which compare the two readers. Defined only
  // in the tests' copy of reply_document.cc (LM_TEST_HOOKS), which is the
  // one copy a program that compiles this member may link.
  void ReadWithLibxml2OnlyForTesting();
  bool strict_first = true;  // whether Load tries the strict reader first
#endif
  xmlParserCtxtPtr context = nullptr;  // reused for every load
  xmlDocPtr doc = nullptr;             // the content; nullptr when empty
  std::string error;                   // why the last load failed
  std::string utf8_text;  // the reply in UTF-8, when the host set is not
  std::unique_ptr<CharsetConverter> to_utf8;    // both nullptr when the
  std::unique_ptr<CharsetConverter> from_utf8;  // host set is UTF-8
  // Values made for the caller (converted or expanded), kept until the next
  // load; a deque, so that earlier values do not move.
  mutable std::deque<std::string> values;
  // The strict reader, and the copy of the last text it was given,
  // followed by its padding; the Args it read are views into that copy.
  StrictReplyReader reader;
  std::unique_ptr<char[]> strict_text;
  size_t strict_capacity = 0;
  size_t strict_size = 0;
  std::vector<ArgAttributes> args;  // what it read
  bool args_read = false;           // the strict reader took the last text
};

}  // namespace lm

#endif  // LM_MESSAGING_REPLY_DOCUMENT_STATE_H_
