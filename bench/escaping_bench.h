// The escaping of one 25,000-character field, as the reference gateway
// writes a fetch trip: the row text of the field (AppendEscapedField) and the
// reply's attribute value around it (AppendAttributeValue), each one byte at
// a time as before (Plain) and with runs copied at once (Runs: the vector
// form where the processor has it).
//
//   Escape/RowText/T/F      AppendEscapedField... of text T in form F
//   Escape/Attribute/T/F    AppendAttributeValue... of text T in form F
//
// The texts T: plain (ASCII that needs no escape), heavy (one byte in three
// escaped: backslashes, tabs, newlines, < & " ') and non-ASCII (Cyrillic,
// the euro sign and an emoji between ASCII blanks). Each benchmark checks
// once that its output equals the plain form's. Not thread-safe.
#ifndef LM_BENCH_ESCAPING_BENCH_H_
#define LM_BENCH_ESCAPING_BENCH_H_

namespace lm::bench {

void RegisterEscapingBenchmarks();

}  // namespace lm::bench

#endif  // LM_BENCH_ESCAPING_BENCH_H_
