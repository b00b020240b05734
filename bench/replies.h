// The reply documents the benchmarks send and read: a small SQLFetch reply
// and replies whose information value is 25,000 characters long, plain,
// full of entity references, or full of non-ASCII text.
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

const char* ReplyName(ReplyKind kind);

}  // namespace lm::bench

#endif  // LM_BENCH_REPLIES_H_
