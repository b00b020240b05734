// fetch_memory: the module's resident size stays flat over a long run of
// fetches.
//
//   fetch_memory [--fetches N] [--first M] [--pages P]
//
// Connects the module to a test gateway on 127.0.0.1 and calls
// ORVA_SQLFetch N times (100,000), the reply changing every kCallsPerReply
// calls among the small one, the three 25,000-character ones and one the
// strict reader leaves to libxml2 (it holds a comment): each of them comes
// four times within the first M calls (1,000), so that every reading path
// and buffer has reached its full size by then.
// Prints the resident pages (/proc/self/statm) after M calls and after N,
// and exits 1 when they grew by more than P pages (16), or when a fetch
// fails; 0 otherwise.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "bench/bench_session.h"
#include "tests/support/sample_replies.h"

namespace lm::bench {
namespace {

using test::FetchReply;
using test::ReplyKind;

constexpr long kCallsPerReply = 50;

// The replies in turn: each kind, and one for libxml2.
std::vector<std::string> Replies() {
  std::vector<std::string> replies;
  for (ReplyKind kind :
       {ReplyKind::kSmall, ReplyKind::kLargePlain, ReplyKind::kLargeEntities,
        ReplyKind::kLargeNonAscii}) {
    replies.push_back(FetchReply(kind));
  }
  std::string commented = FetchReply(ReplyKind::kLargeEntities);
  commented.insert(commented.find("<Arg"), "<!-- read by libxml2 -->");
  replies.push_back(commented);
  return replies;
}

int Run(long fetches, long first, long allowed_pages) {
  BenchSession session;
  session.Connect();
  std::vector<std::string> replies = Replies();
  auto* result = new FetchResult;
  long after_first = -1;
  size_t current = replies.size();
  for (long i = 0; i < fetches; ++i) {
    size_t next = static_cast<size_t>(i / kCallsPerReply) % replies.size();
    if (next != current) {
      session.gateway().ReplyWith("KOLTOdbcService", "SQLFetch", replies[next]);
      session.gateway().ClearCalls();  // the gateway's log stays small
      current = next;
    }
    if (ORVA_SQLFetch(7, static_cast<int32_t>(i), result) != ORVA_SUCCESS) {
      std::fprintf(stderr, "fetch_memory: fetch %ld failed\n", i + 1);
      return 1;
    }
    if (i + 1 == first) after_first = ResidentPages();
  }
  long after_all = ResidentPages();
  delete result;
  std::vector<std::string> messages = session.TakeMessages();
  if (!messages.empty()) {
    std::fprintf(stderr, "fetch_memory: the module showed \"%s\"\n",
                 messages.front().c_str());
    return 1;
  }
  long growth = after_all - after_first;
  std::printf("resident pages after %ld fetches: %ld\n", first, after_first);
  std::printf("resident pages after %ld fetches: %ld\n", fetches, after_all);
  std::printf("growth: %ld pages (at most %ld allowed): %s\n", growth,
              allowed_pages, growth <= allowed_pages ? "flat" : "GROWING");
  return after_first > 0 && growth <= allowed_pages ? 0 : 1;
}

}  // namespace
}  // namespace lm::bench

int main(int argc, char** argv) {
  long fetches = 100000;
  long first = 1000;
  long pages = 16;
  static const option kOptions[] = {
      {"fetches", required_argument, nullptr, 'f'},
      {"first", required_argument, nullptr, 'F'},
      {"pages", required_argument, nullptr, 'p'},
      {nullptr, 0, nullptr, 0}};
  for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    long* value = c == 'f' ? &fetches : c == 'F' ? &first : &pages;
    char* end = nullptr;
    if (c != '?') *value = std::strtol(optarg, &end, 10);
    if (c == '?' || end == optarg || *end != '\0') {
      std::fprintf(
          stderr,
          "usage: fetch_memory [--fetches N] [--first M] [--pages P]\n");
      return 2;
    }
  }
  if (optind != argc) {
    std::fprintf(stderr, "fetch_memory: unexpected %s\n", argv[optind]);
    return 2;
  }
  if (first < 1 || fetches < first) {
    std::fprintf(stderr, "fetch_memory: need 1 <= --first <= --fetches\n");
    return 2;
  }
  try {
    return lm::bench::Run(fetches, first, pages);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fetch_memory: %s\n", e.what());
    return 1;
  }
}
