// The reply documents the benchmarks send and read: a small SQLFetch reply
// and replies whose information value is 25,000 characters long, plain,
// full of entity references, or full of non-ASCII text; and statement
// replies of the same kinds, whose display_column holds 5,600 characters.
#ifndef LM_BENCH_REPLIES_H_
#define LM_BENCH_REPLIES_H_

#include <string>

namespace lm::bench {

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

}  // namespace lm::bench

#endif  // LM_BENCH_REPLIES_H_
