// The gateway reference as the ORB gives it: string_to_object of a corbaloc
// text, checked narrowing, _is_a, shutdown, and the ORB's own lifecycle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LmCorbaServiceGateway.hh"
#include "tests/messaging/orb_environment.h"
#include "tests/support/client_orb.h"

namespace lm::test {
namespace {

// A repository id includes the version, so the same name with 1.1 counts as a different interface.
// The second id is that of the base of all CORBA objects.
constexpr char kGatewayId[] = "IDL:LmCorbaServiceGateway:1.0";
constexpr char kObjectId[] = "IDL:omg.org/CORBA/Object:1.0";

using GatewayReferenceTest = GatewayTest;

// ---- Narrowing
// ---------------------------------------------------------------

TEST_F(GatewayReferenceTest, NarrowAsksTheGatewayItsTypeOnce) {
  // The comma operator runs Start first and drops its result. StartAndNarrow would not do here, as
  // it clears the very log entry this test looks for.
  LmCorbaServiceGateway_var proxy = (gateway_.Start(), Narrow());
  ASSERT_FALSE(CORBA::is_nil(proxy));
  EXPECT_EQ(gateway_.IsACalls(), std::vector<std::string>{kGatewayId});
  // IsACalls holds only the type questions. The full log having one entry shows that nothing else
  // was sent along with the question.
  EXPECT_EQ(gateway_.Calls().size(), 1u);
}

TEST_F(GatewayReferenceTest, NarrowOfNilGivesNilWithoutACall) {
  // The gateway runs so that a message, if one were sent, would be logged and fail the last check.
  gateway_.Start();
  LmCorbaServiceGateway_var proxy =
      LmCorbaServiceGateway::_narrow(CORBA::Object::_nil());
  EXPECT_TRUE(CORBA::is_nil(proxy));
  EXPECT_TRUE(gateway_.Calls().empty());
}

TEST_F(GatewayReferenceTest, AGatewayDenyingTheInterfaceNarrowsToNil) {
  // Has to be set before Start. A narrow reports a wrong type by giving nil, not by raising an
  // exception.
  gateway_.DenyInterface();
  gateway_.Start();
  LmCorbaServiceGateway_var proxy = Narrow();
  EXPECT_TRUE(CORBA::is_nil(proxy));
  // Shows that the nil came from the gateway's answer and was not decided locally.
  EXPECT_EQ(gateway_.IsACalls(), std::vector<std::string>{kGatewayId});
}

TEST_F(GatewayReferenceTest, IsAAnswersTheGatewaysOwnIdsWithoutAMessage) {
  LmCorbaServiceGateway_var proxy = StartAndNarrow();
  EXPECT_TRUE(proxy->_is_a(kGatewayId));
  EXPECT_TRUE(proxy->_is_a(kObjectId));
  // The log was emptied after the narrow, so anything in it now would come from the two _is_a
  // calls above.
  EXPECT_TRUE(gateway_.Calls().empty());
}

// The proxy cannot answer for an id it was not compiled with, so the question goes over the wire
// and the gateway's answer decides.
TEST_F(GatewayReferenceTest, IsAAsksTheGatewayAboutAnyOtherId) {
  LmCorbaServiceGateway_var proxy = StartAndNarrow();
  EXPECT_FALSE(proxy->_is_a("IDL:LmCorbaServiceGateway:1.1"));
  EXPECT_EQ(gateway_.IsACalls(),
            std::vector<std::string>{"IDL:LmCorbaServiceGateway:1.1"});
}

TEST_F(GatewayReferenceTest, UncheckedNarrowSendsNothing) {
  gateway_.Start();
  CORBA::Object_var object = Resolve(gateway_.reference());
  LmCorbaServiceGateway_var proxy =
      LmCorbaServiceGateway::_unchecked_narrow(object);
  // A proxy from an unchecked narrow says nothing about the object behind it: no type was asked,
  // and a wrong one would not be noticed here.
  EXPECT_FALSE(CORBA::is_nil(proxy));
  EXPECT_TRUE(gateway_.Calls().empty());
}

TEST_F(GatewayReferenceTest, AGatewayThatListensLateNarrowsOnceItListens) {
  // The connect flow's retry loop rests on this: TRANSIENT while nothing
  // listens, a gateway once it does.
  gateway_.StartAfter(1500);
  // Resolving a corbaloc text contacts nobody, so it succeeds before the gateway listens. The same
  // object is narrowed again below, which shows that a TRANSIENT does not spoil the reference.
  CORBA::Object_var object = Resolve(gateway_.reference());
  EXPECT_THROW(LmCorbaServiceGateway::_narrow(object), CORBA::TRANSIENT);
  ASSERT_TRUE(gateway_.WaitUntilReady());
  LmCorbaServiceGateway_var proxy = LmCorbaServiceGateway::_narrow(object);
  EXPECT_FALSE(CORBA::is_nil(proxy));
}

// ---- Shutdown
// ------------------------------------------------------------------

TEST_F(GatewayReferenceTest, ShutdownReturnsAfterTheGatewaysReply) {
  LmCorbaServiceGateway_var proxy = StartAndNarrow();
  proxy->shutdown();
  EXPECT_EQ(gateway_.ShutdownCalls(), 1);
  // Starts at -1 so that the 0 checked below can come only from WaitForExit.
  int exit_code = -1;
  ASSERT_TRUE(gateway_.WaitForExit(10000, &exit_code));
  EXPECT_EQ(exit_code, 0);
}

TEST_F(GatewayReferenceTest, AGatewayThatStaysUpAfterShutdownStillAnswers) {
  gateway_.ShutdownStays();
  LmCorbaServiceGateway_var proxy = StartAndNarrow();
  proxy->shutdown();
  EXPECT_TRUE(gateway_.IsRunning());
  // The second reply, not just the running process, proves that the gateway still serves calls.
  proxy->shutdown();
  EXPECT_EQ(gateway_.ShutdownCalls(), 2);
}

// ---- Failures
// --------------------------------------------------------------------

TEST_F(GatewayReferenceTest, NarrowWithNothingListeningRaisesTransient) {
  // The reference can be had without Start.
  CORBA::Object_var object = Resolve(gateway_.reference());  // never started
  EXPECT_THROW(LmCorbaServiceGateway::_narrow(object), CORBA::TRANSIENT);
}

TEST_F(GatewayReferenceTest, AMalformedReferenceRaisesBadParam) {
  // Each text already fails while it is parsed, so no gateway is started. One port is not a number
  // and another, 99999999, is above the highest port, 65535.
  const char* const kReferences[] = {
      "",
      "not a reference",
      "corbaloc:iiop:",
      "corbaloc:iiop:127.0.0.1:port/LmCorbaServiceGateway",
      "corbaloc:iiop:127.0.0.1:99999999/LmCorbaServiceGateway",
      "corbaloc:tcp:127.0.0.1:2809/LmCorbaServiceGateway",
      "file:///LmCorbaServiceGateway",
  };
  for (const char* reference : kReferences) {
    SCOPED_TRACE(reference);
    // The _var would release the reference if a text were accepted against expectation.
    EXPECT_THROW(CORBA::Object_var o = Resolve(reference), CORBA::BAD_PARAM);
  }
}

TEST_F(GatewayReferenceTest, AMalformedStringifiedIorRaisesMarshal) {
  // omniORB decodes an "IOR:" text as a CDR stream: bad hex digits or a
  // truncated body are a MARSHAL, not a BAD_PARAM.
  const char* const kReferences[] = {"IOR:zz", "IOR:", "IOR:0123"};
  // "IOR:" has no body at all and "IOR:0123" has just two bytes, too few to hold a type id and a
  // profile count.
  for (const char* reference : kReferences) {
    SCOPED_TRACE(reference);
    EXPECT_THROW(CORBA::Object_var o = Resolve(reference), CORBA::MARSHAL);
  }
}

TEST_F(GatewayReferenceTest, TheNilIorGivesNilAndNarrowsToNil) {
  // Byte order, an empty type id, no profiles: the stringified nil reference.
  CORBA::Object_var object = Resolve("IOR:010000000000000000000000");
  EXPECT_TRUE(CORBA::is_nil(object));
  LmCorbaServiceGateway_var proxy = LmCorbaServiceGateway::_narrow(object);
  EXPECT_TRUE(CORBA::is_nil(proxy));
}

TEST_F(GatewayReferenceTest, AGatewayDyingBeforeItsShutdownReplyRaises) {
  gateway_.ShutdownDies();
  LmCorbaServiceGateway_var proxy = StartAndNarrow();
  EXPECT_THROW(proxy->shutdown(), CORBA::SystemException);
  // The shutdown did reach the gateway, and the ORB did not repeat it after the connection broke.
  EXPECT_EQ(gateway_.ShutdownCalls(), 1);
}

TEST_F(GatewayReferenceTest, AScriptedShutdownExceptionArrivesAsThatException) {
  gateway_.ShutdownRaises("NO_PERMISSION");
  LmCorbaServiceGateway_var proxy = StartAndNarrow();
  EXPECT_THROW(proxy->shutdown(), CORBA::NO_PERMISSION);
  // A shutdown answered with an exception does not end the process.
  EXPECT_TRUE(gateway_.IsRunning());
}

// ---- The ORB's own lifecycle
// ------------------------------------------------------

TEST(OrbLifecycleTest, ASecondInitialisationGivesTheSameOrb) {
  // The _var holds a reference of its own and drops just that at the end. It does not destroy the
  // ORB, which the environment does after the last test.
  CORBA::ORB_var again = InitClientOrb();
  EXPECT_TRUE(again->_is_equivalent(TestOrb()));
}

}  // namespace
}  // namespace lm::test
