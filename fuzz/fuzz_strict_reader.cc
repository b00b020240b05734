// Holds the strict reader of replies to libxml2's verdict: the input is a
// gateway reply, read by one document that tries the strict reader first
// and by one that uses libxml2 alone. Whatever the input, both must agree
// on every result the module takes from a reply, or the target traps:
//   - whether the text loads;
//   - the result and the (name, value) pairs of the Arg walk;
//   - the single value;
//   - the values of every node and attribute of the tree.
// A difference means the strict reader took a text that libxml2 refuses,
// or read a value otherwise than libxml2 does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "messaging/reply_document.h"
#include "messaging/reply_readers.h"
#include "tests/support/reply_document_testing.h"

namespace {

using lm::ReplyDocument;

struct Pairs : lm::ArgHandler {
  std::vector<std::pair<std::string, std::string>> seen;
  void OnArg(std::string_view name, std::string_view value) override {
    seen.emplace_back(std::string(name), std::string(value));
  }
};

struct Outcome {
  bool loaded = false;
  int walk = 0;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::optional<std::string> single;
  std::vector<std::string> values;

  bool operator==(const Outcome& o) const {
    return loaded == o.loaded && walk == o.walk && pairs == o.pairs &&
           single == o.single && values == o.values;
  }
};

Outcome Read(ReplyDocument& document, std::string_view reply) {
  Outcome outcome;
  outcome.loaded = document.Load(reply);
  Pairs pairs;
  outcome.walk = lm::for_each_arg(document, reply, pairs);
  outcome.pairs = std::move(pairs.seen);
  outcome.single = lm::read_single_value(document, reply);
  if (std::optional<ReplyDocument::NodeList> nodes =
          lm::test::SelectNodes(document, "//@* | //node()")) {
    for (size_t i = 0; i < nodes->length(); ++i) {
      std::optional<std::string_view> value =
          document.NodeValue(nodes->item(i));
      outcome.values.emplace_back(value ? std::string(*value) : "(no value)");
    }
  } else {
    outcome.values.emplace_back("(no list)");
  }
  return outcome;
}

std::unique_ptr<ReplyDocument> g_strict;
std::unique_ptr<ReplyDocument> g_libxml2;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lm::fuzz::SilenceMessages();
  g_strict = ReplyDocument::Create();
  g_libxml2 = lm::test::CreateLibxml2OnlyDocument();
  if (!g_strict || !g_libxml2) {
    std::fprintf(stderr, "fuzz_strict_reader: no document\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply = lm::fuzz::AsText(data, size);
  const Outcome strict = Read(*g_strict, reply);
  const Outcome reference = Read(*g_libxml2, reply);
  if (!(strict == reference)) {
    std::fprintf(stderr,
                 "fuzz_strict_reader: the readers differ (loaded %d/%d, walk "
                 "%d/%d, %zu/%zu pairs, %zu/%zu values)\n",
                 strict.loaded, reference.loaded, strict.walk, reference.walk,
                 strict.pairs.size(), reference.pairs.size(),
                 strict.values.size(), reference.values.size());
    std::abort();
  }
  return 0;
}
