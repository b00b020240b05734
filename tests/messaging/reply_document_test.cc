// The reply document: its operations, the walk that stands in for XPath's
// //Arg, the host character set, and the defences against hostile replies.
// General paths, and the tree of a reply the strict reader read, come from
// the document's test library (tests/support/reply_document_testing.h).
#include "messaging/reply_document.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "messaging/reply_readers.h"
#include "tests/support/reply_document_testing.h"
#include "tests/support/test_env.h"
#include "tests/support/thread_locale.h"

namespace lm {
namespace {

using Node = ReplyDocument::Node;

// Each test gets a fresh fixture and so a document of its own, which it may load many times. The
// helpers query through the test library, which takes general paths, and not through the
// document's own methods, which answer only //Name.
class ReplyDocumentTest : public ::testing::Test {
 protected:
  // The document is created with the fixture object, before SetUp runs. A fatal failure here makes
  // googletest skip the test body, which would otherwise use a null pointer.
  void SetUp() override { ASSERT_NE(document_, nullptr); }

  // The value of the attribute called attribute of the first //Arg.
  std::optional<std::string> FirstArg(const char* attribute) {
    ReplyDocument::Element arg =
        document_->AsElement(test::SelectSingleNode(*document_, "//Arg"));
    std::optional<std::string_view> value =
        document_->NodeValue(document_->GetAttributeNode(arg, attribute));
    if (!value) return std::nullopt;
    // Copied because the view points into the document, and the tests load the next reply while
    // they still compare values.
    return std::string(*value);
  }

  // Every value the loaded document holds: attributes, texts, comments,
  // instructions.
  std::vector<std::string> AllValues() {
    std::vector<std::string> values;
    // The union is needed: attributes are not children in XPath, so //node() alone would miss
    // them.
    std::optional<ReplyDocument::NodeList> nodes =
        test::SelectNodes(*document_, "//@* | //node()");
    if (!nodes) return values;
    for (size_t i = 0; i < nodes->length(); ++i) {
      // Elements have no value and are left out here.
      if (auto value = document_->NodeValue(nodes->item(i))) {
        values.emplace_back(*value);
      }
    }
    return values;
  }

  std::unique_ptr<ReplyDocument> document_ = ReplyDocument::Create();
};

TEST_F(ReplyDocumentTest, OffersTheOperationsOfADomDocument) {
  // The comment inside the reply matters to the checks below. The strict reader leaves such a
  // reply to the tree, and the document's own //Arg has nothing to find when there is no tree.
  ASSERT_TRUE(document_->Load(
      R"(<LmResponse><Arg name="a" val="1"/><!--note--><?pi data?>)"
      R"(<Arg name="b">text<![CDATA[<raw>]]></Arg></LmResponse>)"));
  EXPECT_TRUE(document_->load_error().empty());

  std::optional<ReplyDocument::NodeList> args = document_->SelectNodes("//Arg");
  ASSERT_TRUE(args);
  ASSERT_EQ(args->length(), 2u);
  // Asking past the end, here index 2 of 2 items, gives an empty node and not an error.
  EXPECT_FALSE(args->item(2));
  EXPECT_TRUE(document_->SelectSingleNode("//Arg") == args->item(0));

  ReplyDocument::Element second = document_->AsElement(args->item(1));
  ASSERT_TRUE(second);
  EXPECT_EQ(document_->NodeValue(document_->GetAttributeNode(second, "name")),
            "b");
  EXPECT_FALSE(document_->GetAttributeNode(second, "val"));
  // Attribute names are case-sensitive, so Name does not find name.
  EXPECT_FALSE(document_->GetAttributeNode(second, "Name"));
  EXPECT_EQ(document_->NodeValue(args->item(1)), std::nullopt)
      << "an element has no value";

  struct PathCase {
    const char* path;
    std::vector<std::string> values;
  };
  // A CDATA section stays a node of its own beside the text before it. That is why //Arg/text()
  // gives two values and not one joined "text<raw>", and why the second child of the second Arg is
  // "<raw>".
  const PathCase paths[] = {
      {"//Arg/@val", {"1"}},
      {"//@name", {"a", "b"}},
      {"//Arg/text()", {"text", "<raw>"}},
      {"//comment()", {"note"}},
      {"//processing-instruction()", {"data"}},
      {"//Arg[2]/node()[2]", {"<raw>"}},
      {"/LmResponse/Arg[@name='b']/@name", {"b"}},
      {"//Missing", {}},
  };
  for (const PathCase& c : paths) {
    SCOPED_TRACE(c.path);
    std::optional<ReplyDocument::NodeList> nodes =
        test::SelectNodes(*document_, c.path);
    ASSERT_TRUE(nodes);
    std::vector<std::string> values;
    for (size_t i = 0; i < nodes->length(); ++i) {
      std::optional<std::string_view> value =
          document_->NodeValue(nodes->item(i));
      ASSERT_TRUE(value);
      values.emplace_back(*value);
    }
    EXPECT_EQ(values, c.values);
    // None of these paths selects an element, so the first node found must be refused by
    // AsElement. For //Missing there is no node to convert.
    EXPECT_FALSE(
        document_->AsElement(test::SelectSingleNode(*document_, c.path)));
  }
}

// The document itself answers //Name, the one path the readers use, and
// keeps no tree of a reply the strict reader read: its Args are read.
TEST_F(ReplyDocumentTest, AnswersOnlyThePathTheReadersUse) {
  // A plain reply like this is taken by the strict reader: ReadArgs gives its Args and no tree is
  // kept.
  ASSERT_TRUE(document_->Load(R"(<LmResponse><Arg val="1"/></LmResponse>)"));
  ASSERT_NE(document_->ReadArgs(), nullptr);
  std::optional<ReplyDocument::NodeList> none = document_->SelectNodes("//Arg");
  ASSERT_TRUE(none);
  // An empty list, not a missing one: the path is one the document answers, there is just no tree
  // to find anything in. A path it does not answer gives nullopt, as the loop below shows.
  EXPECT_EQ(none->length(), 0u);
  EXPECT_FALSE(document_->SelectSingleNode("//Arg"));

  // A single comment is enough for the strict reader to decline. ReadArgs then gives null and the
  // Args are found through the tree instead.
  ASSERT_TRUE(document_->Load(
      R"(<LmResponse><!--c--><Arg val="1"/><Arg val="2"/></LmResponse>)"));
  EXPECT_EQ(document_->ReadArgs(), nullptr);
  std::optional<ReplyDocument::NodeList> args = document_->SelectNodes("//Arg");
  ASSERT_TRUE(args);
  EXPECT_EQ(args->length(), 2u);
  // A tree is loaded at this point and some of these paths would match in it, so the missing list
  // is due to the form of the path alone.
  for (const char* path : {"/LmResponse/Arg", "//Arg[1]", "//Arg/@val", "//*",
                           "//comment()", "Arg"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(document_->SelectNodes(path));
    EXPECT_FALSE(document_->SelectSingleNode(path));
  }
}

TEST_F(ReplyDocumentTest, PathsThatGiveNoNodeSetGiveNoList) {
  // The Arg is there so that the predicates in the paths below have a node to be evaluated on.
  ASSERT_TRUE(document_->Load("<LmResponse><Arg/></LmResponse>"));
  // Several kinds of path end the same way: broken syntax, valid expressions that give a number or
  // a string, unknown functions, unset variables, and names with a prefix, xml included.
  for (const char* path : {"", "//", "//[", "//Arg[", "count(//Arg)", "'text'",
                           "no-such-function()", "//Arg[no-such-function()]",
                           "n:f()", "$v", "$n:v", "//n:Arg", "//@xml:lang"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(test::SelectNodes(*document_, path));
    EXPECT_FALSE(test::SelectSingleNode(*document_, path));
    EXPECT_FALSE(document_->SelectNodes(path));
    EXPECT_FALSE(document_->SelectSingleNode(path));
  }
}

TEST_F(ReplyDocumentTest, AFailedLoadLeavesItEmpty) {
  // A good load comes first, so that anything the failed one left behind would be found by the
  // queries below.
  ASSERT_TRUE(document_->Load(R"(<LmResponse><Arg val="1"/></LmResponse>)"));
  EXPECT_FALSE(document_->Load("<LmResponse>"));
  EXPECT_FALSE(document_->load_error().empty());
  for (const char* path : {"//Arg", "//node()", "/*"}) {
    SCOPED_TRACE(path);
    std::optional<ReplyDocument::NodeList> nodes =
        test::SelectNodes(*document_, path);
    // After a failure the document can still be queried and gives an empty list, where a bad path
    // would give none.
    ASSERT_TRUE(nodes);
    EXPECT_EQ(nodes->length(), 0u);
    EXPECT_FALSE(test::SelectSingleNode(*document_, path));
  }
  // The same document can be used again, and a good load clears the error text of the last one.
  EXPECT_TRUE(document_->Load("<LmResponse/>"));
  EXPECT_TRUE(document_->load_error().empty());
}

TEST_F(ReplyDocumentTest, ValuesAreViewsIntoTheDocumentWithoutCopies) {
  std::string big(25000, 'v');
  ASSERT_TRUE(document_->Load(R"(<LmResponse><Arg val=")" + big +
                              R"("/></LmResponse>)"));
  Node val = document_->GetAttributeNode(
      document_->AsElement(test::SelectSingleNode(*document_, "//Arg")), "val");
  std::optional<std::string_view> first = document_->NodeValue(val);
  std::optional<std::string_view> second = document_->NodeValue(val);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, big);
  // Equal pointers prove that both calls refer to the same storage. Comparing the texts could not
  // tell a view from a copy.
  EXPECT_EQ(first->data(), second->data());
}

// The walk that answers //Name must select exactly what libxml2's XPath
// selects for the same path written so that the walk does not take it.
TEST_F(ReplyDocumentTest, TheWalkForArgSelectsWhatXPathSelects) {
  struct WalkCase {
    const char* name;
    const char* reply;
    // The count is written down as well, since two selections that are both empty or both wrong
    // could still agree with each other.
    size_t args;
  };
  // In the namespaces case only the last Arg counts: a name without a prefix means no namespace in
  // XPath, and the other two are in urn:x and urn:y. In the entity case the Arg inside the entity
  // is not selected, only the one written in the reply.
  const WalkCase cases[] = {
      {"nested", R"(<R><Arg><Struct><Arg/></Struct></Arg><Arg/></R>)", 3},
      {"the root and its descendants", "<Arg><Arg><Arg/></Arg></Arg>", 3},
      {"climbing out of deep branches",
       "<R><a><b><Arg/></b></a><c><Arg/><d><e><Arg/></e></d></c><Arg/></R>", 4},
      {"names that differ", "<R><arg/><ARG/><Args/><Ar/><xArg/><Arg/></R>", 1},
      {"namespaces",
       R"(<R xmlns:n="urn:x"><n:Arg/><Arg xmlns="urn:y"/><Arg/></R>)", 1},
      {"outside the root", "<?pi x?><!--c--><Arg/><!--after--><?pi y?>", 1},
      {"markup in text", "<R><![CDATA[<Arg/>]]><!--<Arg/>-->&lt;Arg/&gt;</R>",
       0},
      {"an entity holding an Arg",
       R"(<!DOCTYPE R [<!ENTITY e "<Arg name='in-entity'/>">]><R>&e;<Arg/></R>)",
       1},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(document_->Load(c.reply)) << document_->load_error();
    std::optional<ReplyDocument::NodeList> walk =
        test::SelectNodes(*document_, "//Arg");
    // This is what //Arg abbreviates, written out in full, so both queries mean the same but only
    // the first has the form that the walk takes.
    std::optional<ReplyDocument::NodeList> xpath =
        test::SelectNodes(*document_, "/descendant-or-self::node()/child::Arg");
    ASSERT_TRUE(walk && xpath);
    EXPECT_EQ(walk->length(), c.args);
    ASSERT_EQ(walk->length(), xpath->length());
    for (size_t i = 0; i < walk->length(); ++i) {
      // Compares the nodes themselves at each position, so the walk has to give them in the same
      // order as XPath, not merely the same number of them.
      EXPECT_TRUE(walk->item(i) == xpath->item(i)) << "item " << i;
    }
    // Also holds where nothing matches: for the markup in text both sides are empty nodes.
    EXPECT_TRUE(test::SelectSingleNode(*document_, "//Arg") == xpath->item(0));
  }
}

TEST_F(ReplyDocumentTest, ALongConnectionWithEverNewNamesKeepsLoading) {
  // Every reply brings names the parser's dictionary has not seen (4 MB of
  // them in all); the document renews its parser as the dictionary grows.
  for (int reply = 0; reply < 60; ++reply) {
    std::string text = "<LmResponse>";
    // The reply number is part of each name, so no name returns in a later reply. The longest,
    // such as n59_1999_with_a_long_element_name, has 33 characters, and 60 replies of 2000 names
    // make 120000 of them.
    for (int i = 0; i < 2000; ++i) {
      text += "<n" + std::to_string(reply) + "_" + std::to_string(i) +
              "_with_a_long_element_name/>";
    }
    text += R"(<Arg val=")" + std::to_string(reply) + R"("/></LmResponse>)";
    ASSERT_TRUE(document_->Load(text)) << document_->load_error();
    // The value differs in each reply, so one left over from the load before would be noticed.
    EXPECT_EQ(FirstArg("val"), std::to_string(reply));
  }
}

// ---------------------------------------------------------------------------
// The host's character set.

class ReplyDocumentInLatin1 : public ReplyDocumentTest {
 protected:
  // Belongs to the fixture and so outlives the locale that a test builds with it.
  test::TempDir folder_;
};

TEST_F(ReplyDocumentInLatin1, TakesTheReplyAsHostTextAndGivesHostText) {
  test::ThreadLocale latin1 = test::ThreadLocale::Built("ISO-8859-1", folder_);
  // Stops the test if the locale is missing, since the cases below would then run in another
  // character set and their results would mean nothing.
  ASSERT_TRUE(latin1.installed()) << "localedef could not build C.ISO-8859-1";
  struct CharsetCase {
    const char* name;
    std::string reply;
    std::string val;
  };
  // In Latin-1 the byte E9 is U+00E9 and comes back as that one byte. Read as UTF-8 it would be
  // malformed, so the second case passes only if the declaration is ignored. Of the references,
  // 233 is E9 and fits in one byte, while U+4E2D lies beyond the 256 characters of the set and
  // turns into a question mark.
  const CharsetCase cases[] = {
      {"host bytes", "<LmResponse><Arg val=\"caf\xe9\"/></LmResponse>",
       "caf\xe9"},
      {"a declaration naming UTF-8 changes nothing",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
       "<LmResponse><Arg val=\"\xe9t\xe9\"/></LmResponse>",
       "\xe9t\xe9"},
      {"a character reference the host set has",
       R"(<LmResponse><Arg val="&#233;&#xFF;"/></LmResponse>)", "\xe9\xff"},
      {"a character the host set lacks becomes ?",
       R"(<LmResponse><Arg val="a&#x4E2D;b"/></LmResponse>)", "a?b"},
  };
  for (const CharsetCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(document_->Load(c.reply)) << document_->load_error();
    EXPECT_EQ(FirstArg("val"), c.val);
  }
}

TEST_F(ReplyDocumentInLatin1, RejectsBytesTheHostSetDoesNotDefine) {
  // Windows-1252 leaves 0x81 undefined.
  test::ThreadLocale cp1252 = test::ThreadLocale::Built("CP1252", folder_);
  ASSERT_TRUE(cp1252.installed()) << "localedef could not build C.CP1252";
  EXPECT_TRUE(document_->Load("<LmResponse><Arg val=\"\x80\"/></LmResponse>"));
  EXPECT_EQ(FirstArg("val"), "\x80");  // the euro sign there and back
  // One undefined byte on the way in makes the whole load fail. The question mark is used only on
  // the way out, for characters the host set cannot express.
  EXPECT_FALSE(document_->Load("<LmResponse><Arg val=\"\x81\"/></LmResponse>"));
  EXPECT_FALSE(document_->SelectSingleNode("//Arg"));
}

// ---------------------------------------------------------------------------
// Hostile replies.

class HostileReplies : public ReplyDocumentTest {
 protected:
  // A file whose content must never reach the document.
  std::string SecretFile(const char* name, const std::string& content) {
    return "file://" + folder_.Write(name, content);
  }
  // Looks through attributes, texts, comments and instructions alike, so a leak is found wherever
  // it ends up. It depends on each secret file having the word SECRET in what it could contribute.
  bool SeesSecret() {
    for (const std::string& value : AllValues()) {
      if (value.find("SECRET") != std::string::npos) return true;
    }
    return false;
  }
  test::TempDir folder_;
};

TEST_F(HostileReplies, ExternalEntitiesAndDtdsAreNeverRead) {
  std::string text = SecretFile("secret.txt", "SECRET-TEXT");
  // The DTD could leak in two ways: through the entity, or through the default for val. The
  // default would show on the Arg named b in the replies below, which leaves val out for this
  // reason.
  std::string dtd = SecretFile(
      "secret.dtd",
      R"(<!ENTITY leak "SECRET-ENTITY"><!ATTLIST Arg val CDATA "SECRET-DEFAULT">)");
  // In an attribute value an external entity is not well-formed.
  EXPECT_FALSE(document_->Load(
      R"(<!DOCTYPE LmResponse [<!ENTITY x SYSTEM ")" + text +
      R"(">]><LmResponse><Arg name="a" val="&x;"/></LmResponse>)"));
  EXPECT_FALSE(document_->Load(
      R"(<!DOCTYPE LmResponse [<!ENTITY x SYSTEM "file:///etc/passwd">]>)"
      R"(<LmResponse><Arg name="a" val="&x;"/></LmResponse>)"));
  // A parameter entity is not read: the entity it would declare stays
  // undefined, which in a value is not well-formed.
  EXPECT_FALSE(document_->Load(
      R"(<!DOCTYPE LmResponse [<!ENTITY % p SYSTEM ")" + dtd +
      R"("> %p;]><LmResponse><Arg name="a" val="&leak;"/></LmResponse>)"));
  // Everywhere else it loads, and nothing of the files comes in.
  const std::string loading[] = {
      R"(<!DOCTYPE LmResponse [<!ENTITY x SYSTEM ")" + text +
          R"(">]><LmResponse><Arg name="a" val="1">&x;</Arg></LmResponse>)",
      R"(<!DOCTYPE LmResponse [<!ENTITY % p SYSTEM ")" + dtd +
          R"("> %p;]><LmResponse><Arg name="a" val="1"/><Arg name="b"/>)"
          R"(</LmResponse>)",
      R"(<!DOCTYPE LmResponse SYSTEM ")" + dtd +
          R"("><LmResponse><Arg name="a" val="&leak;"/><Arg name="b"/>)"
          R"(</LmResponse>)",
  };
  // The last of these also has &leak; in a value, like a reply refused above, but it names an
  // external DTD for the document instead of a parameter entity. It loads, and the entity's text
  // must still be absent.
  for (const std::string& reply : loading) {
    SCOPED_TRACE(reply);
    ASSERT_TRUE(document_->Load(reply)) << document_->load_error();
    EXPECT_FALSE(SeesSecret());
  }
}

TEST_F(HostileReplies, NothingGoesToTheNetwork) {
  // Nobody ever calls accept. The kernel completes connections to a listening socket by itself and
  // queues them, which is enough for poll to report one.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero from the initialisation, so the kernel picks a free one. The
  // getsockname call below reads it back for the URLs.
  ASSERT_EQ(
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::string url =
      "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
  // The results of the two loads are ignored, because this test is about connections and not about
  // whether the replies are accepted.
  document_->Load(R"(<!DOCTYPE LmResponse SYSTEM ")" + url +
                  R"(.dtd">)"
                  R"(<LmResponse><Arg name="a" val="1"/></LmResponse>)");
  // The first reply names an external DTD. This one adds the other two ways to name a resource: a
  // parameter entity and a general entity used in content.
  document_->Load(R"(<!DOCTYPE LmResponse [<!ENTITY % p SYSTEM ")" + url +
                  R"(.ent"> %p; <!ENTITY x SYSTEM ")" + url +
                  R"(.txt">]><LmResponse>&x;</LmResponse>)");
  // A timeout of zero is enough: a blocking connect on the loopback address returns only once the
  // connection is established, so it would be waiting here by now.
  pollfd waiting{listener, POLLIN, 0};
  EXPECT_EQ(poll(&waiting, 1, 0), 0) << "a connection arrived";
  close(listener);
}

TEST_F(HostileReplies, EntityExpansionFailsWithinBounds) {
  std::string laughs = R"(<!DOCTYPE LmResponse [<!ENTITY lol0 "lol">)";
  // Each level repeats the one below ten times: lol1 stands for 30 bytes, lol2 for 300, and lol9
  // for 3 billion, out of a reply of about a kilobyte.
  for (int i = 1; i <= 9; ++i) {
    std::string before = "&lol" + std::to_string(i - 1) + ";";
    std::string ten;
    for (int k = 0; k < 10; ++k) ten += before;
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + ten + "\">";
  }
  // Closes the DTD here so that the two cases below can each append a root element of their own.
  laughs += "]>";
  // The same entity again and again: each reference is small, together they
  // would be 100 MB.
  std::string quadratic = R"(<!DOCTYPE LmResponse [<!ENTITY big ")" +
                          std::string(10000, 'x') +
                          R"(">]><LmResponse><Arg val=")";
  for (int i = 0; i < 10000; ++i) quadratic += "&big;";
  quadratic += R"("/></LmResponse>)";
  // Many references to nothing cost work without output.
  std::string empty = R"(<!DOCTYPE LmResponse [<!ENTITY e ""><!ENTITY d ")";
  // One &d; stands for 1000 references to an empty entity, and 100000 of those make 100 million
  // expansions that add no byte. A limit on the size of the output alone would never stop them.
  for (int i = 0; i < 1000; ++i) empty += "&e;";
  empty += R"(">]><LmResponse><Arg val=")";
  for (int i = 0; i < 100000; ++i) empty += "&d;";
  empty += R"("/></LmResponse>)";
  struct ExpansionCase {
    const char* name;
    std::string reply;
  };
  const ExpansionCase cases[] = {
      {"billion laughs in a value",
       laughs + R"(<LmResponse><Arg name="a" val="&lol9;"/></LmResponse>)"},
      {"billion laughs in content", laughs + "<LmResponse>&lol9;</LmResponse>"},
      {"the same entity many times in a value", quadratic},
      {"empty entities many times in a value", empty},
  };
  for (const ExpansionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(document_->Load(c.reply));
    // The refusal has to come with a message, like any other failed load.
    EXPECT_FALSE(document_->load_error().empty());
    EXPECT_FALSE(document_->SelectSingleNode("//Arg"));
  }
}

TEST_F(HostileReplies, DeepNestingFailsWithoutExhaustingTheStack) {
  std::string deep;
  // The elements are opened and never closed, so the reply is not well-formed in any case. What
  // the test adds is that Load comes back with a failure at this depth instead of ending the
  // process.
  for (int i = 0; i < 100000; ++i) deep += "<Struct>";
  EXPECT_FALSE(document_->Load(deep));
}

// Both handlers count here, in a global, because they are registered with a null context and have
// no other way to reach the test.
int host_errors = 0;
void CountHostError(void*, const char*, ...) { ++host_errors; }
void CountHostStructuredError(void*, xmlErrorPtr) { ++host_errors; }

TEST_F(HostileReplies, LibXml2PrintsNothingAndTheHostsHandlersStay) {
  // The host process has handlers of its own; they must neither be called
  // nor replaced, and nothing may appear on standard error.
  xmlSetGenericErrorFunc(nullptr, CountHostError);
  // Both kinds are installed because libxml2 reports to the structured handler when there is one
  // and to the generic one otherwise, so the count and the final comparison cover either route.
  xmlSetStructuredErrorFunc(nullptr, CountHostStructuredError);
  test::TempDir folder;
  std::string captured = folder.File("stderr");
  // Keeps the real standard error so that it can be put back after the loads.
  int saved = dup(STDERR_FILENO);
  int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Both descriptors are checked before dup2, so a failed check leaves standard error as it was.
  ASSERT_GE(saved, 0);
  ASSERT_GE(file, 0);
  // Redirects the descriptor itself, which also catches output written by C code through stderr
  // and not just through a C++ stream.
  dup2(file, STDERR_FILENO);
  // Descriptor 2 now keeps the file open, so the first one is no longer needed.
  close(file);

  // Each reply is meant to give the parser something different to complain about: a missing end
  // tag, an unbound prefix, an invalid byte, an undeclared entity, a DTD that is not there, a
  // repeated attribute and no text at all.
  const char* replies[] = {
      "<LmResponse>",
      "<n:LmResponse/>",
      "<LmResponse>\xff</LmResponse>",
      "<LmResponse><Arg val=\"&x;\"/></LmResponse>",
      "<!DOCTYPE R SYSTEM \"file:///nonexistent/x.dtd\"><R>&u;</R>",
      "<LmResponse a='1' a='2'/>",
      ""};
  for (const char* reply : replies) document_->Load(reply);
  // Leaves a good document loaded, so that the complaints provoked below come from the paths and
  // not from a failed load.
  document_->Load("<LmResponse/>");
  test::SelectNodes(*document_, "//[");
  test::SelectNodes(*document_, "count(//Arg)");
  test::SelectNodes(*document_, "undefined-function()");
  test::SelectNodes(*document_, "n:f()");
  test::SelectNodes(*document_, "$n:v");

  // Standard error is restored before the checks, so later output goes to its usual place and the
  // captured file is final when it is read.
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(host_errors, 0);
  EXPECT_EQ(test::ReadFile(captured), "");
  // These are libxml2's own variables for the current handlers. They must still hold what the test
  // installed, which rules out that a load or a query swapped them and did not put them back.
  EXPECT_EQ(xmlGenericError, CountHostError);
  EXPECT_EQ(xmlStructuredError, CountHostStructuredError);
  // Without this reset the counting handlers would stay installed for the tests that run later in
  // the same process. For the generic one, null brings back the library's default.
  xmlSetGenericErrorFunc(nullptr, nullptr);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
}

}  // namespace
}  // namespace lm
