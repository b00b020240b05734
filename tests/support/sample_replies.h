// Replies in the usual shape, built as the reference gateway writes them:
// a small SQLFetch reply and replies whose information value is 25,000
// characters long, plain, full of entity references, or full of non-ASCII
// text; and statement replies of the same kinds, whose display_column holds
// 5,600 characters. The benchmarks send and read them, and the messaging
// tests compare the strict reader with libxml2 on them.
#ifndef LM_TESTS_SUPPORT_SAMPLE_REPLIES_H_
#define LM_TESTS_SUPPORT_SAMPLE_REPLIES_H_

#include <string>

namespace lm::test {

enum class ReplyKind { kSmall, kLargePlain, kLargeEntities, kLargeNonAscii };

// The reply text; its information value decodes to exactly 25,000 bytes for
// the large kinds.
std::string FetchReply(ReplyKind kind);

// The information value the reply carries, decoded.
std::string FetchInformation(ReplyKind kind);

// A SQLPrepare or SQLExecute reply; its display_column value decodes to
// exactly 5,600 bytes for the large kinds.
std::string StatementReply(ReplyKind kind);

// The display_column value the statement reply carries, decoded.
std::string StatementDisplayColumn(ReplyKind kind);

const char* ReplyName(ReplyKind kind);

}  // namespace lm::test

#endif  // LM_TESTS_SUPPORT_SAMPLE_REPLIES_H_
