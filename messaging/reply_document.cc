// (to be completed: the libxml2 document)
#include "messaging/reply_document.h"

namespace lm {
ReplyDocument::ReplyDocument() = default;
ReplyDocument::~ReplyDocument() = default;
std::unique_ptr<ReplyDocument> ReplyDocument::Create() {
  return std::unique_ptr<ReplyDocument>(new ReplyDocument);
}
}  // namespace lm
