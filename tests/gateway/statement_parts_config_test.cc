// The [statement_parts] group of gateway.conf.
#include <gtest/gtest.h>

#include <string>

#include "gateway/gateway_config.h"
#include "tests/gateway/gateway_conf_testing.h"

namespace lm::gateway {
namespace {

using test::ExampleWithKeysTakenIn;
using test::kLeastGatewayConf;
using test::LoadGatewayConfText;

TEST(StatementPartsConfig, WithoutTheGroupTheDefaultsHoldAMegabyteAndMore) {
  GatewayConfig config;
  std::string error;
  ASSERT_TRUE(LoadGatewayConfText(kLeastGatewayConf, &config, &error)) << error;
  EXPECT_TRUE(config.statement_parts.enabled);
  EXPECT_GT(config.statement_parts.max_statement_bytes, 1024 * 1024 + 65536);
  EXPECT_GE(config.statement_parts.max_pending_bytes,
            config.statement_parts.max_statement_bytes);
  EXPECT_GE(config.statement_parts.max_pending_bytes_total,
            config.statement_parts.max_pending_bytes);
  // One user's share leaves room for others' in the pool, and holds more
  // than one service's.
  EXPECT_EQ(config.statement_parts.max_pending_bytes_per_user,
            config.statement_parts.max_pending_bytes_total / 4);
  EXPECT_GE(config.statement_parts.max_pending_bytes_per_user,
            config.statement_parts.max_pending_bytes);
}

// A user's share, given or not: when absent, a quarter of the pool that the
// file gives, wherever in the group the pool's key stands.
TEST(StatementPartsConfig, AUsersShareIsAQuarterOfThePoolUnlessGiven) {
  const struct {
    const char* lines;
    int64_t per_user;
  } kCases[] = {
      {"max_pending_bytes_total = 40960\n", 10240},
      {"max_pending_bytes_per_user = 8192\nmax_pending_bytes_total = 40960\n",
       8192},
      {"max_pending_bytes_total = 40960\nmax_pending_bytes_per_user = 8192\n",
       8192},
      {"max_pending_bytes_per_user = 99999\n", 99999},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lines);
    GatewayConfig config;
    std::string error;
    ASSERT_TRUE(LoadGatewayConfText(
        std::string(kLeastGatewayConf) + "[statement_parts]\n" + c.lines,
        &config, &error))
        << error;
    EXPECT_EQ(config.statement_parts.max_pending_bytes_per_user, c.per_user);
  }
}

// gateway.conf.example shows each key of the group with its default.
TEST(StatementPartsConfig, TheExampleFileShowsTheDefaults) {
  int taken = 0;
  const std::string example =
      ExampleWithKeysTakenIn({"[statement_parts]", "enabled",
                              "max_statement_bytes", "max_pending_bytes"},
                             &taken);
  EXPECT_EQ(taken, 6);  // the group and its five keys
  GatewayConfig config, defaults;
  std::string error;
  ASSERT_TRUE(LoadGatewayConfText(example, &config, &error)) << error;
  ASSERT_TRUE(LoadGatewayConfText(kLeastGatewayConf, &defaults, &error))
      << error;
  const StatementPartsConfig& got = config.statement_parts;
  const StatementPartsConfig& want = defaults.statement_parts;
  EXPECT_EQ(got.enabled, want.enabled);
  EXPECT_EQ(got.max_statement_bytes, want.max_statement_bytes);
  EXPECT_EQ(got.max_pending_bytes, want.max_pending_bytes);
  EXPECT_EQ(got.max_pending_bytes_per_user, want.max_pending_bytes_per_user);
  EXPECT_EQ(got.max_pending_bytes_total, want.max_pending_bytes_total);
}

TEST(StatementPartsConfig, EveryKeyIsReadAndABadOneIsNamed) {
  const struct {
    const char* lines;
    bool ok;
    const char* error_part;
  } kCases[] = {
      {"enabled = no\nmax_statement_bytes = 10000\nmax_pending_bytes = 20000\n"
       "max_pending_bytes_total = 30000\nmax_pending_bytes_per_user = 25000\n",
       true, ""},
      {"enabled = maybe\n", false, "'enabled' must be yes or no"},
      {"max_statement_bytes = 100\n", false,
       "'max_statement_bytes' must be a number from 4096"},
      {"max_pending_bytes = 12x\n", false, "'max_pending_bytes' must be"},
      {"max_pending_bytes_total = 99999999999999\n", false,
       "'max_pending_bytes_total' must be"},
      {"max_pending_bytes_per_user = 4095\n", false,
       "'max_pending_bytes_per_user' must be a number from 4096"},
      {"max_parts = 3\n", false,
       "unknown key 'max_parts' in [statement_parts]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lines);
    GatewayConfig config;
    std::string error;
    const bool ok = LoadGatewayConfText(
        std::string(kLeastGatewayConf) + "[statement_parts]\n" + c.lines,
        &config, &error);
    EXPECT_EQ(ok, c.ok) << error;
    if (c.ok) {
      EXPECT_FALSE(config.statement_parts.enabled);
      EXPECT_EQ(config.statement_parts.max_statement_bytes, 10000);
      EXPECT_EQ(config.statement_parts.max_pending_bytes, 20000);
      EXPECT_EQ(config.statement_parts.max_pending_bytes_total, 30000);
      EXPECT_EQ(config.statement_parts.max_pending_bytes_per_user, 25000);
    } else {
      EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace lm::gateway
