// The ORB of the gateway channel tests: one for the whole test program, set
// up as the module sets up its own.
#include "tests/messaging/orb_environment.h"

#include "tests/support/client_orb.h"

namespace lm::test {
namespace {

CORBA::ORB_var the_orb;

class OrbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { the_orb = InitClientOrb(); }
  void TearDown() override {
    the_orb->destroy();
    the_orb = CORBA::ORB::_nil();
  }
};

const auto* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new OrbEnvironment);

}  // namespace

CORBA::ORB_ptr TestOrb() { return the_orb.in(); }

}  // namespace lm::test
