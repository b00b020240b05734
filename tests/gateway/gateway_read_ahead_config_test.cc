// The read_ahead key of gateway.conf's [database] group: on when absent,
// yes or no when given, anything else refused with the key named, and shown
// with its default in gateway.conf.example. max_busy_for_read_ahead likewise: 0
// (half the processors the gateway may use) when absent, a count up to 4096
// when given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "gateway/database.h"
#include "gateway/gateway_config.h"
#include "tests/gateway/gateway_conf_testing.h"

namespace lm::gateway {
namespace {

using test::ExampleWithKeysTakenIn;
using test::LoadGatewayConfText;

const std::string kGateway = test::kLeastGatewayConf;

TEST(ReadAheadConfig, OnWhenAbsentAndAsGivenOtherwise) {
  GatewayConfig config;
  std::string error;
  ASSERT_TRUE(LoadGatewayConfText(kGateway, &config, &error)) << error;
  EXPECT_TRUE(config.database.read_ahead);
  ASSERT_TRUE(
      LoadGatewayConfText(kGateway + "read_ahead = no\n", &config, &error))
      << error;
  EXPECT_FALSE(config.database.read_ahead);
  ASSERT_TRUE(
      LoadGatewayConfText(kGateway + "read_ahead = yes\n", &config, &error))
      << error;
  EXPECT_TRUE(config.database.read_ahead);
}

TEST(ReadAheadConfig, AnotherValueIsRefusedWithTheKeyNamed) {
  GatewayConfig config;
  std::string error;
  EXPECT_FALSE(LoadGatewayConfText(kGateway + "read_ahead = sometimes\n",
                                   &config, &error));
  EXPECT_NE(error.find("read_ahead"), std::string::npos) << error;
}

TEST(ReadAheadConfig, TheExampleFileShowsTheDefault) {
  int taken = 0;
  const std::string example = ExampleWithKeysTakenIn({"read_ahead"}, &taken);
  EXPECT_EQ(taken, 1);
  GatewayConfig config;
  std::string error;
  ASSERT_TRUE(LoadGatewayConfText(example, &config, &error)) << error;
  EXPECT_EQ(config.database.read_ahead, DatabaseConfig().read_ahead);
}

TEST(ReadAheadConfig, TheBusyBoundIsHalfTheProcessorsUnlessGiven) {
  GatewayConfig config;
  std::string error;
  ASSERT_TRUE(LoadGatewayConfText(kGateway, &config, &error)) << error;
  EXPECT_EQ(config.database.max_busy_for_read_ahead, 0);
  EXPECT_EQ(MaxBusyForReadAhead(config.database),
            std::max(1, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) / 2));
  for (const int given : {1, 12, 4096}) {
    ASSERT_TRUE(LoadGatewayConfText(
        kGateway + "max_busy_for_read_ahead = " + std::to_string(given) + "\n",
        &config, &error))
        << error;
    EXPECT_EQ(config.database.max_busy_for_read_ahead, given);
    EXPECT_EQ(MaxBusyForReadAhead(config.database), given);
  }
  for (const char* wrong : {"-1", "4097", "many", ""}) {
    EXPECT_FALSE(LoadGatewayConfText(
        kGateway + "max_busy_for_read_ahead = " + wrong + "\n", &config,
        &error))
        << wrong;
    EXPECT_NE(error.find("max_busy_for_read_ahead"), std::string::npos)
        << error;
  }
  int taken = 0;
  const std::string example =
      ExampleWithKeysTakenIn({"max_busy_for_read_ahead"}, &taken);
  EXPECT_EQ(taken, 1);
  ASSERT_TRUE(LoadGatewayConfText(example, &config, &error)) << error;
  EXPECT_EQ(config.database.max_busy_for_read_ahead,
            DatabaseConfig().max_busy_for_read_ahead);
}

}  // namespace
}  // namespace lm::gateway
