// libxml2's streaming interfaces on the replies of module_bench, walking the
// Arg elements as the module does: the figures that place the strict reader
// beside what libxml2 offers short of a tree.
//
//   Sax2/M/K        xmlCtxtReadMemory with a SAX2 handler of startElementNs
//                   alone (no tree), one parser context reused
//   TextReader/M/K  xmlTextReaderRead over the reply (xmlReaderNewMemory on
//                   one reader), the attributes read with
//                   xmlTextReaderMoveToAttribute and xmlTextReaderConstValue
//
// Both parse with the module's options (ReplyDocument::ParseOptions) and
// hand every Arg element in no namespace, with its name and val attributes
// carried over from the element before when missing, to the export's record
// filler, as for_each_arg does; each checks once that the record then holds
// the reply's value. Not thread-safe.
#ifndef LM_BENCH_LIBXML2_INTERFACES_H_
#define LM_BENCH_LIBXML2_INTERFACES_H_

#include <functional>
#include <string>

namespace lm::bench {

// Registers Sax2/M/K and TextReader/M/K for SQLFetch and SQLExecute and the
// four reply kinds.
void RegisterLibxml2InterfaceBenchmarks();

// Prints the table of the ways to read one reply into the record: bare
// parse, SAX2, the text reader, the document with libxml2 alone and the
// strict reader. median(name) gives a benchmark's median time in
// microseconds, or a value <= 0 when it did not run; rows without the
// figures are left out.
void PrintReadComparison(
    const std::function<double(const std::string&)>& median);

}  // namespace lm::bench

#endif  // LM_BENCH_LIBXML2_INTERFACES_H_
