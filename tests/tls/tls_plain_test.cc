// A plain reference leaves TLS out entirely: after a whole plain connect the
// process has loaded neither the module's TLS plug-in nor omniORB's SSL
// transport, so the ORB started and spoke as it always did. A program of
// its own, so that no other test has loaded them first.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "messaging/tls_setup.h"
#include "tests/bridge/flow_fixture.h"

namespace lm::tls_test {
namespace {

bool Loaded(const char* library) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

class PlainConnect : public test::FlowTest {};

TEST_F(PlainConnect, LoadsNeitherTheTlsPlugInNorTheSslTransport) {
  SetTlsPluginPathForTesting(LM_TLS_PLUGIN);
  // The check sees a library that is loaded: the ORB's own.
  ASSERT_TRUE(Loaded("libomniORB4.so.2"));
  StartAndConnect();
  EXPECT_EQ(messages(), std::vector<std::string>{});
  EXPECT_FALSE(Loaded(LM_TLS_PLUGIN));
  EXPECT_FALSE(Loaded("libomnisslTP4.so.2"));
  SetTlsPluginPathForTesting("");
}

}  // namespace
}  // namespace lm::tls_test
