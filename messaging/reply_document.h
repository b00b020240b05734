// The XML document object with which every reply is read: a class of ours
// over libxml2 offering exactly the operations the reply readers need (load,
// select nodes, select the first, a list's length and item, a node as an
// element, an attribute node by name, a node's value).
//
// One document serves a whole connection; each load replaces its whole
// content, and a load that fails leaves it empty. Replies are untrusted: no
// network, no DTD, no external entity and no file is ever read, entities do
// not expand without bound, and libxml2 prints nothing (its errors are
// collected from this document's own parser context). The bytes of a reply
// are taken as text in the host's narrow character set whatever the
// declaration says, and every value read is handed back in that set.
//
// Two readers share the work. A reply in the usual shape, read in a UTF-8
// host set, is read by the strict reader of strict_reply_reader.h, which
// gives the Arg elements and their name and val attributes at once
// (ReadArgs), and no tree is built. Every other reply, and every reply that
// is not well-formed, is parsed by libxml2 into a tree, which the node
// operations read.
//
// Nodes, lists and values are views into the loaded content: they stay valid
// until the next Load or the document's destruction, whichever comes first.
// Not thread-safe: one caller at a time, as the exports are called.
#ifndef LM_MESSAGING_REPLY_DOCUMENT_H_
#define LM_MESSAGING_REPLY_DOCUMENT_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/strict_reply_reader.h"

struct _xmlNode;  // libxml2's node; no libxml2 header is needed here

namespace lm {
#ifdef LM_TEST_HOOKS
namespace test {
// The test library's way in (tests/support), granted only where the tests
// compile it (LM_TEST_HOOKS); the module's own code knows no such class.
class ReplyDocumentAccess;
}  // namespace test
#endif

// Makes libxml2 ready for the reply documents; called when the module is
// loaded. Safe to repeat. libxml2's process-wide state is otherwise left
// as the host has it, and libxml2 is never cleaned up: the host may use it
// too.
void InitXmlReading();

class ReplyDocument {
 public:
  // A node of the loaded document, or none (false).
  class Node {
   public:
    Node() = default;
    explicit operator bool() const { return node_ != nullptr; }
    // The same node of the document (or both none).
    friend bool operator==(Node a, Node b) { return a.node_ == b.node_; }
    friend bool operator!=(Node a, Node b) { return a.node_ != b.node_; }

   private:
    friend class ReplyDocument;
#ifdef LM_TEST_HOOKS
    friend class test::ReplyDocumentAccess;
#endif
    explicit Node(_xmlNode* node) : node_(node) {}
    _xmlNode* node_ = nullptr;
  };

  // A node known to be an element, or none (false); only AsElement makes one.
  class Element {
   public:
    Element() = default;
    explicit operator bool() const { return node_ != nullptr; }

   private:
    friend class ReplyDocument;
    explicit Element(_xmlNode* node) : node_(node) {}
    _xmlNode* node_ = nullptr;
  };

  // The nodes a path selected, in document order.
  class NodeList {
   public:
    size_t length() const { return nodes_.size(); }
    // none when index is not below length().
    Node item(size_t index) const {
      return index < nodes_.size() ? Node(nodes_[index]) : Node();
    }

   private:
    friend class ReplyDocument;
#ifdef LM_TEST_HOOKS
    friend class test::ReplyDocumentAccess;
#endif
    std::vector<_xmlNode*> nodes_;
  };

  // Creates an empty document; nullptr when it cannot be created (memory).
  static std::unique_ptr<ReplyDocument> Create();
  ~ReplyDocument();
  ReplyDocument(const ReplyDocument&) = delete;
  ReplyDocument& operator=(const ReplyDocument&) = delete;

  // Replaces the content with the document text holds. Returns true when
  // text is a well-formed XML document (namespaces included); otherwise
  // false, and the document is left empty. Fails too when text holds bytes
  // that are not valid in the host's character set, when entity references
  // in attribute values would expand beyond ten times the text's size (at
  // least 1 MiB), and on exhausted memory. Invalidates every node, list and
  // value handed out before.
  bool Load(std::string_view text);

  // The Arg elements of the loaded reply, in document order, with their
  // name and val attributes in the host set, when the strict reader read it:
  // the same elements and values that SelectNodes("//Arg") and NodeValue
  // give of libxml2's tree of the same text. nullptr when libxml2 read it,
  // or after a failed Load. Valid until the next Load.
  const std::vector<ArgAttributes>* ReadArgs() const;

  // The libxml2 options (xmlParserOption) of every parse.
  static int ParseOptions();

  // Why the last Load failed, in libxml2's words where it was libxml2 that
  // refused ("Opening and ending tag mismatch: ..."); empty after a Load
  // that succeeded. For diagnostics; the text is in English and UTF-8.
  const std::string& load_error() const;

  // Every element that the path //Name (the one the reply readers use)
  // selects in the tree, in document order: the elements in no namespace
  // whose name is Name, found by a walk of the tree (entity references not
  // followed), the same list libxml2's XPath gives. Name is a plain ASCII
  // name. nullopt for every other path, and on exhausted memory. A document
  // without a tree (empty, or read by the strict reader) gives an empty
  // list.
  std::optional<NodeList> SelectNodes(std::string_view path) const;

  // The first element that SelectNodes(path) would give; none when there is
  // none or the path is not of the form //Name.
  Node SelectSingleNode(std::string_view path) const;

  // node as an element; none when node is none or no element.
  Element AsElement(Node node) const;

  // The element's attribute called name, outside any namespace, as it
  // stands in the document (default attributes of a DTD are not added);
  // none when it has none or element is none.
  Node GetAttributeNode(Element element, std::string_view name) const;

  // The node's value, in the host's narrow character set: an attribute's
  // value, or the text of a text, CDATA, comment or processing-instruction
  // node. nullopt for other nodes (elements, the document) and for none.
  // Characters that the host set cannot represent become '?'. No copy is
  // made when the host set is UTF-8; otherwise the converted value is kept
  // until the next Load, and std::bad_alloc is thrown if memory runs out.
  std::optional<std::string_view> NodeValue(Node node) const;

 private:
#ifdef LM_TEST_HOOKS
  friend class test::ReplyDocumentAccess;
#endif
  struct State;  // messaging/reply_document_state.h
  explicit ReplyDocument(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace lm

#endif  // LM_MESSAGING_REPLY_DOCUMENT_H_
