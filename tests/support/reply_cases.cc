// The tables of replies that the reader tests share.
#include "tests/support/reply_cases.h"

namespace lm::test {

// Builds two tables of reply texts, one with the pairs a reader must hand over and one of texts it
// must reject. Each table is a function-local static, filled on the first call and returned by
// const reference, so later calls share the same strings. The long information value is made in
// two steps before the first table: the plain text serves as the expected value, and its escaped
// form goes into the reply. Every entry starts with a label that says which rule it exercises.
const std::vector<WalkCase>& WalkCases() {
  static const std::string kInformation = [] {
    // A fetch batch as the gateway writes it: 25,000 characters of rows,
    // tabs and newlines as character references.
    std::string value;
    while (value.size() < 25000) value += "row\t12345\tsome text\n";
    // One row is 20 characters, so 1,250 rows reach 25,000 exactly and nothing is cut off here.
    // The call keeps the length right if the row text is changed to a length that does not divide
    // 25,000.
    value.resize(25000);
    return value;
  }();
  // XML turns a raw tab or newline inside an attribute value into a blank, so the plain text would
  // not come back unchanged; character references survive. This must stay below kInformation,
  // whose finished value it reads.
  static const std::string kInformationEscaped = [] {
    std::string out;
    for (char c : kInformation) {
      // The last branch builds a one-character string so that all branches share a common type. A
      // row grows from 20 to 30 characters, two tabs at four each and a newline at five, which
      // makes the escaped text 37,500 characters long.
      out += c == '\t' ? "&#9;" : c == '\n' ? "&#10;" : std::string(1, c);
    }
    return out;
  }();
  // Pairs are expected in document order, an outer Arg before those inside it. A missing attribute
  // keeps what the previous Arg left: after a="1", an Arg "s" without val is handed over as "1",
  // but as the empty string when it comes first. An attribute present but empty does give the
  // empty value. When adding raw bytes, note that a \x escape takes in every hex digit after it,
  // so a following digit or letter from a to f needs a separate literal.
  static const std::vector<WalkCase> cases = {
      {"the empty reply", "<LmResponse/>", {}},
      {"an empty root", "<LmResponse></LmResponse>", {}},
      {"a structured argument passes on the value before it",
       R"(<LmResponse><Arg name="a" val="1"/><Arg name="s"><Struct>)"
       R"(<Arg name="b" val="2"/></Struct></Arg></LmResponse>)",
       {{"a", "1"}, {"s", "1"}, {"b", "2"}}},
      {"a first structured argument has the empty value",
       R"(<LmResponse><Arg name="s"><Struct><Arg name="b" val="2"/>)"
       R"(</Struct></Arg></LmResponse>)",
       {{"s", ""}, {"b", "2"}}},
      {"an Arg without name keeps the name before it",
       R"(<LmResponse><Arg name="a" val="1"/><Arg val="2"/></LmResponse>)",
       {{"a", "1"}, {"a", "2"}}},
      {"nesting does not matter",
       R"(<LmResponse><Struct><Struct><Arg name="x" val="1"/></Struct>)"
       R"(</Struct><Arg name="o" val="2"><Arg name="i" val="3"/></Arg>)"
       R"(<Arg name="y" val="4"/></LmResponse>)",
       {{"x", "1"}, {"o", "2"}, {"i", "3"}, {"y", "4"}}},
      {"the root's name is not checked",
       R"(<Other><Arg name="a" val="1"/></Other>)",
       {{"a", "1"}}},
      {"a root that is an Arg is one",
       R"(<Arg name="r" val="0"><Arg name="a" val="1"/></Arg>)",
       {{"r", "0"}, {"a", "1"}}},
      {"only elements called Arg, exactly, count",
       R"(<LmResponse><arg name="x" val="no"/><ARG name="x" val="no"/>)"
       R"(<Args name="x" val="no"/><Arg name="a" val="1" Val="no" extra="z"/>)"
       R"(</LmResponse>)",
       {{"a", "1"}}},
      {"markup in comments, CDATA and instructions is no Arg",
       R"(<LmResponse><!-- <Arg name="c" val="no"/> -->)"
       R"(<![CDATA[<Arg name="d" val="no"/>]]><?pi <Arg name="p"?>)"
       R"(<Arg name="a" val="1"/></LmResponse>)",
       {{"a", "1"}}},
      {"a name that comes again is handed over again",
       R"(<LmResponse><Arg name="e" val="1"/><Arg name="e" val="2"/>)"
       R"(</LmResponse>)",
       {{"e", "1"}, {"e", "2"}}},
      {"references are decoded",
       R"(<LmResponse><Arg name="a" )"
       R"(val="&amp;&lt;&gt;&quot;&apos;&#9;&#10;&#13;&#x41;&#233;"/>)"
       R"(</LmResponse>)",
       {{"a", "&<>\"'\t\n\rA\xc3\xa9"}}},
      {"raw white space in a value becomes blanks",
       "<LmResponse><Arg name=\"a\" val=\"x\ty\nz\"/></LmResponse>",
       {{"a", "x y z"}}},
      {"an empty value",
       R"(<LmResponse><Arg name="a" val=""/></LmResponse>)",
       {{"a", ""}}},
      {"single quotes around values",
       "<LmResponse><Arg name='a' val='1 \"q\"'/></LmResponse>",
       {{"a", "1 \"q\""}}},
      {"a declaration naming another encoding changes nothing",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
       "<LmResponse><Arg name=\"a\" val=\"caf\xc3\xa9\"/></LmResponse>",
       {{"a", "caf\xc3\xa9"}}},
      {"nor does one naming UTF-16",
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
       "<LmResponse><Arg name=\"a\" val=\"\xe4\xb8\xad\"/></LmResponse>",
       {{"a", "\xe4\xb8\xad"}}},
      {"a byte order mark before the declaration",
       "\xef\xbb\xbf<?xml version=\"1.0\"?><LmResponse><Arg name=\"a\" "
       "val=\"1\"/></LmResponse>",
       {{"a", "1"}}},
      {"an internal entity in a value is expanded",
       R"(<!DOCTYPE LmResponse [<!ENTITY f "x"><!ENTITY e "[&f;]">]>)"
       R"(<LmResponse><Arg name="a" val="&e; and &f;"/></LmResponse>)",
       {{"a", "[x] and x"}}},
      {"a default attribute of the DTD is not added",
       R"(<!DOCTYPE LmResponse [<!ATTLIST Arg val CDATA "default">]>)"
       R"(<LmResponse><Arg name="a"/></LmResponse>)",
       {{"a", ""}}},
      {"Args in a namespace are not //Arg",
       R"(<LmResponse xmlns:n="urn:x"><n:Arg name="n" val="no"/>)"
       R"(<Arg xmlns="urn:y" name="y" val="no"/><Arg name="a" val="1"/>)"
       R"(</LmResponse>)",
       {{"a", "1"}}},
      {"a 25,000-character information value arrives whole",
       R"(<LmResponse><Arg name="information" val=")" + kInformationEscaped +
           R"("/><Arg name="no_of_result_sets" val="1"/></LmResponse>)",
       {{"information", kInformation}, {"no_of_result_sets", "1"}}},
  };
  // The table lives until the program ends, so callers may keep references into it.
  return cases;
}

// These entries carry no expected pairs, since no part of such a reply counts as a result.
const std::vector<MalformedCase>& MalformedCases() {
  // Many entries are one small step from a valid reply, so that each pins down a single rule. For
  // instance, &nbsp; fails because XML predefines just amp, lt, gt, quot and apos. The entry with
  // a NUL byte gives its length, 12 + 1 + 13 = 26, because a string built from the bare literal
  // would stop at the NUL. The bytes C0 AF are an overlong form of '/', and ED A0 80 encodes the
  // surrogate D800. The last two entries put the bad byte after the closed root, which catches a
  // reader that stops checking there.
  static const std::vector<MalformedCase> cases = {
      {"the empty text", ""},
      {"blanks only", "   "},
      {"an unclosed root", R"(<LmResponse><Arg name="a" val="1"/>)"},
      {"an unclosed Arg",
       R"(<LmResponse><Arg name="s"><Struct></Struct></LmResponse>)"},
      {"mismatched tags", "<LmResponse></LmRequest>"},
      {"two roots", "<LmResponse/><LmResponse/>"},
      {"text after the root", "<LmResponse/>x"},
      {"an entity reference without its semicolon",
       R"(<LmResponse><Arg name="a" val="&amp"/></LmResponse>)"},
      {"an undefined entity in a value",
       R"(<LmResponse><Arg name="a" val="&nbsp;"/></LmResponse>)"},
      {"an undefined entity in content", "<LmResponse>&x;</LmResponse>"},
      {"a bare ampersand",
       R"(<LmResponse><Arg name="a" val="a & b"/></LmResponse>)"},
      {"< in an attribute",
       R"(<LmResponse><Arg name="a" val="a<b"/></LmResponse>)"},
      {"an unquoted attribute", "<LmResponse><Arg name=a/></LmResponse>"},
      {"a repeated attribute",
       R"(<LmResponse><Arg name="a" name="b"/></LmResponse>)"},
      {"a character reference to NUL",
       R"(<LmResponse><Arg name="a" val="&#0;"/></LmResponse>)"},
      {"a character reference to a surrogate",
       R"(<LmResponse><Arg name="a" val="&#xD800;"/></LmResponse>)"},
      {"a control character", "<LmResponse>\x01</LmResponse>"},
      {"a NUL byte inside", std::string("<LmResponse>\0</LmResponse>", 26)},
      {"garbage without markup", "hello, world"},
      {"garbage with brackets", "{\"Arg\": [1, 2]} <>"},
      {"an XML declaration after blanks",
       "  <?xml version=\"1.0\"?><LmResponse/>"},
      {"an XML declaration after the root",
       "<LmResponse/><?xml version=\"1.0\"?>"},
      {"an undeclared namespace prefix", "<n:LmResponse/>"},
      {"invalid UTF-8 in a value",
       "<LmResponse><Arg name=\"a\" val=\"\xff\"/></LmResponse>"},
      {"invalid UTF-8 in text", "<LmResponse>caf\xe9</LmResponse>"},
      {"invalid UTF-8 in a name", "<LmResponse><A\xe9/></LmResponse>"},
      {"invalid UTF-8 in a comment", "<LmResponse><!-- \xe9 --></LmResponse>"},
      {"invalid UTF-8 in CDATA", "<LmResponse><![CDATA[\xe9]]></LmResponse>"},
      {"an overlong UTF-8 form",
       "<LmResponse><Arg name=\"a\" val=\"\xc0\xaf\"/></LmResponse>"},
      {"a UTF-8 surrogate",
       "<LmResponse><Arg name=\"a\" val=\"\xed\xa0\x80\"/></LmResponse>"},
      {"UTF-8 cut at the end", "<LmResponse/>\xc3"},
      {"a Latin-1 byte at the very end", "<LmResponse/>\xe9"},
  };
  return cases;
}

}  // namespace lm::test
