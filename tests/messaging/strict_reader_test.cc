// The strict reader against libxml2: for every reply, a document that reads
// with the strict reader first and a document that reads with libxml2 alone
// must give the same outcome (for_each_arg's result, pairs and messages,
// read_single_value's value, and every value of the tree). The replies are
// the shared tables, a table of cases on both sides of each rule the strict
// reader applies, and a fixed series of random mutations of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/reply_document.h"
#include "messaging/reply_readers.h"
#include "tests/support/reply_cases.h"
#include "tests/support/reply_document_testing.h"
#include "tests/support/sample_replies.h"
#include "tests/support/test_env.h"
#include "tests/support/thread_locale.h"

namespace lm {
namespace {

using test::Pairs;

// Read makes a new one for each reading and moves the pairs out of it, so nothing needs clearing
// between replies.
class RecordingHandler : public ArgHandler {
 public:
  void OnArg(std::string_view name, std::string_view value) override {
    pairs.emplace_back(name, value);
  }
  Pairs pairs;
};

// Which reader gave the outcome.
enum class Verdict {
  kStrict,    // the strict reader read it (and libxml2 agrees)
  kLibxml2,   // the strict reader declined; libxml2 loaded it
  kRejected,  // not well-formed: neither loaded it
};

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kStrict:
      return "read by the strict reader";
    case Verdict::kLibxml2:
      return "declined, loaded by libxml2";
    case Verdict::kRejected:
      return "rejected";
  }
  // Reached only by a value that is none of the enumerators; the switch has no default, so a
  // compiler can warn when a new one is not handled.
  return "?";
}

// Everything a reader of the document can observe of one reply.
struct Outcome {
  int result = 0;
  Pairs pairs;
  std::vector<std::string> messages;
  std::vector<std::string> values;  // of every attribute and node, in order
  std::optional<std::string> first;

  bool operator==(const Outcome& other) const {
    return result == other.result && pairs == other.pairs &&
           messages == other.messages && values == other.values &&
           first == other.first;
  }
};

// Bytes outside the printable ASCII range as \xNN; long texts shortened.
std::string Printable(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size() && out.size() < 600; ++i) {
    // Where plain char is signed, a byte such as E9 would be negative and print as ffffffe9, too
    // long for the buffer of 8. As unsigned char it takes four characters and the ending NUL.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  if (out.size() >= 600)
    out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

class StrictReader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(strict_, nullptr);
    ASSERT_NE(libxml2_, nullptr);
  }

  // Reads the reply twice, once with for_each_arg and once with read_single_value, and gathers
  // what both give. The two documents report to the same recorder, so it is cleared before each of
  // the two readings and its messages are copied out in between.
  Outcome Read(ReplyDocument& document, const std::string& reply,
               bool* strict = nullptr) {
    Outcome outcome;
    RecordingHandler handler;
    recorder_.clear();
    outcome.result = for_each_arg(document, reply, handler);
    // Asked straight after the walk, while the document holds this reply: a null pointer means
    // that the strict reader did not read it. Compare asks this of the strict document alone.
    if (strict != nullptr) *strict = document.ReadArgs() != nullptr;
    outcome.pairs = std::move(handler.pairs);
    outcome.messages = recorder_.messages();
    // Builds the tree of a reply the strict reader took.
    if (std::optional<ReplyDocument::NodeList> nodes =
            test::SelectNodes(document, "//@* | //node()")) {
      for (size_t i = 0; i < nodes->length(); ++i) {
        std::optional<std::string_view> value =
            document.NodeValue(nodes->item(i));
        // The marker keeps a node without a value apart from one whose value is empty.
        outcome.values.emplace_back(value ? *value : "(no value)");
      }
    } else {
      // One entry, so that getting no list differs from getting an empty one.
      outcome.values.emplace_back("(no list)");
    }
    recorder_.clear();
    outcome.first = read_single_value(document, reply);
    // read_single_value is expected to show nothing. If it does, this entry makes the outcomes
    // differ unless both documents do so; the message text itself is not kept.
    if (!recorder_.messages().empty()) outcome.messages.emplace_back("...");
    return outcome;
  }

  // Reads reply both ways and expects the same outcome; returns which
  // reader gave it.
  Verdict Compare(const std::string& reply) {
    bool strict = false;
    Outcome fast = Read(*strict_, reply, &strict);
    Outcome reference = Read(*libxml2_, reply);
    // The message shows results and pairs only. When those agree, the difference lies in the
    // messages, the tree's values or the first value.
    EXPECT_TRUE(fast == reference)
        << "the two readers differ on " << Printable(reply) << "\n  result "
        << fast.result << " / " << reference.result << ", pairs "
        << ::testing::PrintToString(fast.pairs) << " / "
        << ::testing::PrintToString(reference.pairs);
    if (strict) return Verdict::kStrict;
    return reference.result == 0 ? Verdict::kLibxml2 : Verdict::kRejected;
  }

  // Both documents serve all replies of a test in turn, so something kept from an earlier reply
  // would show as a difference in a later one.
  std::unique_ptr<ReplyDocument> strict_ = ReplyDocument::Create();
  std::unique_ptr<ReplyDocument> libxml2_ = test::CreateLibxml2OnlyDocument();
  test::MessageRecorder recorder_;
};

// The expected verdict adds to the comparison: a strict reader that declined everything would
// agree with libxml2 throughout, and only the verdict would reveal it.
struct RuleCase {
  const char* name;
  std::string reply;
  Verdict verdict;
};

// Puts depth elements around the Arg, which itself stands one level deeper: Nested(128) has 129
// levels. With a depth of 0 the Arg would be the root.
std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a>";
  text += "<Arg name=\"deep\" val=\"1\"/>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text;
}

// The count includes name and val, so WithAttributes(16) writes a0 to a13 and then those two. A
// count below 2 still gives two attributes.
std::string WithAttributes(int count) {
  std::string text = "<Arg";
  for (int i = 0; i < count - 2; ++i) {
    text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  }
  return text + " name=\"n\" val=\"v\"/>";
}

// The Arg comes after the long name, so the walk must get past the name to find it. The length
// counts bytes, as the name is plain ASCII.
std::string NamedElement(size_t length) {
  std::string name(length, 'n');
  return "<R><" + name + " x=\"1\"/><Arg val=\"1\"/></R>";
}

// Wraps a value in a reply of one Arg.
std::string Val(const std::string& raw) {
  // The raw text is placed between double quotes as it is. A double quote in it would end the
  // value, so the case for the other quote writes its reply out in full.
  return "<LmResponse><Arg name=\"v\" val=\"" + raw + "\"/></LmResponse>";
}
// And a text in the content of one.
std::string Text(const std::string& raw) {
  // The Arg keeps a fixed val, so the walk hands over the same pair for any text that loads; what
  // becomes of the text itself is compared through the values of the tree.
  return "<LmResponse><Arg name=\"t\" val=\"1\">" + raw + "</Arg></LmResponse>";
}

// Built on the first call and shared: the rule test checks the verdicts, and the mutation test
// takes the replies as its starting points.
const std::vector<RuleCase>& RuleCases() {
  using V = Verdict;
  // Limits are tested on both sides: 16 and 17 attributes, names of 1000 and 1001 bytes, 128 and
  // 129 elements around an Arg, six and seven hex digits. V::kLibxml2 is no error, since the
  // strict reader may decline a reply and leave it to libxml2. What it must not do is accept what
  // libxml2 rejects or read it differently. A reply with a NUL needs its length given, and a
  // literal is split where a letter such as b would extend the hex escape before it.
  static const std::vector<RuleCase> cases = {
      // The XML declaration.
      {"a declaration", "<?xml version=\"1.0\"?><R/>", V::kStrict},
      {"the request templates' declaration",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?> "
       "<LmResponse><Arg name=\"a\" val=\"1\"/></LmResponse>",
       V::kStrict},
      {"single quotes, lower case, blanks",
       "<?xml version='1.0' encoding='utf-8' standalone='no' ?>\n<R/>",
       V::kStrict},
      {"blanks around =", "<?xml version = \"1.0\" encoding = \"UTF-8\"?><R/>",
       V::kStrict},
      {"version 1.1", "<?xml version=\"1.1\"?><R/>", V::kLibxml2},
      {"version 2.0", "<?xml version=\"2.0\"?><R/>", V::kRejected},
      {"no version", "<?xml encoding=\"UTF-8\"?><R/>", V::kRejected},
      {"no blank between pseudo-attributes",
       "<?xml version=\"1.0\"encoding=\"UTF-8\"?><R/>", V::kRejected},
      {"another encoding",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R/>", V::kLibxml2},
      {"standalone maybe", "<?xml version=\"1.0\" standalone=\"maybe\"?><R/>",
       V::kRejected},
      {"pseudo-attributes out of order",
       "<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?><R/>",
       V::kRejected},
      {"a declaration alone", "<?xml version=\"1.0\"?>", V::kRejected},
      {"a declaration after a blank", " <?xml version=\"1.0\"?><R/>",
       V::kRejected},
      {"two declarations", "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><R/>",
       V::kRejected},
      {"an unclosed declaration", "<?xml version=\"1.0\"<R/>", V::kRejected},
      {"a processing instruction first", "<?pi data?><R/>", V::kLibxml2},
      {"an xml-stylesheet instruction", "<?xml-stylesheet href=\"a\"?><R/>",
       V::kLibxml2},
      {"a comment after the declaration", "<?xml version=\"1.0\"?><!--c--><R/>",
       V::kLibxml2},
      {"a byte order mark", "\xef\xbb\xbf<R/>", V::kLibxml2},
      {"a document type declaration", "<!DOCTYPE R><R/>", V::kLibxml2},

      // One root, white space around it, matching tags.
      {"an empty root", "<R/>", V::kStrict},
      {"white space around the root", " \t\r\n<R/> \n\r\t", V::kStrict},
      {"start and end tag", "<R></R>", V::kStrict},
      {"a blank before an end tag's >", "<R></R \n>", V::kStrict},
      {"a blank before an empty tag's />", "<R \n/>", V::kStrict},
      {"a blank after </", "<R></ R>", V::kRejected},
      {"a blank after <", "< R/>", V::kRejected},
      {"a blank inside />", "<R/ >", V::kRejected},
      {"two roots", "<R/><R/>", V::kRejected},
      {"text before the root", "x<R/>", V::kRejected},
      {"a reference after the root", "<R/>&amp;", V::kRejected},
      {"a comment after the root", "<R/><!--c-->", V::kLibxml2},
      {"an instruction after the root", "<R/><?pi?>", V::kLibxml2},
      {"a form feed after the root", "<R/>\x0c", V::kRejected},
      // libxml2 takes a NUL for the end of the text; the reply text never
      // holds one (it ends at the first).
      {"a NUL after the root", std::string("<R/>\0x", 6), V::kLibxml2},
      {"an end tag alone", "</R>", V::kRejected},
      {"crossed tags", "<R><S></R></S>", V::kRejected},
      {"an end tag of another case", "<R></r>", V::kRejected},
      {"an end tag cut short", "<Rx></R>", V::kRejected},
      {"an end tag too long", "<R></Rx>", V::kRejected},
      {"an unclosed tag", "<R", V::kRejected},
      {"an unclosed end tag", "<R></R", V::kRejected},

      // Names.
      {"names of letters, digits, _ - .",
       "<_a.b-c9><Z9 q-r.s_t=\"1\"/><Arg val=\"1\"/></_a.b-c9>", V::kStrict},
      {"a name that begins with a digit", "<1a/>", V::kRejected},
      {"a name that begins with -", "<-a/>", V::kRejected},
      {"a name that begins with .", "<.a/>", V::kRejected},
      {"an attribute name that begins with a digit", "<R 1a=\"x\"/>",
       V::kRejected},
      {"a declared prefix", "<p:R xmlns:p=\"urn:x\"/>", V::kLibxml2},
      {"an undeclared prefix", "<p:R/>", V::kRejected},
      {"a default namespace", "<R xmlns=\"urn:x\"><Arg val=\"1\"/></R>",
       V::kLibxml2},
      {"xml:lang", "<R xml:lang=\"en\"><Arg val=\"1\"/></R>", V::kLibxml2},
      {"an attribute whose name begins with xml",
       "<R xmlfoo=\"1\"><Arg val=\"1\"/></R>", V::kLibxml2},
      {"an element called XMLish", "<XMLish><Arg val=\"1\"/></XMLish>",
       V::kLibxml2},
      {"a non-ASCII name", "<R><\xc3\x84rg/><Arg val=\"1\"/></R>", V::kLibxml2},
      {"a middle dot inside a name",
       "<a\xc2\xb7"
       "b/>",
       V::kLibxml2},
      {"a middle dot first",
       "<\xc2\xb7"
       "a/>",
       V::kRejected},
      {"a name of 1000 bytes", NamedElement(1000), V::kStrict},
      {"a name of 1001 bytes", NamedElement(1001), V::kLibxml2},
      {"a name of 50001 bytes", NamedElement(50001), V::kRejected},

      // Attributes.
      {"two attributes, both quotes",
       "<LmResponse><Arg name='a' val=\"1\"/></LmResponse>", V::kStrict},
      {"blanks around =",
       "<LmResponse><Arg name = \"a\"\n val\t=\r\n'1' />"
       "</LmResponse>",
       V::kStrict},
      {"no blank between attributes",
       "<LmResponse><Arg name=\"a\"val=\"1\"/></LmResponse>", V::kRejected},
      {"a repeated attribute", "<R a=\"1\" a=\"2\"/>", V::kRejected},
      {"a repeated val", "<R><Arg val=\"1\" name=\"n\" val=\"2\"/></R>",
       V::kRejected},
      {"names that differ in case", "<R><Arg val=\"1\" Val=\"2\"/></R>",
       V::kStrict},
      {"an unquoted value", "<R a=1/>", V::kRejected},
      {"no value", "<R a/>", V::kRejected},
      {"no =", "<R a \"1\"/>", V::kRejected},
      {"an unclosed value", "<R a=\"1/>", V::kRejected},
      {"quotes that do not match", "<R a=\"1'/>", V::kRejected},
      {"16 attributes", WithAttributes(16), V::kStrict},
      {"17 attributes", WithAttributes(17), V::kLibxml2},
      {"an empty value", Val(""), V::kStrict},
      {"< in a value", Val("a<b"), V::kRejected},
      {"> and ]]> in a value", Val("a>b]]>c"), V::kStrict},
      {"the other quote in a value", "<R><Arg val='\"' name=\"'\"/></R>",
       V::kStrict},
      {"a bare & in a value", Val("a & b"), V::kRejected},
      {"&amp without ;", Val("&amp"), V::kRejected},
      {"the five entities", Val("&lt;&gt;&amp;&apos;&quot;"), V::kStrict},
      {"an entity of another case", Val("&Amp;"), V::kRejected},
      {"an undefined entity", Val("&nbsp;"), V::kRejected},
      {"&#38; stays a character", Val("&#38;lt;&#38;#60;"), V::kStrict},
      {"&#60; is a character", Val("&#60;Arg/&#62;"), V::kStrict},
      {"raw white space becomes blanks", Val("a\tb\nc\rd\r\ne\r\r\nf\n\ng"),
       V::kStrict},
      {"referenced white space stays",
       Val("a&#9;b&#10;c&#13;d&#x20;e&#xD;&#xA;"), V::kStrict},
      {"a value that is only white space", Val("\r\n"), V::kStrict},

      // Characters.
      {"a control character in a value", Val("a\x01"), V::kRejected},
      {"a control character in text", Text("a\x1f"), V::kRejected},
      {"a control character in a tag", "<R\x01/>", V::kRejected},
      {"a NUL in a value", Val(std::string("a\0b", 3)), V::kRejected},
      {"DEL in a value", Val("a\x7f"), V::kStrict},
      {"DEL in text", Text("\x7f"), V::kStrict},
      {"C1 controls", Val("\xc2\x80\xc2\x9f"), V::kStrict},
      {"the last characters of each plane",
       Val("\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f\xbf"
           "\xbf"),
       V::kStrict},
      {"non-ASCII text", Text("caf\xc3\xa9 \xe2\x82\xac \xe6\x97\xa5"),
       V::kStrict},
      {"U+FFFE in a value", Val("\xef\xbf\xbe"), V::kRejected},
      {"U+FFFF in text", Text("\xef\xbf\xbf"), V::kRejected},
      {"beyond U+10FFFF", Val("\xf4\x90\x80\x80"), V::kRejected},
      {"a byte F5", Val("\xf5\x80\x80\x80"), V::kRejected},
      {"an overlong three-byte form", Val("\xe0\x80\xaf"), V::kRejected},
      {"an overlong four-byte form", Text("\xf0\x80\x80\xaf"), V::kRejected},
      {"an overlong two-byte form", Val("\xc1\xbf"), V::kRejected},
      {"a surrogate", Text("\xed\xa0\x80"), V::kRejected},
      {"a lone continuation byte", Val("\x80"), V::kRejected},
      {"a sequence cut short", Val("\xe2\x82"), V::kRejected},
      {"a sequence cut by the end", "<R/>\xe2\x82", V::kRejected},
      {"a non-ASCII byte between attributes", "<R a=\"1\"\xc3\xa9/>",
       V::kRejected},

      // Character references.
      {"the last character", Val("&#x10FFFF;&#1114111;"), V::kStrict},
      {"beyond the last character", Val("&#x110000;"), V::kRejected},
      {"far beyond", Val("&#99999999999999;"), V::kRejected},
      {"a reference to U+FFFE", Val("&#xFFFE;"), V::kRejected},
      {"a reference to a surrogate", Text("&#xDFFF;"), V::kRejected},
      {"a reference to a control character", Val("&#8;"), V::kRejected},
      {"a reference to U+1F", Text("&#x1F;"), V::kRejected},
      {"a reference to NUL in text", Text("&#0;"), V::kRejected},
      {"an upper-case X", Val("&#X41;"), V::kRejected},
      {"no digits", Val("&#x;"), V::kRejected},
      {"no digits at all", Text("&#;"), V::kRejected},
      {"a letter among decimal digits", Val("&#6A;"), V::kRejected},
      {"no ;", Val("&#65"), V::kRejected},
      {"hex digits of both cases", Val("&#x4e2D;&#xe9;"), V::kStrict},
      {"leading zeros within the limits", Val("&#x000041;&#0000065;"),
       V::kStrict},
      {"seven hex digits", Val("&#x0000041;"), V::kLibxml2},
      {"eight decimal digits", Val("&#00000065;"), V::kLibxml2},

      // Character data.
      {"references in text", Text("&lt;&amp;&#x41;&#233;"), V::kStrict},
      {"an undefined entity in text", Text("&nbsp;"), V::kRejected},
      {"]]> in text", Text("a]]>b"), V::kRejected},
      {"]]]> in text", Text("]]]>"), V::kRejected},
      {"]] and ]> in text", Text("a]]b]>c] ]>"), V::kStrict},
      {"> in text", Text("a>b"), V::kStrict},
      {"a comment in text", Text("<!--c-->"), V::kLibxml2},
      {"CDATA in text", Text("<![CDATA[x]]>"), V::kLibxml2},
      {"an instruction in text", Text("<?pi x?>"), V::kLibxml2},
      {"a lone < in text", Text("a < b"), V::kRejected},

      // Depth.
      {"127 elements around an Arg", Nested(127), V::kStrict},
      {"128 elements around an Arg", Nested(128), V::kStrict},
      {"129 elements around an Arg", Nested(129), V::kLibxml2},
      {"300 elements around an Arg", Nested(300), V::kRejected},
  };
  return cases;
}

TEST_F(StrictReader, EachRuleGivesWhatLibxml2Gives) {
  for (const RuleCase& c : RuleCases()) {
    SCOPED_TRACE(c.name);
    // Two checks in one step: Compare itself reports a difference between the readers, and the
    // line below reports the right outcome from the wrong reader.
    Verdict verdict = Compare(c.reply);
    EXPECT_EQ(verdict, c.verdict)
        << VerdictName(verdict) << ", not " << VerdictName(c.verdict);
  }
}

TEST_F(StrictReader, ReadsTheUsualRepliesAndTheSharedTablesAsLibxml2Does) {
  using test::ReplyKind;
  // These replies must be taken by the strict reader. If it declined one, libxml2 would still give
  // the right outcome, and the verdict alone would show it.
  for (ReplyKind kind :
       {ReplyKind::kSmall, ReplyKind::kLargePlain, ReplyKind::kLargeEntities,
        ReplyKind::kLargeNonAscii}) {
    SCOPED_TRACE(test::ReplyName(kind));
    EXPECT_EQ(Compare(test::FetchReply(kind)), Verdict::kStrict);
    EXPECT_EQ(Compare(test::StatementReply(kind)), Verdict::kStrict);
  }
  // The line ends and indents between the tags must come out alike in both trees, which the values
  // of the text nodes check.
  const std::string pretty =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LmResponse>\n"
      "  <Arg name=\"a\" val=\"1\"/>\n  <Arg name=\"s\">\n    <Struct>\n"
      "      <Arg name=\"b\" val=\"2\"/>\n    </Struct>\n  </Arg>\n"
      "</LmResponse>\n";
  EXPECT_EQ(Compare(pretty), Verdict::kStrict);
  for (const test::WalkCase& c : test::WalkCases()) {
    SCOPED_TRACE(c.name);
    // Either reader may load these, so only a rejection is wrong here.
    EXPECT_NE(Compare(c.reply), Verdict::kRejected);
  }
  for (const test::MalformedCase& c : test::MalformedCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Compare(c.reply), Verdict::kRejected);
  }
}

// A value that needs decoding is read in windows of 64 bytes, each with one
// mask of the bytes to look at, and a reference or a line end may straddle
// two windows; the whole reply is checked for UTF-8 in blocks of 16 and 64
// bytes. Each fragment, at every distance from the value's first reference
// (where the windows begin) and from the start of the text, must give what
// libxml2 gives.
TEST_F(StrictReader, ValuesGiveWhatLibxml2GivesWhereverTheirContentFalls) {
  using V = Verdict;
  // No fragment holds a raw quote, because each is placed in a value in double quotes and in one
  // in single quotes. The rejected ones must be noticed at every position too, not only where a
  // window begins.
  const struct {
    const char* name;
    std::string fragment;
    Verdict verdict;
  } fragments[] = {
      {"nothing (the closing quote moves)", "", V::kStrict},
      {"&amp;", "&amp;", V::kStrict},
      {"&#10;&#9;", "&#10;&#9;", V::kStrict},
      {"&quot;&apos;&lt;&gt;", "&quot;&apos;&lt;&gt;", V::kStrict},
      {"the longest hex reference", "&#x10FFFF;", V::kStrict},
      {"the longest decimal reference", "&#1114111;", V::kStrict},
      {"a line end CR LF", "\r\n", V::kStrict},
      {"a CR alone", "\rz", V::kStrict},
      {"a raw tab", "\t", V::kStrict},
      {"non-ASCII text", "\xe6\x97\xa5\xf0\x9f\x98\x80", V::kStrict},
      {"U+FFFE", "\xef\xbf\xbe", V::kRejected},
      {"a sequence cut short", "\xe6\x97", V::kRejected},
      {"&amp without ;", "&ampz", V::kRejected},
      {"a reference to NUL", "&#0;", V::kRejected},
      {"a reference beyond U+10FFFF", "&#x110000;", V::kRejected},
      {"an undefined entity", "&nbsp;", V::kRejected},
      {"<", "<", V::kRejected},
      {"a control character", "\x01", V::kRejected},
  };
  for (const auto& f : fragments) {
    SCOPED_TRACE(f.name);
    // With nothing before it, a fragment is at the given distance from the start of the value.
    // With a reference before it, the windows begin at that reference, which takes up their first
    // five bytes.
    for (const char* before : {"", "&amp;"}) {
      // After the leading reference, a fragment starts at byte 5 plus the distance: at distance 55
      // a reference of five bytes covers bytes 60 to 64 and so straddles the first two windows.
      // Distance 140 gives byte 145, so the fragment passes the window ends at 64 and at 128.
      for (size_t distance = 0; distance <= 140; ++distance) {
        std::string value =
            before + std::string(distance, 'x') + f.fragment + "yyyy";
        // Some ten thousand replies go through this loop, so the first wrong verdict ends the test
        // instead of printing thousands of failures.
        ASSERT_EQ(Compare(Val(value)), f.verdict)
            << "after \"" << before << "\" and " << distance << " bytes";
        // The same value again with the other closing quote, since the byte that ends the value is
        // then a different one.
        ASSERT_EQ(Compare("<LmResponse><Arg name='v' val='" + value +
                          "'/></LmResponse>"),
                  f.verdict)
            << "in single quotes, after \"" << before << "\" and " << distance
            << " bytes";
      }
    }
  }
}

// A fixed series of pseudo-random numbers (splitmix64), the same on every
// platform.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  // The state moves on by a fixed step and the rest mixes a copy of it. Unsigned 64-bit arithmetic
  // wraps by definition, which is what makes the numbers the same everywhere.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. For n of 0 it returns 0 without drawing a number, which avoids a division by
  // zero. The slight preference of the remainder for low numbers does not matter here.
  size_t Below(size_t n) { return n == 0 ? 0 : Next() % n; }

 private:
  uint64_t state_;
};

// One random change of text: a byte replaced, inserted or removed, a
// fragment of markup inserted, a stretch removed or repeated, two bytes
// swapped, or a fragment that may stand in a value put into one. Many
// changes land on or next to markup, where the rules are.
void Mutate(Random& random, std::string* text) {
  // The NUL in the middle is one of the bytes to pick from, so the length must come from sizeof
  // and not from strlen.
  static const char kBytes[] =
      "<>/=&;#x\"' \t\r\n]?!:-._aAzZ09\x00\x01\x1f\x7f\x80\xbf\xc0\xc2\xc3"
      "\xa9\xe0\xed\xef\xbe\xf0\xf4\x90\xf5\xff";
  // These go in anywhere, and many of them break the reply or make the strict reader decline it.
  static const char* const kFragments[] = {
      "&amp;",
      "&lt;",
      "&gt;",
      "&quot;",
      "&apos;",
      "&#9;",
      "&#10;",
      "&#13;",
      "&#x41;",
      "&#0;",
      "&#xFFFE;",
      "&#xFFFD;",
      "&#x10FFFF;",
      "&#x110000;",
      "&#65;",
      "&#00000065;",
      "&#x0000041;",
      "&nbsp;",
      "&#",
      "&",
      "]]>",
      "]]",
      "<!--c-->",
      "<?pi?>",
      "<![CDATA[x]]>",
      "<Arg name=\"m\" val=\"v\"/>",
      "<Arg val='w'>",
      "</Arg>",
      "<Struct>",
      "</Struct>",
      " name=\"n2\"",
      " val=\"v2\"",
      " xmlns=\"urn:x\"",
      " a:b=\"1\"",
      "\xef\xbf\xbe",
      "\xef\xbf\xbd",
      "\xed\xa0\x80",
      "\xf4\x8f\xbf\xbf",
      "\xf4\x90\x80\x80",
      "\xc0\xaf",
      "\xe2\x82\xac",
      "\r\n",
      "<?xml version=\"1.0\"?>",
      "\xef\xbb\xbf",
      "<!DOCTYPE LmResponse>",
      "<",
      "/>",
      "\"",
      "'",
      "Arg",
  };
  // These go in after an opening double quote. None holds a double quote, a raw less-than sign or
  // a bare ampersand, so a reply that was well-formed normally stays so and the strict reader's
  // decoding gets exercised.
  static const char* const kValueFragments[] = {
      "&amp;",
      "&lt;",
      "&gt;",
      "&quot;",
      "&apos;",
      "&#9;",
      "&#10;",
      "&#13;",
      "&#xD;&#xA;",
      "&#x20AC;",
      "&#233;",
      "&#38;",
      "&#60;",
      "&#x10FFFF;",
      "\xc3\xa9",
      "\xe6\x97\xa5",
      "\xf0\x9f\x98\x80",
      "\xef\xbf\xbd",
      "\xc2\x80",
      " ",
      "\t",
      "\n",
      "\r",
      "\r\n",
      "x",
      ">",
      "]]>",
      "'",
      "=",
  };
  // Leaves out the NUL that ends the literal but keeps the one inside it.
  constexpr size_t kByteCount = sizeof kBytes - 1;
  constexpr size_t kFragmentCount = sizeof kFragments / sizeof kFragments[0];
  constexpr size_t kValueFragmentCount =
      sizeof kValueFragments / sizeof kValueFragments[0];
  // Runs up to and including the size, so that an insertion can land at the very end.
  size_t at = random.Below(text->size() + 1);
  // Half the time the place moves to the next markup character after a random point, either just
  // before or just behind it: in a root R written as an empty tag, starting at byte 1 finds the
  // slash at byte 2 and gives 2 or 3. If none follows, the first choice stands.
  if (random.Below(2) == 0 && !text->empty()) {
    size_t from = random.Below(text->size());
    size_t markup = text->find_first_of("<>&;\"'=/", from);
    if (markup != std::string::npos) at = markup + random.Below(2);
  }
  // Cases 0 to 6 have one chance in ten each; 7, 8 and 9 share the default, so three changes in
  // ten go into a value.
  switch (random.Below(10)) {
    case 0:
      // At the end of the text there is no byte to replace, so the change is dropped. The same
      // holds for the removals and the swap, so a call may leave the text as it was.
      if (at < text->size()) (*text)[at] = kBytes[random.Below(kByteCount)];
      break;
    case 1:
      text->insert(at, 1, kBytes[random.Below(kByteCount)]);
      break;
    case 2:
      if (at < text->size()) text->erase(at, 1);
      break;
    case 3:
      text->insert(at, kFragments[random.Below(kFragmentCount)]);
      break;
    case 4:
      // Removes 1 to 8 bytes; std::string cuts the count at the end of the text.
      if (at < text->size()) text->erase(at, 1 + random.Below(8));
      break;
    case 5: {
      size_t from = random.Below(text->size() + 1);
      // Copies 1 to 16 bytes before inserting them. A start at the very end is allowed and gives
      // an empty piece.
      std::string piece = text->substr(from, 1 + random.Below(16));
      text->insert(at, piece);
      break;
    }
    case 6:
      if (at + 1 < text->size()) std::swap((*text)[at], (*text)[at + 1]);
      break;
    default: {  // into a value: after the opening quote of one
      // Looks for an equals sign with a double quote from a random point on, then from the start,
      // so a point behind the last value still finds one. A text without any is left unchanged.
      size_t quote = text->find("=\"", random.Below(text->size() + 1));
      if (quote == std::string::npos) quote = text->find("=\"");
      if (quote == std::string::npos) break;
      // Two characters further on is the first byte of the value, just behind its opening quote.
      text->insert(quote + 2,
                   kValueFragments[random.Below(kValueFragmentCount)]);
      break;
    }
  }
}

TEST_F(StrictReader, TwentyThousandMutatedRepliesGiveWhatLibxml2Gives) {
  // Three changes in four start from a reply the strict reader reads, the
  // others from one it declines or that is not well-formed.
  std::vector<std::string> seeds;
  std::vector<std::string> other_seeds;
  for (const RuleCase& c : RuleCases()) {
    // Of the rule cases this leaves out just the name of 50001 bytes, which would make every
    // comparison that starts from it slow.
    if (c.reply.size() >= 4096) continue;
    (c.verdict == Verdict::kStrict ? seeds : other_seeds).push_back(c.reply);
  }
  for (const test::WalkCase& c : test::WalkCases()) seeds.push_back(c.reply);
  for (const test::MalformedCase& c : test::MalformedCases()) {
    other_seeds.push_back(c.reply);
  }
  seeds.push_back(test::FetchReply(test::ReplyKind::kSmall));
  seeds.push_back(test::StatementReply(test::ReplyKind::kSmall));
  // One large reply of each kind, shortened to keep the loop quick: its
  // value keeps its references and non-ASCII text.
  for (test::ReplyKind kind :
       {test::ReplyKind::kLargeEntities, test::ReplyKind::kLargeNonAscii}) {
    std::string reply = test::FetchReply(kind);
    // Finds the val that follows the word information, then steps over the five characters of val,
    // the equals sign and the quote to the first byte of the value.
    size_t value = reply.find("val=\"", reply.find("information")) + 5;
    // The cut takes away the end of the reply, so the added text closes the value, the Arg and the
    // root.
    seeds.push_back(reply.substr(0, value + 2000) + "\"/></LmResponse>");
  }
  // LM_MUTATIONS and LM_MUTATION_SEED run a longer or another series by
  // hand; the suite runs the fixed one.
  const char* count_setting = std::getenv("LM_MUTATIONS");
  const char* seed_setting = std::getenv("LM_MUTATION_SEED");
  // Text that is not a number counts as 0 mutations, and then the checks at the end fail, since 0
  // is not greater than 0.
  const int kMutations = count_setting ? std::atoi(count_setting) : 20000;
  const uint64_t kSeed =
      seed_setting ? std::strtoull(seed_setting, nullptr, 10) : 20240611;
  // One generator decides the starting reply, the number of changes and the changes themselves.
  // Repeating mutation i therefore means running the series from its start with the same seed, and
  // an edit to the rule cases or fragments gives another series.
  Random random(kSeed);
  int counts[3] = {0, 0, 0};
  for (int i = 0; i < kMutations; ++i) {
    const std::vector<std::string>& from =
        random.Below(4) == 0 ? other_seeds : seeds;
    // A copy, so that the starting replies stay as they are for later rounds.
    std::string reply = from[random.Below(from.size())];
    // One change in two replies, two or three in the others.
    size_t changes = random.Below(2) == 0 ? 1 : 2 + random.Below(2);
    for (; changes > 0; --changes) {
      Mutate(random, &reply);
    }
    Verdict verdict = Compare(reply);
    ++counts[static_cast<int>(verdict)];
    // Also true after a difference reported inside Compare. The loop stops there, so the index
    // names the first reply that differs. The counts are then short, and the checks at the end may
    // fail as a consequence.
    if (HasFailure()) {
      ADD_FAILURE() << "mutation " << i << " of the series of seed " << kSeed;
      break;
    }
  }
  // The series reaches every side: replies the strict reader reads, replies
  // it leaves to libxml2, and replies that are not well-formed.
  std::printf(
      "mutations: %d read by the strict reader, %d loaded by libxml2, "
      "%d rejected\n",
      counts[0], counts[1], counts[2]);
  // For 20000 mutations this asks for more than 2000 read by the strict reader, 200 loaded by
  // libxml2 and 4000 rejected. Without it, a series that drifted to one side would still pass
  // while testing little.
  EXPECT_GT(counts[static_cast<int>(Verdict::kStrict)], kMutations / 10);
  EXPECT_GT(counts[static_cast<int>(Verdict::kLibxml2)], kMutations / 100);
  EXPECT_GT(counts[static_cast<int>(Verdict::kRejected)], kMutations / 5);
}

TEST_F(StrictReader, TheTreeOfAReplyItReadIsBuiltOnlyWhenAPathNeedsIt) {
  const std::string reply =
      "<LmResponse><Arg name=\"a\" val=\"&lt;1&gt;\"/>text</LmResponse>";
  ASSERT_TRUE(strict_->Load(reply));
  ASSERT_NE(strict_->ReadArgs(), nullptr);
  ASSERT_EQ(strict_->ReadArgs()->size(), 1u);
  // The value is already decoded in the Args that were read, before any path is asked of the
  // document.
  EXPECT_EQ(strict_->ReadArgs()->front().val, "<1>");
  // The tree answers paths as libxml2's own document does.
  ReplyDocument::Element arg =
      strict_->AsElement(test::SelectSingleNode(*strict_, "//Arg"));
  EXPECT_EQ(strict_->NodeValue(strict_->GetAttributeNode(arg, "val")), "<1>");
  // This text lies outside the Arg, so it is not among the Args read and has to come from the
  // tree.
  std::optional<ReplyDocument::NodeList> text =
      test::SelectNodes(*strict_, "/LmResponse/text()");
  ASSERT_TRUE(text);
  ASSERT_EQ(text->length(), 1u);
  EXPECT_EQ(strict_->NodeValue(text->item(0)), "text");
  // A reply it declines has no Args read, and one that does not load none
  // either.
  ASSERT_TRUE(
      strict_->Load("<LmResponse><!--c--><Arg val=\"1\"/></LmResponse>"));
  // The Arg read from the reply before must be gone: a list left over would be taken for the
  // content of this one.
  EXPECT_EQ(strict_->ReadArgs(), nullptr);
  EXPECT_FALSE(strict_->Load("<LmResponse>"));
  EXPECT_EQ(strict_->ReadArgs(), nullptr);
}

TEST_F(StrictReader, IsNotUsedWhenTheHostSetIsNotUtf8) {
  // Declared before the locale that is built in it, so the folder is destroyed after that locale.
  test::TempDir folder;
  test::ThreadLocale latin1 = test::ThreadLocale::Built("ISO-8859-1", folder);
  ASSERT_TRUE(latin1.installed()) << "localedef could not build C.ISO-8859-1";
  // E9 is a letter in ISO-8859-1, but alone before the closing quote it is not valid UTF-8.
  const std::string reply =
      "<LmResponse><Arg name=\"a\" val=\"caf\xe9\"/></LmResponse>";
  ASSERT_TRUE(strict_->Load(reply));
  // The document was created before this locale was installed, so the host set has to be looked at
  // after creation for the strict reader to stand aside here.
  EXPECT_EQ(strict_->ReadArgs(), nullptr);
  // The value comes back in the host set as the single byte E9, not as the two bytes that UTF-8
  // has for the letter.
  EXPECT_EQ(read_single_value(*strict_, reply), "caf\xe9");
}

}  // namespace
}  // namespace lm
