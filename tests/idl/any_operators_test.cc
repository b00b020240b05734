// The generated CORBA::Any operators of the gateway's types: copying and
// non-copying insertion, extraction that leaves ownership with the Any, and
// values that arrive encoded, as they do off the wire.
#include <gtest/gtest.h>

#include <string>

#include "LmCorbaServiceGateway.hh"
#include "tests/idl/idl_test_support.h"

namespace lm::test {
namespace {

LmMimeType_s MimeType(const char* type, const char* subtype) {
  LmMimeType_s mime;
  mime.type = SeqOf<LmString_t>(type);
  mime.subtype = SeqOf<LmString_t>(subtype);
  return mime;
}

// What the receiver of an Any gets: the Any written to a stream and read
// back, so that it holds encoded data instead of a value.
void PassOverTheWire(const CORBA::Any& sent, CORBA::Any& received) {
  cdrMemoryStream stream;
  sent >>= stream;
  received <<= stream;
}

TEST(AnyOperators, ValueDeclaredAsAnAliasCarriesTheByteSeqTypeCode) {
  lm_uid_t uid = SeqOf<lm_uid_t>("u-1");
  CORBA::Any any;
  any <<= uid;
  CORBA::TypeCode_var type = any.type();
  EXPECT_STREQ(type->id(), "IDL:LmByteSeq_t:1.0");
  EXPECT_TRUE(type->equivalent(_tc_lm_uid_t));
}

TEST(AnyOperators, CopyingInsertionHoldsACopy) {
  LmMimeType_s mime = MimeType("text", "xml");
  CORBA::Any any;
  any <<= mime;
  const LmMimeType_s* held = nullptr;
  ASSERT_TRUE(any >>= held);
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held, &mime);
  EXPECT_EQ(TextOf(held->type), "text");
  EXPECT_EQ(TextOf(held->subtype), "xml");
}

TEST(AnyOperators, NonCopyingInsertionHoldsTheValueItself) {
  auto* set = new LmPropertySet_s;
  set->file_name = SeqOf<LmString_t>("a.txt");
  CORBA::Any any;
  any <<= set;  // the Any owns and frees it
  LmPropertySet_s* held = nullptr;
  ASSERT_TRUE(any >>= held);
  EXPECT_EQ(held, set);
}

TEST(AnyOperators, ExtractionKeepsOwnershipAndGivesTheSameValueEachTime) {
  CORBA::Any any;
  any <<= SeqOf<LmBufferSeq_t>("buffer");
  const LmBufferSeq_t* first = nullptr;
  const LmBufferSeq_t* second = nullptr;
  ASSERT_TRUE(any >>= first);
  ASSERT_TRUE(any >>= second);
  EXPECT_EQ(first, second);
  EXPECT_EQ(TextOf(*first), "buffer");
}

TEST(AnyOperators, ValueOffTheWireIsDecodedOnce) {
  CORBA::Any sent;
  sent <<= MimeType("text", "xml");
  CORBA::Any received;
  PassOverTheWire(sent, received);

  const LmMimeType_s* first = nullptr;
  const LmMimeType_s* second = nullptr;
  ASSERT_TRUE(received >>= first);
  ASSERT_TRUE(received >>= second);
  EXPECT_EQ(first, second);
  EXPECT_EQ(TextOf(first->type), "text");
  EXPECT_EQ(TextOf(first->subtype), "xml");
  EXPECT_EQ(first->parameters.length(), 0u);
}

TEST(AnyOperators, UnionOffTheWireKeepsItsText) {
  LmStringValue_u value;
  value.string_value(SeqOf<LmString_t>("abc"));
  CORBA::Any sent;
  sent <<= value;
  CORBA::Any received;
  PassOverTheWire(sent, received);
  const LmStringValue_u* got = nullptr;
  ASSERT_TRUE(received >>= got);
  ASSERT_TRUE(got->_d());
  EXPECT_EQ(TextOf(got->string_value()), "abc");
}

// omniORB decides by TypeCode equivalence alone, and the two octet sequence
// types have equivalent TypeCodes once their aliases are looked through: a
// LmByteSeq_t extracts as a LmBufferSeq_t, and the pointer is the held
// LmByteSeq_t itself (the classes have the same layout). The module never
// extracts either type from an Any.
TEST(AnyOperators, OctetSequenceExtractsAsTheOtherOctetSequenceType) {
  auto* bytes = new LmByteSeq_t(SeqOf<LmByteSeq_t>("abc"));
  CORBA::Any any;
  any <<= bytes;
  const LmBufferSeq_t* as_buffer = nullptr;
  EXPECT_TRUE(any >>= as_buffer);
  EXPECT_EQ(static_cast<const void*>(as_buffer),
            static_cast<const void*>(bytes));
}

// ---- Error paths ----------------------------------------------------------

TEST(AnyOperatorsErrors, PropertySetDoesNotExtractAsMimeType) {
  CORBA::Any any;
  any <<= LmPropertySet_s();
  const LmMimeType_s* mime = nullptr;
  EXPECT_FALSE(any >>= mime);
  EXPECT_EQ(mime, nullptr);

  CORBA::Any received;
  PassOverTheWire(any, received);
  EXPECT_FALSE(received >>= mime);
  EXPECT_EQ(mime, nullptr);
}

TEST(AnyOperatorsErrors, FailedExtractionLeavesThePointerAsItWas) {
  // omniORB does not set the pointer null on failure: callers initialise it.
  CORBA::Any any;
  any <<= LmPropertySet_s();
  const LmMimeType_s unrelated;
  const LmMimeType_s* mime = &unrelated;
  EXPECT_FALSE(any >>= mime);
  EXPECT_EQ(mime, &unrelated);
}

TEST(AnyOperatorsErrors, EmptyAnyExtractsNothing) {
  CORBA::Any any;
  const LmStringValue_u* value = nullptr;
  EXPECT_FALSE(any >>= value);
  EXPECT_EQ(value, nullptr);
}

}  // namespace
}  // namespace lm::test
