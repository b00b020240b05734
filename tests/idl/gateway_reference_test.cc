// Object references of LmCorbaServiceGateway on the client side: nil
// handling, marshalling, Any insertion and extraction, and narrowing and
// _is_a against a gateway server in another process, over IIOP on
// 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LmCorbaServiceGateway.hh"
#include "tests/idl/idl_test_support.h"
#include "tests/support/child_process.h"

namespace lm::test {
namespace {

using namespace std::string_literals;

constexpr const char kGatewayId[] = "IDL:LmCorbaServiceGateway:1.0";
constexpr const char kObjectId[] = "IDL:omg.org/CORBA/Object:1.0";

// A reference to an address where nothing is ever asked: building,
// narrowing without a check, marshalling and Any operations send nothing.
LmCorbaServiceGateway_ptr UncontactedGateway() {
  CORBA::Object_var object =
      TheOrb()->string_to_object("corbaloc::127.0.0.1:9/Gateway");
  return LmCorbaServiceGateway::_unchecked_narrow(object);
}

TEST(GatewayReferences, NilStaysNilThroughEveryStaticMember) {
  EXPECT_TRUE(CORBA::is_nil(LmCorbaServiceGateway::_nil()));
  struct Case {
    const char* name;
    LmCorbaServiceGateway_ptr result;
  };
  const Case cases[] = {
      {"_narrow", LmCorbaServiceGateway::_narrow(CORBA::Object::_nil())},
      {"_narrow of a null pointer", LmCorbaServiceGateway::_narrow(nullptr)},
      {"_unchecked_narrow",
       LmCorbaServiceGateway::_unchecked_narrow(CORBA::Object::_nil())},
      {"_duplicate",
       LmCorbaServiceGateway::_duplicate(LmCorbaServiceGateway::_nil())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(CORBA::is_nil(c.result));
    CORBA::release(c.result);
  }
}

TEST(GatewayReferences, RepositoryIdIsTheInterfaceId) {
  EXPECT_STREQ(LmCorbaServiceGateway::_PD_repoId, kGatewayId);
}

TEST(GatewayReferences, NilIsWrittenAsTheNilIorAndReadBackAsNil) {
  ZeroedStream stream;
  LmCorbaServiceGateway_Helper::marshalObjRef(LmCorbaServiceGateway::_nil(),
                                              stream);
  // An empty type id (length 1: just the NUL), padding, no profiles.
  EXPECT_EQ(BytesOf(stream),
            "\x01\x00\x00\x00"
            "\x00"
            "\x00\x00\x00"
            "\x00\x00\x00\x00"s);
  LmCorbaServiceGateway_var back =
      LmCorbaServiceGateway_Helper::unmarshalObjRef(stream);
  EXPECT_TRUE(CORBA::is_nil(back));
}

TEST(GatewayReferences, ReferenceReadFromAStreamIsAGatewayProxy) {
  LmCorbaServiceGateway_var gateway = UncontactedGateway();
  cdrMemoryStream stream;
  LmCorbaServiceGateway_Helper::marshalObjRef(gateway, stream);
  LmCorbaServiceGateway_var back =
      LmCorbaServiceGateway_Helper::unmarshalObjRef(stream);
  ASSERT_FALSE(CORBA::is_nil(back));
  EXPECT_TRUE(back->_is_a(kGatewayId));
  EXPECT_TRUE(back->_is_equivalent(gateway));
}

TEST(GatewayReferenceAny, CopyingInsertionLeavesTheCallersReference) {
  LmCorbaServiceGateway_var gateway = UncontactedGateway();
  {
    CORBA::Any any;
    any <<= gateway.in();
    CORBA::TypeCode_var type = any.type();
    EXPECT_STREQ(type->id(), kGatewayId);
    LmCorbaServiceGateway_ptr held = LmCorbaServiceGateway::_nil();
    ASSERT_TRUE(any >>= held);
    EXPECT_EQ(held, gateway.in());
  }
  // The Any released only its own duplicate.
  EXPECT_TRUE(gateway->_is_a(kGatewayId));
}

TEST(GatewayReferenceAny, NonCopyingInsertionTakesTheReference) {
  LmCorbaServiceGateway_var gateway = UncontactedGateway();
  LmCorbaServiceGateway_ptr given = LmCorbaServiceGateway::_duplicate(gateway);
  CORBA::Any any;
  any <<= &given;
  EXPECT_TRUE(CORBA::is_nil(given));
  LmCorbaServiceGateway_ptr held = LmCorbaServiceGateway::_nil();
  ASSERT_TRUE(any >>= held);
  EXPECT_EQ(held, gateway.in());
}

TEST(GatewayReferenceAny, ReferenceOffTheWireExtractsOnce) {
  LmCorbaServiceGateway_var gateway = UncontactedGateway();
  CORBA::Any sent;
  sent <<= gateway.in();
  cdrMemoryStream stream;
  sent >>= stream;
  CORBA::Any received;
  received <<= stream;
  LmCorbaServiceGateway_ptr first = LmCorbaServiceGateway::_nil();
  LmCorbaServiceGateway_ptr second = LmCorbaServiceGateway::_nil();
  ASSERT_TRUE(received >>= first);
  ASSERT_TRUE(received >>= second);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first->_is_equivalent(gateway));
}

// omniORB stores a nil reference inserted in this process as "no value", so
// it does not extract; the same Any written out and read back extracts as
// nil. The module puts no reference into an Any.
TEST(GatewayReferenceAny, NilExtractsOnlyAfterTheWire) {
  CORBA::Any any;
  any <<= LmCorbaServiceGateway::_nil();
  LmCorbaServiceGateway_ptr held = LmCorbaServiceGateway::_nil();
  EXPECT_FALSE(any >>= held);

  cdrMemoryStream stream;
  any >>= stream;
  CORBA::Any received;
  received <<= stream;
  ASSERT_TRUE(received >>= held);
  EXPECT_TRUE(CORBA::is_nil(held));
}

// ---- Against a gateway server in another process --------------------------

// Starts the probe gateway (probe_gateway.cc) and reads the two lines it
// prints; asks it to shut down at the end, and kills it if it does not.
class ProbeGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    probe_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{LM_PROBE_GATEWAY});
    // Each line within 10 s.
    probe_->ReadLine(&base_, 10000);
    probe_->ReadLine(&ior_, 10000);
    ASSERT_EQ(base_.rfind("corbaloc::127.0.0.1:", 0), 0u) << base_;
    ASSERT_EQ(ior_.rfind("IOR:", 0), 0u) << ior_;
    CORBA::Object_var object = TheOrb()->string_to_object(ior_.c_str());
    control_ = LmCorbaServiceGateway::_narrow(object);
    ASSERT_FALSE(CORBA::is_nil(control_));
  }

  void TearDown() override {
    if (!probe_) return;
    try {
      if (!CORBA::is_nil(control_)) control_->shutdown();
    } catch (const CORBA::Exception&) {
    }
    // Up to 5 s for its end; ~ChildProcess kills it after that.
    probe_->Wait(5000, 0);
    probe_.reset();
  }

  CORBA::Object_ptr Resolve(const char* key) {
    return TheOrb()->string_to_object((base_ + key).c_str());
  }

  // How many _is_a requests have reached the probe's Gateway object.
  unsigned long IsARequests() {
    LmByteSeq_t_var reply =
        control_->invokeMethod("probe", "is_a_requests", LmByteSeq_t());
    return std::stoul(TextOf(reply.in()));
  }

  std::unique_ptr<ChildProcess> probe_;
  std::string base_;
  std::string ior_;
  LmCorbaServiceGateway_var control_;
};

TEST_F(ProbeGatewayTest, NarrowOfACorbalocAsksTheObjectOnce) {
  const unsigned long before = IsARequests();
  CORBA::Object_var object = Resolve("Gateway");
  LmCorbaServiceGateway_var gateway = LmCorbaServiceGateway::_narrow(object);
  ASSERT_FALSE(CORBA::is_nil(gateway));
  EXPECT_EQ(IsARequests() - before, 1u);
}

TEST_F(ProbeGatewayTest, NarrowOfAnIorThatNamesTheTypeAsksNothing) {
  const unsigned long before = IsARequests();
  CORBA::Object_var object = TheOrb()->string_to_object(ior_.c_str());
  LmCorbaServiceGateway_var gateway = LmCorbaServiceGateway::_narrow(object);
  ASSERT_FALSE(CORBA::is_nil(gateway));
  EXPECT_EQ(IsARequests(), before);
}

TEST_F(ProbeGatewayTest, IsAAnswersTheGatewayAndObjectIdsWithoutAsking) {
  CORBA::Object_var object = Resolve("Gateway");
  LmCorbaServiceGateway_var gateway = LmCorbaServiceGateway::_narrow(object);
  ASSERT_FALSE(CORBA::is_nil(gateway));
  const unsigned long before = IsARequests();
  EXPECT_TRUE(gateway->_is_a(kGatewayId));
  EXPECT_TRUE(gateway->_is_a(kObjectId));
  EXPECT_EQ(IsARequests(), before);
}

TEST_F(ProbeGatewayTest, IsAAsksTheObjectAboutAnyOtherId) {
  const unsigned long before = IsARequests();
  EXPECT_FALSE(control_->_is_a("IDL:LmCorbaServiceGateway:1.1"));
  EXPECT_EQ(IsARequests() - before, 1u);
}

TEST_F(ProbeGatewayTest, ObjectThatIsNotAGatewayNarrowsToNil) {
  CORBA::Object_var object = Resolve("Other");
  LmCorbaServiceGateway_var gateway = LmCorbaServiceGateway::_narrow(object);
  EXPECT_TRUE(CORBA::is_nil(gateway));
}

TEST_F(ProbeGatewayTest, EmptyRequestComesBackAsAnEmptySequence) {
  LmByteSeq_t_var reply =
      control_->invokeMethod("KOLTServer", "shutdown", LmByteSeq_t());
  ASSERT_NE(reply.operator->(), nullptr);
  EXPECT_EQ(reply->length(), 0u);
}

TEST_F(ProbeGatewayTest, DocumentBytesAboveAsciiArriveUnchanged) {
  std::string document;
  for (int byte = 0; byte < 256; ++byte) document += static_cast<char>(byte);
  LmByteSeq_t_var reply = control_->invokeMethod(
      "KOLTOdbcService", "SQLExecute", SeqOf<LmByteSeq_t>(document));
  EXPECT_EQ(TextOf(reply.in()), document);
}

// ---- Error paths ----------------------------------------------------------

TEST(GatewayReferencesErrors, NarrowOfAServerThatIsNotListeningRaises) {
  // A bound socket that never listens: connecting to its port is refused.
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address),
            0);
  socklen_t size = sizeof address;
  ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string reference =
      "corbaloc::127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
      "/Gateway";
  CORBA::Object_var object = TheOrb()->string_to_object(reference.c_str());
  EXPECT_THROW(LmCorbaServiceGateway::_narrow(object), CORBA::TRANSIENT);
  close(sock);
}

TEST(GatewayReferencesErrors, MalformedReferenceRaisesBadParam) {
  EXPECT_THROW(TheOrb()->string_to_object("corbaloc:iiop:"), CORBA::BAD_PARAM);
}

}  // namespace
}  // namespace lm::test
