// The XML cost guard: what it passes, what it refuses and why, against
// libxml2's own verdict on the same texts.
#include "common/xml_cost_guard.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <string>

#include "tests/support/reply_cases.h"

namespace lm {
namespace {

// libxml2's verdict with the options of the module's reply document.
bool LibXml2FindsWellFormed(const std::string& text) {
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  // The explicit length lets texts with NUL bytes through, such as the UTF-16 case.
  // XML_PARSE_IGNORE_ENC keeps an encoding declared in the text from overriding the UTF-8 given
  // here, and XML_PARSE_NONET forbids network access.
  xmlDocPtr doc = xmlCtxtReadMemory(
      context, text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
          XML_PARSE_IGNORE_ENC);
  // A document alone is not proof enough, so the context's flag is read too, and before the
  // context is freed. xmlFreeDoc accepts the null document of a failed parse.
  bool well_formed = doc != nullptr && context->wellFormed;
  xmlFreeDoc(doc);
  xmlFreeParserCtxt(context);
  return well_formed;
}

std::string Repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// count attributes a0="" a1="" ... (or xmlns:a0="u" ... with prefix).
std::string Attributes(size_t count, const std::string& prefix = "a",
                       const std::string& value = "") {
  // Each attribute starts with a space, so the result can follow an element name directly, and the
  // running number keeps the names distinct, as XML forbids repeats within an element.
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out += " " + prefix + std::to_string(i) + "=\"" + value + "\"";
  }
  return out;
}

// <e0/><e1/>... (count elements), &e0;&e1;... and a0 CDATA 'x' ...
std::string Elements(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += "<e" + std::to_string(i) + "/>";
  return out;
}
std::string References(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += "&e" + std::to_string(i) + ";";
  return out;
}
std::string AttributeDeclarations(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out += " a" + std::to_string(i) + " CDATA 'x'";
  }
  return out;
}

struct PassCase {
  const char* name;
  std::string text;
};

TEST(XmlCostGuard, PassesWellFormedDocumentsWhateverTheirMarkupHolds) {
  const PassCase cases[] = {
      {"the empty reply", "<LmResponse/>"},
      {"a declaration, a comment and a processing instruction",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
       "<!-- a - comment --><?pi a > b ?><LmResponse/>"},
      {"the shortest comment", "<r><!----></r>"},
      {"quotes and > in attribute values, a quote in text",
       "<r a=\"x > y 'z'\" b='\"'>it's \"so\" > that</r>"},
      {"markup and dashes inside CDATA", "<r><![CDATA[<!-- <a ' \" -- ]]></r>"},
      {"a document type declaration with every kind of markup",
       "<!DOCTYPE r SYSTEM \"a>b\" [<!-- ] ' \" --><?pi ] ?>"
       "<!ENTITY e \"<q a='1'><!-- c --></q>\"><!ENTITY f 'it\"s'>"
       "<!ENTITY % p \"<!ENTITY g '&#60;x/&#62;'>\"> %p;"
       "<!ATTLIST r a CDATA \"]>\">]><r>&e;&g;</r>"},
      {"markup behind a reference in a default value, and in an identifier",
       "<!DOCTYPE r SYSTEM \"r<!--.dtd\" ["
       "<!ATTLIST r a CDATA \"&#60;!--&#60;b\">]><r/>"},
      {"an entity value with a character reference to a quote",
       "<!DOCTYPE r [<!ENTITY e \"&#34;&#x3c;b/>\">]><r>&e;</r>"},
      {"the most attributes an element may have",
       "<r" + Attributes(kMaxXmlAttributes) + "/>"},
      {"the most namespace declarations in scope",
       "<r" + Attributes(kMaxXmlNamespaces / 2, "xmlns:a", "u") + "><s" +
           Attributes(kMaxXmlNamespaces / 2, "xmlns:b", "u") + "/><s" +
           Attributes(kMaxXmlNamespaces / 2, "xmlns:b", "u") + "></s></r>"},
      {"the most distinct names, the root's among them",
       "<r>" + Elements(kMaxXmlNames - 1) + "</r>"},
      {"the same names very many times",
       "<r>" + Repeat("<e a='&amp;' b=''/>&lt;<?t x?>", 10000) + "</r>"},
      {"many elements, comments and attributes in all",
       "<r>" + Repeat("<Arg name=\"a\" val=\"1\"/><!-- x -->", 10000) + "</r>"},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(LibXml2FindsWellFormed(c.text));
    const Status passed = CheckXmlCost(c.text);
    EXPECT_TRUE(passed.ok()) << passed.message();
  }
}

TEST(XmlCostGuard, PassesEveryReplyTheReadersTestsRead) {
  for (const test::WalkCase& c : test::WalkCases()) {
    SCOPED_TRACE(c.name);
    const Status passed = CheckXmlCost(c.reply);
    EXPECT_TRUE(passed.ok()) << passed.message();
  }
}

struct RefuseCase {
  const char* name;
  std::string text;
  const char* reason;
  bool well_formed;  // what libxml2 says of it
};

TEST(XmlCostGuard, RefusesWhatLibxml2ReadsInMoreThanLinearTime) {
  const RefuseCase cases[] = {
      {"comments that are not closed, before the root", Repeat("<!--", 1000),
       "a comment holds \"--\"", false},
      {"a comment not closed in an element", "<r><!-- x</r>",
       "a comment is not closed", false},
      {"a comment that holds --", "<r><!-- " + Repeat(" --", 1000) + " --></r>",
       "a comment holds \"--\"", false},
      {"a comment that ends in --->", "<r><!-- x ---></r>",
       "a comment holds \"--\"", false},
      {"a comment not closed in the internal subset",
       "<!DOCTYPE r [" + Repeat("<!--", 1000), "a comment holds \"--\"", false},
      {"one comment not closed in the internal subset",
       "<!DOCTYPE r [<!-- x]><r/>", "a comment is not closed", false},
      {"an entity value that is a comment not closed",
       "<!DOCTYPE r [<!ENTITY e \"" + Repeat("<!--", 1000) + "\">]><r>&e;</r>",
       "a comment holds \"--\"", false},
      {"the same behind character references",
       "<!DOCTYPE r [<!ENTITY e \"" + Repeat("&#60;!--", 1000) +
           "\">]><r>&e;</r>",
       "a comment holds \"--\"", false},
      {"the same one parameter entity further in",
       "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY e '&#60;!--'>\">%p;]><r>&e;</r>",
       "a comment is not closed", false},
      {"a CDATA section not closed", "<r><![CDATA[x</r>",
       "a CDATA section is not closed", false},
      {"a processing instruction not closed", "<r><?pi x</r>",
       "a processing instruction is not closed", false},
      {"a declaration not closed", "<!DOCTYPE r [<!ENTITY e 'x'>",
       "a declaration is not closed", false},
      {"a tag not closed", "<r a=\"1\"", "a tag is not closed", false},
      {"an attribute value not closed", "<r a=\"1></r>", "a tag is not closed",
       false},
      {"one attribute too many",
       "<r" + Attributes(kMaxXmlAttributes + 1) + "/>",
       "an element has too many attributes", true},
      {"one namespace declaration too many in scope",
       "<r" + Attributes(kMaxXmlNamespaces, "xmlns:a", "u") +
           "><s xmlns=\"v\"/></r>",
       "too many namespace declarations are in scope", true},
      {"one distinct element name too many",
       "<r>" + Repeat("<e/>", 3) + Elements(kMaxXmlNames) + "</r>",
       "the text has too many names", true},
      {"as many distinct names in entity references",
       "<r>" + References(kMaxXmlNames) + "</r>", "the text has too many names",
       false},
      {"as many distinct names in attribute declarations",
       "<!DOCTYPE r [<!ATTLIST r" + Repeat(" a CDATA 'x'", 1) +
           AttributeDeclarations(kMaxXmlNames) + ">]><r/>",
       "the text has too many names", true},
      {"UTF-16 with a byte order mark", std::string("\xFF\xFE<\0r\0/\0>\0", 10),
       "the text is not in an ASCII-compatible encoding", false},
  };
  for (const RefuseCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LibXml2FindsWellFormed(c.text), c.well_formed);
    const Status refused = CheckXmlCost(c.text);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(), c.reason);
  }
}

TEST(XmlCostGuard, RefusesEntityValuesNestedBeyondItsDepth) {
  // Each level a parameter entity that declares the next, its quote put in
  // as a character reference; the innermost value holds an element.
  auto nested = [](size_t levels) {
    std::string value = "<q/>";
    for (size_t level = 0; level < levels; ++level) {
      std::string escaped;
      for (char c : value) {
        if (c == '&') {
          escaped += "&#38;";
        } else if (c == '"') {
          escaped += "&#34;";
        } else if (c == '%') {
          escaped += "&#37;";
        } else {
          escaped += c;
        }
      }
      value = "<!ENTITY % p" + std::to_string(level) + " \"" + escaped + "\">";
    }
    return "<!DOCTYPE r [" + value + "]><r/>";
  };
  const Status deepest = CheckXmlCost(nested(kMaxXmlLiteralDepth));
  EXPECT_TRUE(deepest.ok()) << deepest.message();
  const Status beyond = CheckXmlCost(nested(kMaxXmlLiteralDepth + 1));
  EXPECT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.message(), "entity values nest too deep");
}

}  // namespace
}  // namespace lm
