// The [statement_parts] group of gateway.conf.
#include <gtest/gtest.h>

#include <string>

#include "gateway/gateway_config.h"
#include "tests/gateway/gateway_conf_testing.h"

namespace lm::gateway {
namespace {

using test::kLeastGatewayConf;
using test::LoadGatewayConfText;

// Loads gateway.conf texts built on the least configuration and checks what reaches
// config.statement_parts. This case passes the base text alone and expects the group enabled, with
// limits that nest: one statement fits in max_pending_bytes, which fits in
// max_pending_bytes_total. The other case appends a [statement_parts] group and checks either the
// values read or the error text.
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
}

TEST(StatementPartsConfig, EveryKeyIsReadAndABadOneIsNamed) {
  const struct {
    const char* lines;
    bool ok;
    const char* error_part;
  } kCases[] = {
      {"enabled = no\nmax_statement_bytes = 10000\nmax_pending_bytes = 20000\n"
       "max_pending_bytes_total = 30000\n",
       true, ""},
      {"enabled = maybe\n", false, "'enabled' must be yes or no"},
      {"max_statement_bytes = 100\n", false,
       "'max_statement_bytes' must be a number from 4096"},
      {"max_pending_bytes = 12x\n", false, "'max_pending_bytes' must be"},
      {"max_pending_bytes_total = 99999999999999\n", false,
       "'max_pending_bytes_total' must be"},
      {"max_parts = 3\n", false,
       "unknown key 'max_parts' in [statement_parts]"},
  };
  // Config and error are new for each case, so no value or message left by an earlier one can
  // satisfy a check.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lines);
    GatewayConfig config;
    std::string error;
    const bool ok = LoadGatewayConfText(
        std::string(kLeastGatewayConf) + "[statement_parts]\n" + c.lines,
        &config, &error);
    EXPECT_EQ(ok, c.ok) << error;
    // The accepted values all differ from the defaults (10000 against more than 1114112 bytes, for
    // one), so a key that was skipped would show.
    if (c.ok) {
      EXPECT_FALSE(config.statement_parts.enabled);
      EXPECT_EQ(config.statement_parts.max_statement_bytes, 10000);
      EXPECT_EQ(config.statement_parts.max_pending_bytes, 20000);
      EXPECT_EQ(config.statement_parts.max_pending_bytes_total, 30000);
    } else {
      // Only a part of the message is compared, enough to show that it names the offending key.
      EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace lm::gateway
