// The read_ahead key of gateway.conf's [database] group: on when absent,
// yes or no when given, anything else refused with the key named, and shown
// with its default in gateway.conf.example.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "gateway/gateway_config.h"
#include "tests/support/test_env.h"

namespace lm::gateway {
namespace {

const char kGateway[] =
    "[gateway]\nport = 0\nobject_key = K\nusers_file = users\n"
    "[database]\npath = dozod.db\n";

bool Load(const std::string& text, GatewayConfig* config, std::string* error) {
  lm::test::TempDir dir;
  dir.Write("gateway.conf", text);
  return LoadGatewayConfig(dir.File("gateway.conf"), config, error);
}

TEST(ReadAheadConfig, OnWhenAbsentAndAsGivenOtherwise) {
  GatewayConfig config;
  std::string error;
  ASSERT_TRUE(Load(kGateway, &config, &error)) << error;
  EXPECT_TRUE(config.database.read_ahead);
  ASSERT_TRUE(
      Load(std::string(kGateway) + "read_ahead = no\n", &config, &error))
      << error;
  EXPECT_FALSE(config.database.read_ahead);
  ASSERT_TRUE(
      Load(std::string(kGateway) + "read_ahead = yes\n", &config, &error))
      << error;
  EXPECT_TRUE(config.database.read_ahead);
}

TEST(ReadAheadConfig, AnotherValueIsRefusedWithTheKeyNamed) {
  GatewayConfig config;
  std::string error;
  EXPECT_FALSE(Load(std::string(kGateway) + "read_ahead = sometimes\n", &config,
                    &error));
  EXPECT_NE(error.find("read_ahead"), std::string::npos) << error;
}

TEST(ReadAheadConfig, TheExampleFileShowsTheDefault) {
  std::ifstream in(LM_TEST_GATEWAY_CONF_EXAMPLE);
  ASSERT_TRUE(in);
  std::stringstream text;
  std::string line;
  int taken = 0;
  while (std::getline(in, line)) {
    if (line.rfind("#read_ahead", 0) == 0) {
      line = line.substr(1);
      ++taken;
    }
    text << line << "\n";
  }
  EXPECT_EQ(taken, 1);
  GatewayConfig config;
  std::string error;
  ASSERT_TRUE(Load(text.str(), &config, &error)) << error;
  EXPECT_EQ(config.database.read_ahead, DatabaseConfig().read_ahead);
}

}  // namespace
}  // namespace lm::gateway
