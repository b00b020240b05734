// The database limits of gateway.conf: their defaults when absent, the
// values read, and the values refused.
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

bool Load(const std::string& lines, GatewayConfig* config, std::string* error) {
  lm::test::TempDir dir;
  dir.Write("gateway.conf", std::string(kGateway) + lines);
  return LoadGatewayConfig(dir.File("gateway.conf"), config, error);
}

TEST(DatabaseLimits, AbsentKeysGiveTheDefaults) {
  GatewayConfig config;
  std::string error;
  ASSERT_TRUE(Load("", &config, &error)) << error;
  EXPECT_EQ(config.database.statement_timeout_ms, 300000);
  EXPECT_EQ(config.database.max_value_bytes, 2097152);
  EXPECT_EQ(config.database.max_row_bytes, 25000);
  EXPECT_EQ(config.database.max_held_bytes, 16777216);
}

TEST(DatabaseLimits, GivenValuesAreRead) {
  GatewayConfig config;
  std::string error;
  ASSERT_TRUE(
      Load("statement_timeout_ms = 1500\nmax_value_bytes = 5000\n"
           "max_row_bytes = 2000\nmax_held_bytes = 0\n",
           &config, &error))
      << error;
  EXPECT_EQ(config.database.statement_timeout_ms, 1500);
  EXPECT_EQ(config.database.max_value_bytes, 5000);
  EXPECT_EQ(config.database.max_row_bytes, 2000);
  EXPECT_EQ(config.database.max_held_bytes, 0);
}

TEST(DatabaseLimits, ValuesOutsideTheirRangeAreRefusedWithTheKeyNamed) {
  struct Case {
    const char* line;
    const char* key;
  };
  const Case kCases[] = {
      {"statement_timeout_ms = 0", "statement_timeout_ms"},
      {"statement_timeout_ms = never", "statement_timeout_ms"},
      {"max_value_bytes = 999", "max_value_bytes"},
      {"max_value_bytes = 2000000000", "max_value_bytes"},
      {"max_row_bytes = 25001", "max_row_bytes"},
      {"max_held_bytes = -1", "max_held_bytes"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    GatewayConfig config;
    std::string error;
    EXPECT_FALSE(Load(std::string(c.line) + "\n", &config, &error));
    EXPECT_NE(error.find(c.key), std::string::npos) << error;
  }
}

// gateway.conf.example shows each limit with its default: with those lines
// taken in, the values are the same as without them.
TEST(DatabaseLimits, TheExampleFileShowsTheDefaults) {
  std::ifstream in(LM_TEST_GATEWAY_CONF_EXAMPLE);
  ASSERT_TRUE(in);
  std::stringstream text;
  std::string line;
  int taken = 0;
  while (std::getline(in, line)) {
    for (const char* key : {"#statement_timeout_ms", "#max_value_bytes",
                            "#max_row_bytes", "#max_held_bytes"}) {
      if (line.rfind(key, 0) == 0) {
        line = line.substr(1);
        ++taken;
      }
    }
    text << line << "\n";
  }
  EXPECT_EQ(taken, 4);
  lm::test::TempDir dir;
  dir.Write("gateway.conf", text.str());
  GatewayConfig config;
  std::string error;
  ASSERT_TRUE(LoadGatewayConfig(dir.File("gateway.conf"), &config, &error))
      << error;
  const DatabaseConfig defaults;
  EXPECT_EQ(config.database.statement_timeout_ms,
            defaults.statement_timeout_ms);
  EXPECT_EQ(config.database.max_value_bytes, defaults.max_value_bytes);
  EXPECT_EQ(config.database.max_row_bytes, defaults.max_row_bytes);
  EXPECT_EQ(config.database.max_held_bytes, defaults.max_held_bytes);
}

}  // namespace
}  // namespace lm::gateway
