// A client of the gateway's generated code that is linked against
// LoginDialog.so alone, not against the generated code itself: that it
// links at all shows that the module exports everything the generated
// header asks of a client (proxy, statics, helper, TypeCodes, CDR and Any
// operators, the proxy's vtable and typeinfo). The tests then use each part
// once through the module.
#include <gtest/gtest.h>

#include <string>

#include "LmCorbaServiceGateway.hh"

namespace {

// Set by main before the tests run and released after them; the tests borrow it and must not
// release it.
CORBA::ORB_ptr the_orb = CORBA::ORB::_nil();

// Turns text into an octet sequence without a terminating null, so "abc" gives length 3.
template <typename Seq>
Seq SeqOf(const std::string& text) {
  // The constructor argument only reserves room. The length is still 0 until the next call sets
  // it, and indexing is valid only below the length.
  Seq seq(static_cast<CORBA::ULong>(text.size()));
  seq.length(static_cast<CORBA::ULong>(text.size()));
  for (size_t i = 0; i < text.size(); ++i) {
    seq[static_cast<CORBA::ULong>(i)] = static_cast<CORBA::Octet>(text[i]);
  }
  return seq;
}

// Each id must be built from the constant's own name, as "LmMimeType_s" gives
// "IDL:LmMimeType_s:1.0". A constant bound to another type with a matching name and id would still
// pass.
TEST(ModuleClient, FindsEveryTypeCodeConstant) {
  const CORBA::TypeCode_ptr constants[] = {
      _tc_LmByteSeq_t,
      _tc_LmString_t,
      _tc_lm_uid_t,
      _tc_LmMimeMediaType_t,
      _tc_LmMimeMediaSubtype_t,
      _tc_LmMimeMediaTypeParam_t,
      _tc_LmMimeType_s,
      _tc_LmPropertySet_s,
      _tc_LmMimeType_t,
      _tc_LmPropertySet_t,
      _tc_LmBufferSeq_t,
      _tc_LmStringValue_u,
      _tc_LmStringValue_t,
      _tc_LmCorbaServiceGateway,
  };
  for (CORBA::TypeCode_ptr tc : constants) {
    // Asserted, because the following lines call through the reference.
    ASSERT_FALSE(CORBA::is_nil(tc));
    const std::string id = tc->id();
    SCOPED_TRACE(id);
    EXPECT_EQ(id, std::string("IDL:") + tc->name() + ":1.0");
  }
}

// Copying and non-copying insertion, and both extractions, of one type.
template <typename T>
void ExpectAnyRoundTrip(const T& value, const char* id) {
  SCOPED_TRACE(id);
  CORBA::Any copied;
  copied <<= value;
  // type() hands the caller a reference of its own, which the _var releases.
  CORBA::TypeCode_var type = copied.type();
  EXPECT_STREQ(type->id(), id);
  const T* read_only = nullptr;
  // The extracted pointer still belongs to the Any, so it is not deleted here.
  EXPECT_TRUE(copied >>= read_only);
  CORBA::Any adopted;
  // Insertion by pointer passes ownership to the Any, which deletes the value. Getting the same
  // address back below shows that nothing was copied.
  T* given = new T(value);
  adopted <<= given;
  T* modifiable = nullptr;
  EXPECT_TRUE(adopted >>= modifiable);
  EXPECT_EQ(modifiable, given);
}

TEST(ModuleClient, UsesTheAnyOperatorsOfEveryType) {
  LmStringValue_u value;
  value.string_value(SeqOf<LmString_t>("abc"));
  ExpectAnyRoundTrip(SeqOf<LmByteSeq_t>("doc"), "IDL:LmByteSeq_t:1.0");
  ExpectAnyRoundTrip(SeqOf<LmBufferSeq_t>("buf"), "IDL:LmBufferSeq_t:1.0");
  ExpectAnyRoundTrip(LmMimeType_s(), "IDL:LmMimeType_s:1.0");
  ExpectAnyRoundTrip(LmPropertySet_s(), "IDL:LmPropertySet_s:1.0");
  ExpectAnyRoundTrip(value, "IDL:LmStringValue_u:1.0");
}

// For these types >>= writes to the stream and <<= reads from it. CDR data carries no type tags,
// so the three values must be read back in the order they were written: mime, set, value.
TEST(ModuleClient, UsesTheCdrOperatorsOfTheStructsAndTheUnion) {
  LmMimeType_s mime;
  mime.type = SeqOf<LmString_t>("text");
  LmPropertySet_s set;
  set.file_name = SeqOf<LmString_t>("a.txt");
  LmStringValue_u value;
  value.string_value(SeqOf<LmString_t>("abc"));

  cdrMemoryStream stream;
  mime >>= stream;
  set >>= stream;
  value >>= stream;
  LmMimeType_s mime_back;
  LmPropertySet_s set_back;
  LmStringValue_u value_back;
  mime_back <<= stream;
  set_back <<= stream;
  value_back <<= stream;
  EXPECT_EQ(mime_back.type.length(), 4u);
  EXPECT_EQ(set_back.file_name.length(), 5u);
  // Asserted first, because string_value() may be read only while the discriminator selects that
  // member.
  ASSERT_TRUE(value_back._d());
  EXPECT_EQ(value_back.string_value().length(), 3u);
}

TEST(ModuleClient, HandlesGatewayReferences) {
  // Built, narrowed without a check and marshalled: nothing is sent.
  CORBA::Object_var object =
      the_orb->string_to_object("corbaloc::127.0.0.1:9/Gateway");
  // A corbaloc reference carries no interface type, so a checked _narrow might have to ask the
  // server, and none is expected at this address.
  LmCorbaServiceGateway_var gateway =
      LmCorbaServiceGateway::_unchecked_narrow(object);
  ASSERT_FALSE(CORBA::is_nil(gateway));
  CORBA::Object_ptr as_object = gateway.in();
  // The cast needs the proxy's typeinfo, which the program has to get from the module.
  EXPECT_EQ(dynamic_cast<_objref_LmCorbaServiceGateway*>(as_object),
            gateway.in());
  LmCorbaServiceGateway_var again = LmCorbaServiceGateway::_duplicate(gateway);
  EXPECT_TRUE(again->_is_a(LmCorbaServiceGateway::_PD_repoId));
  LmCorbaServiceGateway_var none =
      LmCorbaServiceGateway::_narrow(CORBA::Object::_nil());
  EXPECT_TRUE(CORBA::is_nil(none));

  cdrMemoryStream stream;
  LmCorbaServiceGateway::_marshalObjRef(gateway, stream);
  // A nil reference is written after the real one, so the two reads below must keep that order.
  LmCorbaServiceGateway_Helper::marshalObjRef(LmCorbaServiceGateway::_nil(),
                                              stream);
  LmCorbaServiceGateway_var back =
      LmCorbaServiceGateway::_unmarshalObjRef(stream);
  LmCorbaServiceGateway_var back_nil =
      LmCorbaServiceGateway_Helper::unmarshalObjRef(stream);
  EXPECT_TRUE(back->_is_equivalent(gateway));
  EXPECT_TRUE(CORBA::is_nil(back_nil));

  CORBA::Any any;
  any <<= gateway.in();
  LmCorbaServiceGateway_ptr held = LmCorbaServiceGateway::_nil();
  // held is borrowed from the Any and is not released here. The next insertion replaces the Any's
  // content, so held must not be used after it.
  EXPECT_TRUE(any >>= held);
  // The extra reference is for the insertion to consume: it takes the pointer's address, keeps the
  // reference and sets the pointer to nil.
  LmCorbaServiceGateway_ptr given = LmCorbaServiceGateway::_duplicate(gateway);
  any <<= &given;
  EXPECT_TRUE(CORBA::is_nil(given));
}

TEST(ModuleClient, LinksTheFiveOperationsAndTheNilProxy) {
  // Linked, not called: the call would need a gateway.
  using Proxy = _objref_LmCorbaServiceGateway;
  EXPECT_NE(&Proxy::invokeMethod, nullptr);
  EXPECT_NE(&Proxy::getKDVServerIOR, nullptr);
  EXPECT_NE(&Proxy::getEnvironmentVariable, nullptr);
  EXPECT_NE(&Proxy::setPoolManagerIOR, nullptr);
  EXPECT_NE(&Proxy::shutdown, nullptr);
  // As the flag is volatile, the compiler cannot drop the branch, so the nil proxy's constructor
  // must still be linked although it never runs.
  volatile bool never = false;
  if (never) CORBA::release(new Proxy);
}

}  // namespace

// The tests need an ORB, so this main creates it before they run and keeps their result until it
// has been torn down.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The ORB gets an empty argument list, so it does not see the program's own arguments.
  int orb_argc = 0;
  // Pairs of name and value, ended by a pair of nulls.
  const char* options[][2] = {{"useTypeCodeIndirections", "0"},
                              {nullptr, nullptr}};
  the_orb = CORBA::ORB_init(orb_argc, nullptr, "", options);
  const int result = RUN_ALL_TESTS();
  // destroy shuts the ORB down; release then gives back the reference that ORB_init returned.
  the_orb->destroy();
  CORBA::release(the_orb);
  return result;
}
