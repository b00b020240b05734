// The escaping benchmarks: see escaping_bench.h.
#include "bench/escaping_bench.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "common/row_text.h"
#include "gateway/reply_writer.h"
#include "tests/support/plain_escaping.h"

namespace lm::bench {
namespace {

using Escape = void (*)(std::string_view, std::string*);

constexpr size_t kFieldSize = 25000;

// Fills up with whole pieces and pads with 'x' to exactly kFieldSize bytes, so that no UTF-8
// sequence is cut in two. The 16-byte heavy piece fits 1562 times (24,992 bytes) and gets 8 bytes
// of padding; the 50-byte plain piece fits 500 times and gets none. piece must not be empty, or
// the first loop would not end.
std::string Repeat(std::string_view piece) {
  std::string text;
  while (text.size() + piece.size() <= kFieldSize) text += piece;
  while (text.size() < kFieldSize) text += 'x';
  return text;
}

struct Text {
  const char* name;
  std::string bytes;
};

void Run(benchmark::State& state, Escape escape, Escape plain,
         const std::string& text) {
  // The comparison runs before the timed loop, so it costs the measurement nothing. For the Plain
  // benchmarks both functions are the same one.
  std::string expected, out;
  plain(text, &expected);
  escape(text, &out);
  if (out != expected) {
    state.SkipWithError("the output differs from the plain form's");
    return;
  }
  for (auto _ : state) {
    // The escape functions append, so without this the output would grow with each iteration.
    out.clear();
    escape(text, &out);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts input bytes, not the longer escaped output, so the rates of the three texts compare per
  // byte of field.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

}  // namespace

void RegisterEscapingBenchmarks() {
  static const Text kTexts[] = {
      {"plain", Repeat("The quick brown fox jumps over the lazy dog 0123. ")},
      {"heavy", Repeat("a\\b\tc\nd<e&f\"g'h\\")},
      {"non-ASCII", Repeat("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 "
                           "\xe2\x82\xac \xf0\x9f\x98\x80 ")},
  };
  struct Kind {
    const char* name;
    Escape runs;
    Escape plain;
  };
  static const Kind kKinds[] = {
      {"RowText", rowtext::AppendEscapedField, test::AppendEscapedFieldPlain},
      {"Attribute", gateway::AppendAttributeValue,
       test::AppendAttributeValuePlain},
  };
  for (const Kind& kind : kKinds) {
    for (const Text& text : kTexts) {
      const std::string prefix =
          std::string("Escape/") + kind.name + "/" + text.name + "/";
      benchmark::RegisterBenchmark((prefix + "Plain").c_str(),
                                   [&kind, &text](benchmark::State& s) {
                                     Run(s, kind.plain, kind.plain, text.bytes);
                                   })
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark((prefix + "Runs").c_str(),
                                   [&kind, &text](benchmark::State& s) {
                                     Run(s, kind.runs, kind.plain, text.bytes);
                                   })
          ->Unit(benchmark::kMicrosecond);
    }
  }
}

}  // namespace lm::bench
