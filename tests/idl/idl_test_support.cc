// The ORB of the generated-code tests, and the test programs' main.
#include "tests/idl/idl_test_support.h"

#include <gtest/gtest.h>

namespace lm::test {
namespace {

CORBA::ORB_ptr the_orb = CORBA::ORB::_nil();

// Initialises the ORB as the module does, before any test runs: the
// TypeCode option must be in force before the first TypeCode is written.
class OrbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    int argc = 0;
    const char* options[][2] = {{"useTypeCodeIndirections", "0"},
                                {nullptr, nullptr}};
    the_orb = CORBA::ORB_init(argc, nullptr, "", options);
  }
  void TearDown() override {
    if (CORBA::is_nil(the_orb)) return;
    the_orb->destroy();
    CORBA::release(the_orb);
    the_orb = CORBA::ORB::_nil();
  }
};

}  // namespace

CORBA::ORB_ptr TheOrb() { return the_orb; }

std::string BytesOf(const cdrMemoryStream& stream) {
  return std::string(static_cast<const char*>(stream.bufPtr()),
                     stream.bufSize());
}

void FillStream(cdrMemoryStream& stream, std::string_view bytes) {
  stream.put_octet_array(reinterpret_cast<const CORBA::Octet*>(bytes.data()),
                         static_cast<int>(bytes.size()));
}

}  // namespace lm::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new lm::test::OrbEnvironment);
  return RUN_ALL_TESTS();
}
