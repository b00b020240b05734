// What the tests, the fuzz targets and the benchmarks need of the reply
// document beyond what the module uses: documents that read with libxml2
// alone, to hold the strict reader to libxml2's verdict and values, and
// general XPath 1.0 over a loaded reply, which builds the tree of a reply
// the strict reader read when a path needs it. None of this is part of
// LoginDialog.so. Not thread-safe, as the document itself.
#ifndef LM_TESTS_SUPPORT_REPLY_DOCUMENT_TESTING_H_
#define LM_TESTS_SUPPORT_REPLY_DOCUMENT_TESTING_H_

#include <memory>
#include <optional>
#include <string_view>

#include "messaging/reply_document.h"

namespace lm::test {

// An empty document that reads every reply with libxml2 alone, the strict
// reader never tried; otherwise the same as ReplyDocument::Create.
std::unique_ptr<ReplyDocument> CreateLibxml2OnlyDocument();

// Every node that the XPath 1.0 expression path selects in the document's
// content, in document order. A reply the strict reader read gets its tree
// first, parsed by libxml2 from the same text with the document's own
// parser; should that fail (memory), the document is empty from then on,
// with load_error set, while the Args it read stay. A path of the form
// //Name goes to the document's own SelectNodes (its walk of the tree);
// any other path to libxml2's XPath. nullopt when path is not an expression
// that gives a node set, or on exhausted memory. An empty document gives an
// empty list. No namespace prefix is bound, so a path with a prefixed name
// gives nullopt; namespace nodes are left out of the list. libxml2 prints
// nothing and the host's error handlers are left alone.
std::optional<ReplyDocument::NodeList> SelectNodes(
    const ReplyDocument& document, std::string_view path);

// The first node that SelectNodes(document, path) would give; none when
// there is none or the path cannot be evaluated.
ReplyDocument::Node SelectSingleNode(const ReplyDocument& document,
                                     std::string_view path);

// The reply document's own way in for the functions above.
class ReplyDocumentAccess {
 public:
  static std::unique_ptr<ReplyDocument> CreateLibxml2Only();
  // Builds the tree of a text the strict reader read, if not built yet.
  static void BuildTree(const ReplyDocument& document);
  static std::optional<ReplyDocument::NodeList> Evaluate(
      const ReplyDocument& document, std::string_view path);
};

}  // namespace lm::test

#endif  // LM_TESTS_SUPPORT_REPLY_DOCUMENT_TESTING_H_
