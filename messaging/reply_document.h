// The XML document object with which every reply is read: a class of ours
// over libxml2 offering exactly the operations the reply readers need.
//
// One document serves a whole connection; each load replaces its whole
// content. Replies are untrusted: no network, no DTD, no external entity and
// no file is ever read, and entities do not expand without bound. The bytes of
// a reply are taken as text in the host's narrow character set whatever the
// declaration says, and every value read is handed back in that set.
// Not thread-safe: one caller at a time.
#ifndef LM_MESSAGING_REPLY_DOCUMENT_H_
#define LM_MESSAGING_REPLY_DOCUMENT_H_

#include <memory>

namespace lm {

class ReplyDocument {
 public:
  // Creates an empty document; nullptr when it cannot be created (memory).
  static std::unique_ptr<ReplyDocument> Create();
  ~ReplyDocument();

  // (operations: load, select nodes, select first, list length and item,
  //  node as element, attribute node by name, node value)

 private:
  ReplyDocument();
};

}  // namespace lm

#endif  // LM_MESSAGING_REPLY_DOCUMENT_H_
