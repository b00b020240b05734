// The two reply readers: every name/val pair in document order, and the
// first value of a reply; then the replies that must fail, and the reader's
// own failure paths.
#include "messaging/reply_readers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "messaging/reply_document.h"
#include "tests/support/reply_cases.h"
#include "tests/support/reply_document_testing.h"
#include "tests/support/test_env.h"

namespace lm {
namespace {

using test::MalformedCase;
using test::Pairs;
using test::WalkCase;

// The tests compare the whole list of recorded messages with one of these texts, so a changed word
// or a second message fails them.
constexpr char kNotWellFormed[] = "DOM Error!Unable to parse XML string!";
constexpr char kNoArgList[] = "DOM Error! Unable to fetch <Arg> List.";
constexpr char kNotAnElement[] =
    "DOM Error! Unable to fetch element from List.";

// Appends in the order of the calls, so comparing the pairs checks their order and count as well
// as their text.
class RecordingHandler : public ArgHandler {
 public:
  void OnArg(std::string_view name, std::string_view value) override {
    pairs.emplace_back(name, value);
  }
  Pairs pairs;
};

class ReplyReaders : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the helpers below can dereference
  // document_ without a check.
  void SetUp() override { ASSERT_NE(document_, nullptr); }

  // for_each_arg over reply; the pairs handed over land in pairs().
  int Walk(std::string_view reply) {
    // One test walks many replies with the same handler and recorder. Without clearing, the pairs
    // and messages of earlier replies would count towards this one.
    handler_.pairs.clear();
    messages_.clear();
    return for_each_arg(*document_, reply, handler_);
  }
  // Leaves the handler alone, so pairs() still gives the result of the last Walk after a call of
  // First.
  std::optional<std::string> First(std::string_view reply) {
    messages_.clear();
    return read_single_value(*document_, reply);
  }
  const Pairs& pairs() const { return handler_.pairs; }
  const std::vector<std::string>& messages() const {
    return messages_.messages();
  }

  // A new fixture is made for each test, but within a test all replies go through this one
  // document, so anything left over from an earlier reply would show.
  std::unique_ptr<ReplyDocument> document_ = ReplyDocument::Create();
  RecordingHandler handler_;
  test::MessageRecorder messages_;
};

TEST_F(ReplyReaders, ForEachArgHandsOverEveryArgInDocumentOrder) {
  for (const WalkCase& c : test::WalkCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Walk(c.reply), 0);
    EXPECT_EQ(pairs(), c.expected);
    EXPECT_TRUE(messages().empty());
  }
}

struct FirstCase {
  const char* name;
  std::string reply;
  // std::nullopt stands for no value at all and differs from an empty string, which is a value
  // that was found.
  std::optional<std::string> expected;
};

TEST_F(ReplyReaders, ReadSingleValueGivesTheFirstArgsValue) {
  const FirstCase cases[] = {
      {"whatever its name",
       R"(<LmResponse><Arg name="whatever" val="X1"/>)"
       R"(<Arg name="server_objid" val="X2"/></LmResponse>)",
       "X1"},
      {"the first in document order, at any depth",
       R"(<LmResponse><Struct><Arg name="a" val="deep"/></Struct>)"
       R"(<Arg name="b" val="top"/></LmResponse>)",
       "deep"},
      {"an empty value is a value",
       R"(<LmResponse><Arg name="a" val=""/></LmResponse>)", ""},
      {"references decoded",
       R"(<LmResponse><Arg val="IOR:&amp;01"/></LmResponse>)", "IOR:&01"},
      {"a first Arg without val gives nothing, even with one inside",
       R"(<LmResponse><Arg name="s"><Struct><Arg name="b" val="2"/>)"
       R"(</Struct></Arg></LmResponse>)",
       std::nullopt},
      {"no Arg gives nothing", "<LmResponse/>", std::nullopt},
      {"a reply that does not load gives nothing",
       R"(<LmResponse><Arg name="a" val="1"/>)", std::nullopt},
      {"the empty reply text gives nothing", "", std::nullopt},
  };
  for (const FirstCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(First(c.reply), c.expected);
    // Holds for the reply that does not load too: read_single_value stays silent where
    // for_each_arg shows kNotWellFormed.
    EXPECT_TRUE(messages().empty());
  }
}

TEST_F(ReplyReaders, EachReplyReplacesTheOneBefore) {
  EXPECT_EQ(First(R"(<LmResponse><Arg val="old"/></LmResponse>)"), "old");
  // The tag is never closed, so the load fails. The result must be nothing, not the "old" that the
  // document held before.
  EXPECT_EQ(First(R"(<LmResponse><Arg val="old")"), std::nullopt);
  EXPECT_EQ(Walk(R"(<LmResponse><Arg name="n" val="new"/></LmResponse>)"), 0);
  EXPECT_EQ(pairs(), (Pairs{{"n", "new"}}));
  EXPECT_EQ(First("<LmResponse/>"), std::nullopt);
}

// ---------------------------------------------------------------------------
// Replies that must not load.

TEST_F(ReplyReaders, ForEachArgRejectsEveryReplyThatIsNotWellFormed) {
  for (const MalformedCase& c : test::MalformedCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Walk(c.reply), -1);
    // Args that stand before the place where the text breaks must not be handed over either.
    EXPECT_TRUE(pairs().empty());
    EXPECT_EQ(messages(), std::vector<std::string>{kNotWellFormed});
    EXPECT_FALSE(document_->load_error().empty());
  }
}

// ---------------------------------------------------------------------------
// The walk's own failures, which a reply through //Arg cannot cause.

TEST_F(ReplyReaders, NoListShowsItsMessageAndCallsNoHandler) {
  // The reply loads and has an Arg, so the missing list passed below is the one cause of the
  // failure.
  ASSERT_TRUE(
      document_->Load(R"(<LmResponse><Arg name="a" val="1"/></LmResponse>)"));
  EXPECT_EQ(walk_arg_list(*document_, std::nullopt, handler_), -1);
  EXPECT_TRUE(pairs().empty());
  EXPECT_EQ(messages(), std::vector<std::string>{kNoArgList});
}

TEST_F(ReplyReaders, ANodeThatIsNoElementStopsTheWalkAfterTheItemsBefore) {
  ASSERT_TRUE(document_->Load(
      R"(<LmResponse><Arg name="a" val="1"/><Arg name="b" val="2"/></LmResponse>)"));
  // The first Arg, then its val attribute: the walk stops at the attribute.
  std::optional<ReplyDocument::NodeList> list =
      test::SelectNodes(*document_, "//Arg | //Arg/@val");
  ASSERT_TRUE(list);
  // Two Args and their two val attributes, in document order: Arg a, its val, Arg b, its val. The
  // name attributes are not selected.
  ASSERT_EQ(list->length(), 4u);
  EXPECT_EQ(walk_arg_list(*document_, list, handler_), -1);
  // Item 0 is handed over as a and 1, item 1 is an attribute and ends the walk with -1, and Arg b
  // is never reached. Pairs already handed over are not taken back.
  EXPECT_EQ(pairs(), (Pairs{{"a", "1"}}));
  EXPECT_EQ(messages(), std::vector<std::string>{kNotAnElement});
}

}  // namespace
}  // namespace lm
