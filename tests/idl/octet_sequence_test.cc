// The generated octet sequence classes and the type names the IDL file's
// aliases become.
#include <gtest/gtest.h>

#include <type_traits>

#include "LmCorbaServiceGateway.hh"
#include "tests/idl/idl_test_support.h"

namespace lm::test {
namespace {

// The aliases of a class are that class; LmBufferSeq_t is a class of its
// own. omniORB's sequences have no virtual functions, so neither class has a
// vtable.
static_assert(std::is_same_v<LmString_t, LmByteSeq_t>);
static_assert(std::is_same_v<lm_uid_t, LmByteSeq_t>);
static_assert(std::is_same_v<LmMimeMediaType_t, LmByteSeq_t>);
static_assert(std::is_same_v<LmMimeMediaSubtype_t, LmByteSeq_t>);
static_assert(std::is_same_v<LmMimeMediaTypeParam_t, LmByteSeq_t>);
static_assert(std::is_same_v<LmMimeType_t, LmMimeType_s>);
static_assert(std::is_same_v<LmPropertySet_t, LmPropertySet_s>);
static_assert(std::is_same_v<LmStringValue_t, LmStringValue_u>);
static_assert(!std::is_same_v<LmBufferSeq_t, LmByteSeq_t>);
static_assert(!std::is_polymorphic_v<LmByteSeq_t>);
static_assert(!std::is_polymorphic_v<LmBufferSeq_t>);

TEST(OctetSequences, DefaultIsEmpty) {
  LmByteSeq_t seq;
  EXPECT_EQ(seq.length(), 0u);
  EXPECT_EQ(seq.maximum(), 0u);
}

TEST(OctetSequences, MaximumReservesWithoutLength) {
  LmBufferSeq_t seq(64);
  EXPECT_EQ(seq.length(), 0u);
  EXPECT_GE(seq.maximum(), 64u);
}

TEST(OctetSequences, ReleasingConstructorTakesOverTheBuffer) {
  CORBA::Octet* buffer = LmByteSeq_t::allocbuf(3);
  buffer[0] = 'a';
  buffer[1] = 'b';
  buffer[2] = 'c';
  LmByteSeq_t seq(3, 3, buffer, true);  // frees buffer when destroyed
  EXPECT_TRUE(seq.release());
  EXPECT_EQ(seq.get_buffer(), buffer);
  EXPECT_EQ(TextOf(seq), "abc");
}

TEST(OctetSequences, NonReleasingConstructorLeavesTheBufferToItsOwner) {
  CORBA::Octet buffer[3] = {'x', 'y', 'z'};
  {
    LmBufferSeq_t seq(3, 3, buffer);
    EXPECT_FALSE(seq.release());
    EXPECT_EQ(TextOf(seq), "xyz");
  }
  EXPECT_EQ(buffer[0], 'x');
}

TEST(OctetSequences, CopiesHoldBuffersOfTheirOwn) {
  const LmByteSeq_t source = SeqOf<LmByteSeq_t>("abc");
  LmByteSeq_t copy(source);
  LmByteSeq_t assigned;
  assigned = source;
  for (const LmByteSeq_t* seq : {&copy, &assigned}) {
    EXPECT_EQ(TextOf(*seq), "abc");
    EXPECT_NE(seq->get_buffer(), source.get_buffer());
  }
}

// ---- Error paths ----------------------------------------------------------

TEST(OctetSequencesErrors, LengthBeyondTheBufferIsRefused) {
  CORBA::Octet buffer[2] = {'a', 'b'};
  EXPECT_THROW(LmByteSeq_t(2, 3, buffer), CORBA::BAD_PARAM);
}

TEST(OctetSequencesErrors, IndexPastTheLengthIsRefused) {
  LmByteSeq_t seq = SeqOf<LmByteSeq_t>("abc");
  EXPECT_THROW(seq[3], CORBA::BAD_PARAM);
}

}  // namespace
}  // namespace lm::test
