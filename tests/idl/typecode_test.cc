// The TypeCode constants of the fourteen declarations and their standard CDR
// encoding, written with the ORB option the module sets
// (useTypeCodeIndirections=0), so that every nested TypeCode is written out
// in full.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LmCorbaServiceGateway.hh"
#include "tests/idl/idl_test_support.h"

namespace lm::test {
namespace {

// Borrows tc without releasing it, so callers can pass the global constants directly. For the
// kinds in the table the result starts with two ulongs, the kind at offset 0 and the encapsulation
// length at offset 4, and the tests read it at those offsets.
std::string EncodeTypeCode(CORBA::TypeCode_ptr tc) {
  ZeroedStream stream;
  CORBA::TypeCode::marshalTypeCode(tc, stream);
  return BytesOf(stream);
}

// Reads in the host's byte order, through memcpy because the offset need not be aligned for a
// ulong. A string that is too short gives 0, which is tk_null and so matches no kind in the table.
CORBA::ULong UlongAt(const std::string& bytes, size_t offset) {
  CORBA::ULong value = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&value, &bytes[offset], 4);
  return value;
}

// The search resumes one byte after each hit, so overlapping occurrences would count as well.
size_t CountOf(const std::string& haystack, const std::string& needle) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// The constants are set while the generated code's objects are initialised,
// so the table holds their addresses.
struct TypeCodeCase {
  const CORBA::TypeCode_ptr* tc;
  CORBA::TCKind kind;
  const char* id;
  const char* name;
  // Bytes after the length field, CDR padding included. For LmByteSeq_t: 4 for the byte-order
  // octet and its padding, 4 + 20 for the id with its NUL, 4 + 12 for the name and 20 for the
  // sequence TypeCode make 64. LmString_t nests all of that: 4, then 4 + 19 + 1 of padding, 4 + 11
  // + 1, and 8 + 64, which is 116. Renaming a declaration can therefore change the lengths of the
  // types that contain it too.
  CORBA::ULong encapsulation_length;
};

// In the order of the IDL file.
const TypeCodeCase kTypeCodes[] = {
    {&_tc_LmByteSeq_t, CORBA::tk_alias, "IDL:LmByteSeq_t:1.0", "LmByteSeq_t",
     64},
    {&_tc_LmString_t, CORBA::tk_alias, "IDL:LmString_t:1.0", "LmString_t", 116},
    {&_tc_lm_uid_t, CORBA::tk_alias, "IDL:lm_uid_t:1.0", "lm_uid_t", 168},
    {&_tc_LmMimeMediaType_t, CORBA::tk_alias, "IDL:LmMimeMediaType_t:1.0",
     "LmMimeMediaType_t", 184},
    {&_tc_LmMimeMediaSubtype_t, CORBA::tk_alias, "IDL:LmMimeMediaSubtype_t:1.0",
     "LmMimeMediaSubtype_t", 192},
    {&_tc_LmMimeMediaTypeParam_t, CORBA::tk_alias,
     "IDL:LmMimeMediaTypeParam_t:1.0", "LmMimeMediaTypeParam_t", 192},
    {&_tc_LmMimeType_s, CORBA::tk_struct, "IDL:LmMimeType_s:1.0",
     "LmMimeType_s", 468},
    {&_tc_LmPropertySet_s, CORBA::tk_struct, "IDL:LmPropertySet_s:1.0",
     "LmPropertySet_s", 344},
    {&_tc_LmMimeType_t, CORBA::tk_alias, "IDL:LmMimeType_t:1.0", "LmMimeType_t",
     528},
    {&_tc_LmPropertySet_t, CORBA::tk_alias, "IDL:LmPropertySet_t:1.0",
     "LmPropertySet_t", 404},
    {&_tc_LmBufferSeq_t, CORBA::tk_alias, "IDL:LmBufferSeq_t:1.0",
     "LmBufferSeq_t", 72},
    {&_tc_LmStringValue_u, CORBA::tk_union, "IDL:LmStringValue_u:1.0",
     "LmStringValue_u", 212},
    {&_tc_LmStringValue_t, CORBA::tk_alias, "IDL:LmStringValue_t:1.0",
     "LmStringValue_t", 272},
    {&_tc_LmCorbaServiceGateway, CORBA::tk_objref,
     "IDL:LmCorbaServiceGateway:1.0", "LmCorbaServiceGateway", 66},
};

TEST(TypeCodes, HaveTheKindIdAndNameOfTheirDeclaration) {
  for (const auto& c : kTypeCodes) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ((*c.tc)->kind(), c.kind);
    EXPECT_STREQ((*c.tc)->id(), c.id);
    EXPECT_STREQ((*c.tc)->name(), c.name);
  }
}

TEST(TypeCodes, EncodeWithTheStandardEncapsulationLengths) {
  for (const auto& c : kTypeCodes) {
    SCOPED_TRACE(c.id);
    const std::string bytes = EncodeTypeCode(*c.tc);
    EXPECT_EQ(UlongAt(bytes, 0), static_cast<CORBA::ULong>(c.kind));
    EXPECT_EQ(UlongAt(bytes, 4), c.encapsulation_length);
    // Nothing may follow the encapsulation, not even padding: the object reference ends with the
    // NUL of its name, hence its length of 66, which is no multiple of 4.
    EXPECT_EQ(bytes.size(), 8u + c.encapsulation_length);
    // The encapsulation opens with its byte-order octet (1: little-endian).
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(bytes[8], '\x01');
  }
}

TEST(TypeCodes, MimeTypeAliasNamesTheStructAndItsMemberTypesInFull) {
  // content_type() and member_type() hand over a reference that the caller must release; the _var
  // does so at the end of its scope.
  CORBA::TypeCode_var mime = _tc_LmMimeType_t->content_type();
  EXPECT_STREQ(mime->id(), "IDL:LmMimeType_s:1.0");
  // Fatal, because the loop below indexes members 0 to 2.
  ASSERT_EQ(mime->member_count(), 3u);
  const char* const names[] = {"type", "subtype", "parameters"};
  for (CORBA::ULong i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_STREQ(mime->member_name(i), names[i]);
    CORBA::TypeCode_var member = mime->member_type(i);
    EXPECT_STREQ(member->id(), "IDL:LmString_t:1.0");
    // Each content_type() strips one alias, so two steps lead from LmString_t to the bare
    // sequence.
    CORBA::TypeCode_var aliased = member->content_type();
    EXPECT_STREQ(aliased->id(), "IDL:LmByteSeq_t:1.0");
    CORBA::TypeCode_var sequence = aliased->content_type();
    EXPECT_EQ(sequence->kind(), CORBA::tk_sequence);
    // A bound of 0 marks an unbounded sequence.
    EXPECT_EQ(sequence->length(), 0u);
    CORBA::TypeCode_var element = sequence->content_type();
    EXPECT_EQ(element->kind(), CORBA::tk_octet);
  }
  // No indirections: each member carries the whole LmString_t TypeCode.
  const std::string bytes = EncodeTypeCode(_tc_LmMimeType_t);
  EXPECT_EQ(CountOf(bytes, "IDL:LmMimeType_s:1.0"), 1u);
  // With indirections the second and third member would point back to the first, and both counts
  // would drop to 1.
  EXPECT_EQ(CountOf(bytes, "IDL:LmString_t:1.0"), 3u);
  EXPECT_EQ(CountOf(bytes, "IDL:LmByteSeq_t:1.0"), 3u);
}

TEST(TypeCodes, AliasChainNamesEveryLink) {
  CORBA::TypeCode_var string_t = _tc_lm_uid_t->content_type();
  EXPECT_STREQ(string_t->id(), "IDL:LmString_t:1.0");
  CORBA::TypeCode_var byte_seq = string_t->content_type();
  EXPECT_STREQ(byte_seq->id(), "IDL:LmByteSeq_t:1.0");
}

TEST(TypeCodes, BufferSequenceIsASequenceOfItsOwn) {
  CORBA::TypeCode_var content = _tc_LmBufferSeq_t->content_type();
  EXPECT_EQ(content->kind(), CORBA::tk_sequence);
  EXPECT_EQ(content->length(), 0u);
  // equal() compares the aliases themselves, ids included, where equivalent() would look through
  // them.
  EXPECT_FALSE(_tc_LmBufferSeq_t->equal(_tc_LmByteSeq_t));
}

TEST(TypeCodes, UnionHasOneTrueCaseAndNoDefault) {
  // A plain _ptr, since the global constant is only borrowed and must not be released here.
  CORBA::TypeCode_ptr u = _tc_LmStringValue_u;
  CORBA::TypeCode_var discriminator = u->discriminator_type();
  EXPECT_EQ(discriminator->kind(), CORBA::tk_boolean);
  // -1 is the standard answer for a union without a default case.
  EXPECT_EQ(u->default_index(), -1);
  ASSERT_EQ(u->member_count(), 1u);
  EXPECT_STREQ(u->member_name(0), "string_value");
  CORBA::TypeCode_var member = u->member_type(0);
  EXPECT_STREQ(member->id(), "IDL:LmString_t:1.0");
  CORBA::Any_var label = u->member_label(0);
  CORBA::Boolean value = false;
  // CORBA::Boolean may share its C++ type with other IDL types, so extraction from an Any needs
  // the to_boolean wrapper. It is asserted because value means nothing if the extraction fails.
  ASSERT_TRUE(label.in() >>= CORBA::Any::to_boolean(value));
  EXPECT_TRUE(value);

  CORBA::TypeCode_var aliased = _tc_LmStringValue_t->content_type();
  EXPECT_TRUE(aliased->equal(_tc_LmStringValue_u));
}

}  // namespace
}  // namespace lm::test
