// The members of the generated union LmStringValue_u: TRUE holds an owned
// copy of a text, FALSE holds nothing.
#include <gtest/gtest.h>

#include <string>

#include "LmCorbaServiceGateway.hh"
#include "tests/idl/idl_test_support.h"

namespace lm::test {
namespace {

using namespace std::string_literals;

// The text ends at its first NUL, and the temporary sequence dies with the statement, so the
// returned union relies on the copy the setter made.
LmStringValue_u TextValue(const char* text) {
  LmStringValue_u value;
  value.string_value(SeqOf<LmString_t>(text));
  return value;
}

// Padding comes out as zero here, so a whole encoding can be compared with a literal.
std::string Encode(const LmStringValue_u& value) {
  ZeroedStream stream;
  value >>= stream;
  return BytesOf(stream);
}

TEST(StringValueUnion, DefaultHoldsNoText) {
  LmStringValue_u value;
  EXPECT_FALSE(value._d());
  // The s suffix keeps the NUL: the expected string is one byte long, the FALSE discriminator
  // alone. Without the suffix the literal would be read as an empty string.
  EXPECT_EQ(Encode(value), "\x00"s);
}

TEST(StringValueUnion, SetterHoldsItsOwnCopyOfTheText) {
  LmString_t text = SeqOf<LmString_t>("abc");
  LmStringValue_u value;
  value.string_value(text);
  EXPECT_TRUE(value._d());
  EXPECT_EQ(TextOf(value.string_value()), "abc");
  EXPECT_NE(value.string_value().get_buffer(), text.get_buffer());
  // Changing the caller's sequence after the call shows that the union shares no storage with it.
  text[0] = 'X';
  EXPECT_EQ(TextOf(value.string_value()), "abc");
}

TEST(StringValueUnion, SetterReplacesTheTextItHeld) {
  LmStringValue_u value = TextValue("old");
  value.string_value(SeqOf<LmString_t>("new"));
  EXPECT_EQ(TextOf(value.string_value()), "new");
}

TEST(StringValueUnion, ModifiableReaderChangesTheHeldText) {
  LmStringValue_u value = TextValue("abc");
  value.string_value()[0] = 'X';
  // The const reference selects the read-only overload, so the change made through the modifiable
  // one is seen through both.
  const LmStringValue_u& same = value;
  EXPECT_EQ(TextOf(same.string_value()), "Xbc");
}

TEST(StringValueUnion, DefaultMemberDiscardsTheText) {
  LmStringValue_u value = TextValue("abc");
  value._default();
  EXPECT_FALSE(value._d());
  EXPECT_EQ(Encode(value), "\x00"s);
}

TEST(StringValueUnion, CopyHoldsACopyOfTheText) {
  const LmStringValue_u source = TextValue("abc");
  LmStringValue_u copy(source);
  // Stops the test before the text is read from a copy that has none.
  ASSERT_TRUE(copy._d());
  EXPECT_EQ(TextOf(copy.string_value()), "abc");
  EXPECT_NE(copy.string_value().get_buffer(),
            source.string_value().get_buffer());

  const LmStringValue_u empty;
  LmStringValue_u copy_of_empty(empty);
  EXPECT_FALSE(copy_of_empty._d());
}

TEST(StringValueUnion, AssignmentReplacesWhatTheTargetHeld) {
  struct Case {
    const char* name;
    LmStringValue_u target;
    LmStringValue_u source;
    std::string expected;
  };
  // Not const, because each target is assigned in place. "new" encodes to 11 bytes: discriminator
  // 01, three bytes of padding, the count 3 low byte first, then three letters.
  Case cases[] = {
      {"text over text", TextValue("old"), TextValue("new"),
       "\x01\x00\x00\x00"
       "\x03\x00\x00\x00"
       "new"s},
      {"text over none", LmStringValue_u(), TextValue("new"),
       "\x01\x00\x00\x00"
       "\x03\x00\x00\x00"
       "new"s},
      {"none over text", TextValue("old"), LmStringValue_u(), "\x00"s},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.target = c.source;
    EXPECT_EQ(Encode(c.target), c.expected);
    // Only a TRUE union has a buffer to compare; the "none over text" row skips this.
    if (c.source._d()) {
      EXPECT_NE(c.target.string_value().get_buffer(),
                c.source.string_value().get_buffer());
    }
  }
}

TEST(StringValueUnion, SelfAssignmentKeepsTheText) {
  LmStringValue_u value = TextValue("abc");
  // Both sides of the assignment are one object, so freeing the target's text before copying the
  // source would lose it.
  const LmStringValue_u& same = value;
  value = same;
  ASSERT_TRUE(value._d());
  EXPECT_EQ(TextOf(value.string_value()), "abc");
}

TEST(StringValueUnion, DiscriminatorMaySelectOnlyTheActiveMember) {
  LmStringValue_u with_text = TextValue("abc");
  with_text._d(true);
  EXPECT_TRUE(with_text._d());
  EXPECT_EQ(TextOf(with_text.string_value()), "abc");

  LmStringValue_u without_text;
  without_text._d(false);
  EXPECT_FALSE(without_text._d());
}

// ---- Error paths ----------------------------------------------------------

TEST(StringValueUnionErrors, DiscriminatorThatWouldSwitchMembersIsRefused) {
  LmStringValue_u with_text = TextValue("abc");
  // Caught by hand rather than with EXPECT_THROW so that the minor code can be checked too.
  try {
    with_text._d(false);
    ADD_FAILURE() << "switched from text to none";
  } catch (const CORBA::BAD_PARAM& e) {
    EXPECT_EQ(e.minor(), omni::BAD_PARAM_InvalidUnionDiscValue);
  }
  // The refused call must leave both discriminator and text as they were.
  ASSERT_TRUE(with_text._d());
  EXPECT_EQ(TextOf(with_text.string_value()), "abc");

  LmStringValue_u without_text;
  EXPECT_THROW(without_text._d(true), CORBA::BAD_PARAM);
  EXPECT_FALSE(without_text._d());
}

}  // namespace
}  // namespace lm::test
