// The database limits of gateway.conf, the bound of the password checks at
// once, the settings of the client connections and the strangers' pool:
// their defaults when absent, the values read, and the values refused.
#include <gtest/gtest.h>

#include <string>

#include "gateway/gateway_config.h"
#include "gateway/services.h"
#include "tests/gateway/gateway_conf_testing.h"

namespace lm::gateway {
namespace {

using test::ExampleWithKeysTakenIn;
using test::kLeastGatewayConf;
using test::LoadGatewayConfText;

// The least gateway.conf with lines of its [database] group.
bool Load(const std::string& lines, GatewayConfig* config, std::string* error) {
  return LoadGatewayConfText(kLeastGatewayConf + lines, config, error);
}

TEST(DatabaseLimits, AbsentKeysGiveTheDefaults) {
  GatewayConfig config;
  std::string error;
  ASSERT_TRUE(Load("", &config, &error)) << error;
  EXPECT_EQ(config.database.statement_timeout_ms, 300000);
  EXPECT_EQ(config.database.max_value_bytes, 2097152);
  EXPECT_EQ(config.database.max_row_bytes, 8388608);
  EXPECT_EQ(config.database.max_held_bytes, 16777216);
  EXPECT_EQ(config.database.max_temp_bytes, 268435456);
  EXPECT_EQ(config.database.statement_cache_size, 64);
}

TEST(DatabaseLimits, GivenValuesAreRead) {
  GatewayConfig config;
  std::string error;
  ASSERT_TRUE(
      Load("statement_timeout_ms = 1500\nmax_value_bytes = 5000\n"
           "max_row_bytes = 2000\nmax_held_bytes = 0\n"
           "max_temp_bytes = 65536\nstatement_cache_size = 0\n",
           &config, &error))
      << error;
  EXPECT_EQ(config.database.statement_cache_size, 0);
  EXPECT_EQ(config.database.statement_timeout_ms, 1500);
  EXPECT_EQ(config.database.max_value_bytes, 5000);
  EXPECT_EQ(config.database.max_row_bytes, 2000);
  EXPECT_EQ(config.database.max_held_bytes, 0);
  EXPECT_EQ(config.database.max_temp_bytes, 65536);
  ASSERT_TRUE(Load("max_temp_bytes = 1099511627776\n", &config, &error))
      << error;
  EXPECT_EQ(config.database.max_temp_bytes, int64_t{1} << 40);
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
      {"max_value_bytes = 268435457", "max_value_bytes"},
      {"max_row_bytes = 99", "max_row_bytes"},
      {"max_row_bytes = 1073741825", "max_row_bytes"},
      {"max_held_bytes = -1", "max_held_bytes"},
      {"max_temp_bytes = 65535", "max_temp_bytes"},
      {"max_temp_bytes = 1099511627777", "max_temp_bytes"},
      {"max_temp_bytes = 300MB", "max_temp_bytes"},
      {"statement_cache_size = -1", "statement_cache_size"},
      {"statement_cache_size = 10001", "statement_cache_size"},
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
  int taken = 0;
  const std::string example = ExampleWithKeysTakenIn(
      {"statement_timeout_ms", "max_value_bytes", "max_row_bytes",
       "max_held_bytes", "max_temp_bytes", "statement_cache_size"},
      &taken);
  EXPECT_EQ(taken, 6);
  GatewayConfig config;
  std::string error;
  ASSERT_TRUE(LoadGatewayConfText(example, &config, &error)) << error;
  const DatabaseConfig defaults;
  EXPECT_EQ(config.database.statement_timeout_ms,
            defaults.statement_timeout_ms);
  EXPECT_EQ(config.database.max_value_bytes, defaults.max_value_bytes);
  EXPECT_EQ(config.database.max_row_bytes, defaults.max_row_bytes);
  EXPECT_EQ(config.database.max_held_bytes, defaults.max_held_bytes);
  EXPECT_EQ(config.database.max_temp_bytes, defaults.max_temp_bytes);
  EXPECT_EQ(config.database.statement_cache_size,
            defaults.statement_cache_size);
}

// The number of password checks at once, a key of [gateway].
TEST(PasswordChecksAtOnce, IsReadWithItsDefaultAndRangeAndTheExampleShowsIt) {
  struct Case {
    const char* line;  // "" for none
    bool valid;
    int32_t checks;
  };
  const Case kCases[] = {
      {"", true, 4},
      {"max_password_checks = 1", true, 1},
      {"max_password_checks = 16", true, 16},
      {"max_password_checks = 0", false, 0},
      {"max_password_checks = 257", false, 0},
      {"max_password_checks = all", false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    GatewayConfig config;
    std::string error;
    const bool loaded = LoadGatewayConfText(
        kLeastGatewayConf + std::string("[gateway]\n") + c.line + "\n", &config,
        &error);
    EXPECT_EQ(loaded, c.valid) << error;
    if (c.valid) {
      EXPECT_EQ(config.max_password_checks, c.checks);
    } else {
      EXPECT_NE(error.find("'max_password_checks' must be a number from 1 to "
                           "256"),
                std::string::npos)
          << error;
    }
  }
  int taken = 0;
  const std::string example =
      ExampleWithKeysTakenIn({"max_password_checks"}, &taken);
  EXPECT_EQ(taken, 1);
  GatewayConfig config;
  std::string error;
  ASSERT_TRUE(LoadGatewayConfText(example, &config, &error)) << error;
  EXPECT_EQ(config.max_password_checks, GatewayConfig{}.max_password_checks);
}

// The settings of the client connections, keys of [gateway]: the time to
// log in, the share kept for logged-in clients, TCP keepalive and the
// watch's period.
TEST(ConnectionSettings,
     AreReadWithTheirDefaultsAndRangesAndTheExampleShowsThem) {
  struct Key {
    const char* key;
    int32_t GatewayConfig::*field;
    int32_t fallback, low, high;
  };
  const Key kKeys[] = {
      {"login_connection_seconds", &GatewayConfig::login_connection_seconds, 10,
       1, 3600},
      {"reserved_connections_percent",
       &GatewayConfig::reserved_connections_percent, 20, 0, 90},
      {"keepalive_idle_seconds", &GatewayConfig::keepalive_idle_seconds, 20, 1,
       7200},
      {"keepalive_interval_seconds", &GatewayConfig::keepalive_interval_seconds,
       5, 1, 600},
      {"keepalive_count", &GatewayConfig::keepalive_count, 4, 1, 100},
      {"connection_check_ms", &GatewayConfig::connection_check_ms, 250, 20,
       5000},
  };
  const auto load = [](const std::string& line, GatewayConfig* config,
                       std::string* error) {
    return LoadGatewayConfText(
        kLeastGatewayConf + std::string("[gateway]\n") + line + "\n", config,
        error);
  };
  for (const Key& k : kKeys) {
    SCOPED_TRACE(k.key);
    GatewayConfig config;
    std::string error;
    ASSERT_TRUE(load("", &config, &error)) << error;
    EXPECT_EQ(config.*k.field, k.fallback);
    for (int32_t value : {k.low, k.high}) {
      ASSERT_TRUE(load(std::string(k.key) + " = " + std::to_string(value),
                       &config, &error))
          << error;
      EXPECT_EQ(config.*k.field, value);
    }
    const std::string range =
        "'" + std::string(k.key) + "' must be a number from " +
        std::to_string(k.low) + " to " + std::to_string(k.high);
    for (const std::string& value :
         {std::to_string(k.low - 1), std::to_string(k.high + 1),
          std::string("soon")}) {
      EXPECT_FALSE(load(std::string(k.key) + " = " + value, &config, &error))
          << value;
      EXPECT_NE(error.find(range), std::string::npos) << error;
    }
  }
  int taken = 0;
  const std::string example = ExampleWithKeysTakenIn(
      {"login_connection_seconds", "reserved_connections_percent",
       "keepalive_idle_seconds", "keepalive_interval_seconds",
       "keepalive_count", "connection_check_ms"},
      &taken);
  EXPECT_EQ(taken, 6);
  GatewayConfig config;
  std::string error;
  ASSERT_TRUE(LoadGatewayConfText(example, &config, &error)) << error;
  for (const Key& k : kKeys) EXPECT_EQ(config.*k.field, k.fallback) << k.key;
}

// The strangers' pool and login window, keys of [gateway].
TEST(StrangersPool, IsReadWithItsDefaultsAndRangesAndTheExampleShowsThem) {
  struct Case {
    const char* line;         // "" for none
    const char* refused_key;  // nullptr: read
    int32_t servers, per_peer, window;
  };
  const Case kCases[] = {
      {"", nullptr, 200, 50, 15},
      {"max_unauthenticated_servers = 7\n"
       "max_unauthenticated_servers_per_peer = 2\nlogin_window_seconds = 3",
       nullptr, 7, 2, 3},
      {"max_unauthenticated_servers = 0", "max_unauthenticated_servers", 0, 0,
       0},
      {"max_unauthenticated_servers_per_peer = none",
       "max_unauthenticated_servers_per_peer", 0, 0, 0},
      {"login_window_seconds = 0", "login_window_seconds", 0, 0, 0},
      {"login_window_seconds = 86401", "login_window_seconds", 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    GatewayConfig config;
    std::string error;
    const bool loaded = LoadGatewayConfText(
        kLeastGatewayConf + std::string("[gateway]\n") + c.line + "\n", &config,
        &error);
    EXPECT_EQ(loaded, c.refused_key == nullptr) << error;
    if (c.refused_key == nullptr) {
      EXPECT_EQ(config.max_unauthenticated_servers, c.servers);
      EXPECT_EQ(config.max_unauthenticated_servers_per_peer, c.per_peer);
      EXPECT_EQ(config.login_window_seconds, c.window);
    } else {
      EXPECT_NE(error.find(std::string("'") + c.refused_key + "' must be"),
                std::string::npos)
          << error;
    }
  }
  int taken = 0;
  const std::string example = ExampleWithKeysTakenIn(
      {"max_unauthenticated_servers", "max_unauthenticated_servers_per_peer",
       "login_window_seconds"},
      &taken);
  EXPECT_EQ(taken, 3);
  GatewayConfig config;
  std::string error;
  ASSERT_TRUE(LoadGatewayConfText(example, &config, &error)) << error;
  const GatewayConfig defaults;
  EXPECT_EQ(config.max_unauthenticated_servers,
            defaults.max_unauthenticated_servers);
  EXPECT_EQ(config.max_unauthenticated_servers_per_peer,
            defaults.max_unauthenticated_servers_per_peer);
  EXPECT_EQ(config.login_window_seconds, defaults.login_window_seconds);
  // The services' own defaults are the same.
  const ServicesOptions options;
  EXPECT_EQ(options.max_unauthenticated_servers,
            defaults.max_unauthenticated_servers);
  EXPECT_EQ(options.max_unauthenticated_servers_per_peer,
            defaults.max_unauthenticated_servers_per_peer);
  EXPECT_EQ(options.login_window,
            std::chrono::seconds(defaults.login_window_seconds));
}

}  // namespace
}  // namespace lm::gateway
