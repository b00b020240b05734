// SAX2 and the text reader of libxml2 walking the Arg elements of a reply.
#include "bench/libxml2_interfaces.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/record_fields.h"
#include "login_dialog.h"
#include "messaging/reply_document.h"
#include "tests/support/sample_replies.h"

namespace lm::bench {
namespace {

using test::ReplyKind;

constexpr ReplyKind kKinds[] = {ReplyKind::kSmall, ReplyKind::kLargePlain,
                                ReplyKind::kLargeEntities,
                                ReplyKind::kLargeNonAscii};

// One method's replies and record.
struct Method {
  const char* name;  // SQLFetch or SQLExecute
  std::string (*reply)(ReplyKind);
  std::string (*value)(ReplyKind);  // the long value the record must hold
};

// The name also selects the record type in Record and forms part of the benchmark names. The
// lambdas registered below keep pointers into this table, so it must live as long as the program.
const Method kMethods[] = {
    {"SQLFetch", test::FetchReply, test::FetchInformation},
    {"SQLExecute", test::StatementReply, test::StatementDisplayColumn},
};

// The export's record and its filler, and what the record holds of the long
// value after a walk.
class Record {
 public:
  // Both records are allocated but one is filled. Members are initialised in the order of their
  // declaration, so filler_ must stay last: it needs is_fetch_ and the record it points to. Any
  // name other than SQLFetch selects the statement record.
  explicit Record(const Method& method)
      : fetch_(new FetchResult()),
        statement_(new StatementResult()),
        is_fetch_(std::strcmp(method.name, "SQLFetch") == 0),
        filler_(is_fetch_ ? FetchResultFiller(fetch_.get())
                          : StatementResultFiller(statement_.get())) {}

  ArgHandler& filler() { return filler_; }
  std::string value() const {
    return is_fetch_ ? fetch_->information : statement_->display_column;
  }

 private:
  std::unique_ptr<FetchResult> fetch_;
  std::unique_ptr<StatementResult> statement_;
  bool is_fetch_;
  RecordFiller filler_;
};

// Copies an attribute value as SAX2 hands it out into *out, decoded. Without
// XML_PARSE_NOENT (which the module never sets), libxml2 writes every '&'
// of a value as "&#38;" for its tree builder to decode again
// (xmlSAX2DecodeAttrEntities); a reply without a document type declaration
// holds no other reference after the parse.
void AssignSax2Value(std::string_view raw, std::string* out) {
  // A value without '&' needs no decoding and is copied in one go.
  size_t amp = raw.find('&');
  if (amp == std::string_view::npos) {
    out->assign(raw);
    return;
  }
  out->clear();
  while (amp != std::string_view::npos) {
    out->append(raw.substr(0, amp));
    out->push_back('&');
    // Drops the whole reference, or a lone '&' by itself, and searches on behind it: "R&#38;D"
    // becomes "R&D". The '&' just written is not looked at again, so "&#38;#38;" becomes "&#38;"
    // and is not decoded twice.
    raw.remove_prefix(amp + (raw.substr(amp, 5) == "&#38;" ? 5 : 1));
    amp = raw.find('&');
  }
  out->append(raw);
}

// The name and value that carry over from one Arg to the next, as in
// for_each_arg. The streaming interfaces hand out attribute values only for
// the duration of a call, so the current ones are copied.
class ArgWalk {
 public:
  explicit ArgWalk(ArgHandler& handler) : handler_(handler) {}
  // Called before each pass over the reply, so that the last Arg of one pass does not lend its
  // name or value to the first Arg of the next.
  void Reset() {
    name_.clear();
    value_.clear();
  }
  void SetName(std::string_view name) { name_.assign(name); }
  void SetValue(std::string_view value) { value_.assign(value); }
  void SetSax2Name(std::string_view raw) { AssignSax2Value(raw, &name_); }
  void SetSax2Value(std::string_view raw) { AssignSax2Value(raw, &value_); }
  // Name and value stay set after the call. An Arg with name a and val 1, followed by one with
  // just the name b, hands over (a, 1) and then (b, 1).
  void Hand() { handler_.OnArg(name_, value_); }

 private:
  // Not owned: the Record that holds the handler must outlive the walk, which is why both
  // benchmarks declare the record first.
  ArgHandler& handler_;
  std::string name_;
  std::string value_;
};

// These two swallow libxml2's messages, which would otherwise go to stderr; the benchmarks detect
// a failure by the parser's state or return value.
void DropMessage(void*, const char*, ...) {}
void DropStructuredError(void*, xmlErrorPtr) {}

// A string_view must not be built from a null pointer, so a missing name or value becomes an empty
// view.
std::string_view View(const xmlChar* text) {
  return text == nullptr ? std::string_view()
                         : reinterpret_cast<const char*>(text);
}

// SAX2: the context's _private holds the walk; ctx is the context itself.
void StartElement(void* ctx, const xmlChar* localname, const xmlChar*,
                  const xmlChar* uri, int, const xmlChar**, int nb_attributes,
                  int, const xmlChar** attributes) {
  // An Arg in a namespace is passed over, and so, further down, is an attribute in one.
  if (uri != nullptr || View(localname) != "Arg") return;
  auto* walk =
      static_cast<ArgWalk*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  // Five pointers per attribute: local name, prefix, URI, value, value end.
  for (int i = 0; i < nb_attributes; ++i) {
    // For i = 1 this points at attributes[5], so the value runs from attributes[8] up to
    // attributes[9]. It has no terminating zero; its length comes from the two pointers.
    const xmlChar* const* attribute = attributes + 5 * i;
    if (attribute[2] != nullptr) continue;
    std::string_view value(reinterpret_cast<const char*>(attribute[3]),
                           static_cast<size_t>(attribute[4] - attribute[3]));
    std::string_view name = View(attribute[0]);
    if (name == "name") {
      walk->SetSax2Name(value);
    } else if (name == "val") {
      walk->SetSax2Value(value);
    }
  }
  // Handed over after the loop, so the order of name and val within the element does not matter.
  walk->Hand();
}

void Sax2(benchmark::State& state, const Method& method, ReplyKind kind) {
  const std::string reply = method.reply(kind);
  Record record(method);
  ArgWalk walk(record.filler());
  xmlSAXHandler handler;
  // Callbacks left null are skipped by the parser, so no tree is built. The magic number below is
  // what makes libxml2 use startElementNs and serror.
  std::memset(&handler, 0, sizeof handler);
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = StartElement;
  handler.serror = DropStructuredError;
  handler.error = DropMessage;
  handler.warning = DropMessage;
  handler.fatalError = DropMessage;
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (context == nullptr) {
    state.SkipWithError("no parser context");
    return;
  }
  // Copied into the context's own handler structure rather than pointed to, because the context
  // owns and frees that structure.
  std::memcpy(context->sax, &handler, sizeof handler);
  context->_private = &walk;
  bool checked = false;
  for (auto _ : state) {
    walk.Reset();
    xmlDocPtr doc =
        xmlCtxtReadMemory(context, reply.data(), static_cast<int>(reply.size()),
                          nullptr, "UTF-8", ReplyDocument::ParseOptions());
    xmlFreeDoc(doc);  // none: no handler builds one
    // The document is null even after a good parse, so wellFormed is what tells success from
    // failure.
    if (!context->wellFormed) {
      state.SkipWithError("SAX2 does not read the reply");
      break;
    }
    // Compared after the first pass alone, so that the cost is spread over the iterations of the
    // loop.
    if (!checked) {
      if (record.value() != method.value(kind)) {
        state.SkipWithError("the record does not hold the reply");
        break;
      }
      checked = true;
    }
  }
  // The error branches inside the loop leave it with break, not return, so that the context is
  // freed here too.
  xmlFreeParserCtxt(context);
}

// The text reader: the attributes of the current element by name.
bool ReadAttribute(xmlTextReaderPtr reader, const char* name,
                   std::string_view* value) {
  // When the attribute is absent *value is left alone and the caller skips its Set call, which
  // lets the previous Arg's value carry over. The view points into the reader's memory, so it has
  // to be copied before the reader moves on.
  if (xmlTextReaderMoveToAttribute(
          reader, reinterpret_cast<const xmlChar*>(name)) != 1) {
    return false;
  }
  *value = View(xmlTextReaderConstValue(reader));
  return true;
}

int WalkWithReader(xmlTextReaderPtr reader, ArgWalk& walk) {
  int status;
  while ((status = xmlTextReaderRead(reader)) == 1) {
    // The reader also reports text and end tags as nodes; without the type test an Arg with a
    // separate end tag would be handed over twice.
    if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT ||
        xmlTextReaderConstNamespaceUri(reader) != nullptr ||
        View(xmlTextReaderConstLocalName(reader)) != "Arg") {
      continue;
    }
    std::string_view value;
    if (ReadAttribute(reader, "name", &value)) walk.SetName(value);
    // The reader returns the value already decoded, so it goes through SetValue and not through
    // SetSax2Value.
    if (ReadAttribute(reader, "val", &value)) walk.SetValue(value);
    xmlTextReaderMoveToElement(reader);
    walk.Hand();
  }
  return status;  // 0 at the end of a well-formed reply, -1 on an error
}

struct ReaderFree {
  void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};

void TextReader(benchmark::State& state, const Method& method, ReplyKind kind) {
  const std::string reply = method.reply(kind);
  Record record(method);
  ArgWalk walk(record.filler());
  const int size = static_cast<int>(reply.size());
  std::unique_ptr<xmlTextReader, ReaderFree> reader(xmlReaderForMemory(
      reply.data(), size, nullptr, "UTF-8", ReplyDocument::ParseOptions()));
  if (reader == nullptr) {
    state.SkipWithError("no text reader");
    return;
  }
  xmlTextReaderSetStructuredErrorHandler(reader.get(), DropStructuredError,
                                         nullptr);
  bool checked = false;
  bool first = true;
  for (auto _ : state) {
    // The reader moves forward through its input once, so later passes must load the reply again.
    // The first pass uses what xmlReaderForMemory loaded, and its setup is not timed.
    if (!first &&
        xmlReaderNewMemory(reader.get(), reply.data(), size, nullptr, "UTF-8",
                           ReplyDocument::ParseOptions()) != 0) {
      state.SkipWithError("the text reader does not take the reply");
      break;
    }
    first = false;
    walk.Reset();
    // Both an error (-1) and an unfinished walk count as failure; 0 is the one good result.
    if (WalkWithReader(reader.get(), walk) != 0) {
      state.SkipWithError("the text reader does not read the reply");
      break;
    }
    if (!checked) {
      if (record.value() != method.value(kind)) {
        state.SkipWithError("the record does not hold the reply");
        break;
      }
      checked = true;
    }
  }
}

// The registrations and PrintReadComparison both build names here, because the medians are looked
// up by name. With the suffix strict_first the result has four parts: group, method, reply and
// suffix.
std::string Name(const char* group, const char* method, ReplyKind kind,
                 const char* suffix = nullptr) {
  std::string name =
      std::string(group) + "/" + method + "/" + test::ReplyName(kind);
  if (suffix != nullptr) name += std::string("/") + suffix;
  return name;
}

}  // namespace

void RegisterLibxml2InterfaceBenchmarks() {
  for (const Method& method : kMethods) {
    for (ReplyKind kind : kKinds) {
      // The lambda runs after this function has returned, so it takes a pointer into kMethods and
      // a copy of kind.
      const Method* m = &method;
      benchmark::RegisterBenchmark(
          Name("Sax2", method.name, kind).c_str(),
          [m, kind](benchmark::State& s) { Sax2(s, *m, kind); })
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(
          Name("TextReader", method.name, kind).c_str(),
          [m, kind](benchmark::State& s) { TextReader(s, *m, kind); })
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  }
}

void PrintReadComparison(
    const std::function<double(const std::string&)>& median) {
  bool header = false;
  for (const Method& method : kMethods) {
    for (ReplyKind kind : kKinds) {
      double parse = median(Name("Parse", method.name, kind));
      double sax2 = median(Name("Sax2", method.name, kind));
      double reader = median(Name("TextReader", method.name, kind));
      double document = median(Name("Read", method.name, kind, "libxml2_only"));
      double strict = median(Name("Read", method.name, kind, "strict_first"));
      // A median of zero or less counts as not run. The row needs these three because the ratios
      // are computed from them; the parse and document columns may be missing and then show a
      // dash.
      if (sax2 <= 0 || reader <= 0 || strict <= 0) continue;
      // The header waits for the first complete row, so nothing is printed when no row has its
      // three medians.
      if (!header) {
        std::printf(
            "\nOne reply into the record (median time per call in "
            "microseconds; - not run)\n"
            "%-11s %-14s %8s %8s %8s %9s %8s %10s %10s\n",
            "method", "reply", "bare", "SAX2", "text", "libxml2", "strict",
            "SAX2 /", "reader /");
        std::printf("%-11s %-14s %8s %8s %8s %9s %8s %10s %10s\n", "", "",
                    "parse", "", "reader", "document", "read", "strict",
                    "strict");
        header = true;
      }
      auto cell = [](double value) {
        char text[32];
        if (value > 0) {
          std::snprintf(text, sizeof text, "%.1f", value);
        } else {
          std::snprintf(text, sizeof text, "-");
        }
        return std::string(text);
      };
      // The ratios tell how many times as long as the strict reader each interface takes: 30 for
      // SAX2 against 10 for strict prints 3.0. The strings from cell live until the end of this
      // statement, so their c_str() pointers hold for the call.
      std::printf("%-11s %-14s %8s %8s %8s %9s %8s %10.1f %10.1f\n",
                  method.name, test::ReplyName(kind), cell(parse).c_str(),
                  cell(sax2).c_str(), cell(reader).c_str(),
                  cell(document).c_str(), cell(strict).c_str(), sax2 / strict,
                  reader / strict);
    }
  }
}

}  // namespace lm::bench
