// The settings of gateway.conf as its loader reads them: each one's default
// when absent, the values read, the values refused with the key named, and
// gateway.conf.example showing every default. A new setting is a row of
// kSettings, and its values rows of the tables below.
#include "gateway/gateway_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateway/database.h"
#include "gateway/services.h"
#include "tests/gateway/gateway_conf_testing.h"

namespace lm::gateway {
namespace {

using test::ExampleWithKeysTakenIn;
using test::kLeastGatewayConf;
using test::LoadGatewayConfText;

// One setting: where it stands, and its value in a loaded configuration
// (a yes/no as 1/0).
struct Setting {
  const char* group;  // "[gateway]", "[database]", "[statement_parts]"
  const char* key;
  int64_t (*value)(const GatewayConfig& config);
  // Its value when absent; nullopt where it follows from others (a test of
  // its own says how).
  std::optional<int64_t> fallback;
};

const Setting kSettings[] = {
    {"[database]", "statement_timeout_ms",
     [](const GatewayConfig& c) -> int64_t {
       return c.database.statement_timeout_ms;
     },
     300000},
    {"[database]", "max_value_bytes",
     [](const GatewayConfig& c) -> int64_t {
       return c.database.max_value_bytes;
     },
     2097152},
    {"[database]", "max_row_bytes",
     [](const GatewayConfig& c) -> int64_t { return c.database.max_row_bytes; },
     8388608},
    {"[database]", "max_held_bytes",
     [](const GatewayConfig& c) -> int64_t {
       return c.database.max_held_bytes;
     },
     16777216},
    {"[database]", "max_temp_bytes",
     [](const GatewayConfig& c) -> int64_t {
       return c.database.max_temp_bytes;
     },
     268435456},
    {"[database]", "statement_cache_size",
     [](const GatewayConfig& c) -> int64_t {
       return c.database.statement_cache_size;
     },
     64},
    {"[database]", "read_ahead",
     [](const GatewayConfig& c) -> int64_t { return c.database.read_ahead; },
     1},
    {"[database]", "max_busy_for_read_ahead",
     [](const GatewayConfig& c) -> int64_t {
       return c.database.max_busy_for_read_ahead;
     },
     0},
    {"[gateway]", "max_password_checks",
     [](const GatewayConfig& c) -> int64_t { return c.max_password_checks; },
     4},
    {"[gateway]", "login_connection_seconds",
     [](const GatewayConfig& c) -> int64_t {
       return c.login_connection_seconds;
     },
     10},
    {"[gateway]", "reserved_connections_percent",
     [](const GatewayConfig& c) -> int64_t {
       return c.reserved_connections_percent;
     },
     20},
    {"[gateway]", "keepalive_idle_seconds",
     [](const GatewayConfig& c) -> int64_t { return c.keepalive_idle_seconds; },
     20},
    {"[gateway]", "keepalive_interval_seconds",
     [](const GatewayConfig& c) -> int64_t {
       return c.keepalive_interval_seconds;
     },
     5},
    {"[gateway]", "keepalive_count",
     [](const GatewayConfig& c) -> int64_t { return c.keepalive_count; }, 4},
    {"[gateway]", "connection_check_ms",
     [](const GatewayConfig& c) -> int64_t { return c.connection_check_ms; },
     250},
    {"[gateway]", "max_unauthenticated_servers",
     [](const GatewayConfig& c) -> int64_t {
       return c.max_unauthenticated_servers;
     },
     200},
    {"[gateway]", "max_unauthenticated_servers_per_peer",
     [](const GatewayConfig& c) -> int64_t {
       return c.max_unauthenticated_servers_per_peer;
     },
     50},
    {"[gateway]", "login_window_seconds",
     [](const GatewayConfig& c) -> int64_t { return c.login_window_seconds; },
     15},
    {"[statement_parts]", "enabled",
     [](const GatewayConfig& c) -> int64_t {
       return c.statement_parts.enabled;
     },
     std::nullopt},
    {"[statement_parts]", "max_statement_bytes",
     [](const GatewayConfig& c) -> int64_t {
       return c.statement_parts.max_statement_bytes;
     },
     std::nullopt},
    {"[statement_parts]", "max_pending_bytes",
     [](const GatewayConfig& c) -> int64_t {
       return c.statement_parts.max_pending_bytes;
     },
     std::nullopt},
    {"[statement_parts]", "max_pending_bytes_total",
     [](const GatewayConfig& c) -> int64_t {
       return c.statement_parts.max_pending_bytes_total;
     },
     std::nullopt},
    {"[statement_parts]", "max_pending_bytes_per_user",
     [](const GatewayConfig& c) -> int64_t {
       return c.statement_parts.max_pending_bytes_per_user;
     },
     std::nullopt},
};

// The row of kSettings for key.
const Setting& SettingOf(const std::string& key) {
  for (const Setting& s : kSettings) {
    if (key == s.key) return s;
  }
  ADD_FAILURE() << key << " has no row in kSettings";
  return kSettings[0];
}

// The least gateway.conf with lines in group.
Status Load(const std::string& group, const std::string& lines,
            GatewayConfig* config) {
  return LoadGatewayConfText(kLeastGatewayConf + group + "\n" + lines + "\n",
                             config);
}

TEST(GatewayConf, AbsentKeysGiveTheirDefaults) {
  GatewayConfig config;
  const Status loaded = LoadGatewayConfText(kLeastGatewayConf, &config);
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  const GatewayConfig unloaded;
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.key);
    if (s.fallback) {
      EXPECT_EQ(s.value(config), *s.fallback);
    }
    // The loader's default is the record's own.
    EXPECT_EQ(s.value(config), s.value(unloaded));
  }
}

struct ReadCase {
  const char* group;
  const char* lines;
  std::vector<std::pair<const char*, int64_t>> values;  // key, value read
};

TEST(GatewayConf, GivenValuesAreRead) {
  const ReadCase kCases[] = {
      {"[database]",
       "statement_timeout_ms = 1500\nmax_value_bytes = 5000\n"
       "max_row_bytes = 2000\nmax_held_bytes = 0\nmax_temp_bytes = 65536\n"
       "statement_cache_size = 0",
       {{"statement_timeout_ms", 1500},
        {"statement_cache_size", 0},
        {"max_value_bytes", 5000},
        {"max_row_bytes", 2000},
        {"max_held_bytes", 0},
        {"max_temp_bytes", 65536}}},
      {"[database]",
       "max_temp_bytes = 1099511627776",
       {{"max_temp_bytes", int64_t{1} << 40}}},
      {"[database]", "read_ahead = no", {{"read_ahead", 0}}},
      {"[database]", "read_ahead = yes", {{"read_ahead", 1}}},
      {"[database]",
       "max_busy_for_read_ahead = 1",
       {{"max_busy_for_read_ahead", 1}}},
      {"[database]",
       "max_busy_for_read_ahead = 4096",
       {{"max_busy_for_read_ahead", 4096}}},
      {"[gateway]", "max_password_checks = 1", {{"max_password_checks", 1}}},
      {"[gateway]", "max_password_checks = 16", {{"max_password_checks", 16}}},
      {"[gateway]",
       "max_unauthenticated_servers = 7\n"
       "max_unauthenticated_servers_per_peer = 2\nlogin_window_seconds = 3",
       {{"max_unauthenticated_servers", 7},
        {"max_unauthenticated_servers_per_peer", 2},
        {"login_window_seconds", 3}}},
      {"[statement_parts]",
       "enabled = no\nmax_statement_bytes = 10000\nmax_pending_bytes = 20000\n"
       "max_pending_bytes_total = 30000\nmax_pending_bytes_per_user = 25000",
       {{"enabled", 0},
        {"max_statement_bytes", 10000},
        {"max_pending_bytes", 20000},
        {"max_pending_bytes_total", 30000},
        {"max_pending_bytes_per_user", 25000}}},
      // A user's share, given or not: when absent, a quarter of the pool
      // that the file gives, wherever in the group the pool's key stands.
      {"[statement_parts]",
       "max_pending_bytes_total = 40960",
       {{"max_pending_bytes_per_user", 10240}}},
      {"[statement_parts]",
       "max_pending_bytes_per_user = 8192\nmax_pending_bytes_total = 40960",
       {{"max_pending_bytes_per_user", 8192}}},
      {"[statement_parts]",
       "max_pending_bytes_total = 40960\nmax_pending_bytes_per_user = 8192",
       {{"max_pending_bytes_per_user", 8192}}},
      {"[statement_parts]",
       "max_pending_bytes_per_user = 99999",
       {{"max_pending_bytes_per_user", 99999}}},
  };
  for (const ReadCase& c : kCases) {
    SCOPED_TRACE(std::string(c.group) + " " + c.lines);
    GatewayConfig config;
    const Status loaded = Load(c.group, c.lines, &config);
    ASSERT_TRUE(loaded.ok()) << loaded.message();
    for (const auto& [key, value] : c.values) {
      EXPECT_EQ(SettingOf(key).value(config), value) << key;
    }
  }
}

// A whole number with a range: both ends are read, a number beyond either
// end and a word are refused, each with the range named.
struct RangeCase {
  const char* key;  // of kSettings
  int64_t low, high;
};

TEST(GatewayConf, ARangeIsReadToItsEndsAndRefusedBeyondThemWithTheRangeNamed) {
  const RangeCase kCases[] = {
      {"max_password_checks", 1, 256},
      {"login_connection_seconds", 1, 3600},
      {"reserved_connections_percent", 0, 90},
      {"keepalive_idle_seconds", 1, 7200},
      {"keepalive_interval_seconds", 1, 600},
      {"keepalive_count", 1, 100},
      {"connection_check_ms", 20, 5000},
  };
  for (const RangeCase& c : kCases) {
    SCOPED_TRACE(c.key);
    const Setting& setting = SettingOf(c.key);
    GatewayConfig config;
    for (int64_t value : {c.low, c.high}) {
      const Status loaded =
          Load(setting.group,
               std::string(c.key) + " = " + std::to_string(value), &config);
      ASSERT_TRUE(loaded.ok()) << loaded.message();
      EXPECT_EQ(setting.value(config), value);
    }
    const std::string range =
        "'" + std::string(c.key) + "' must be a number from " +
        std::to_string(c.low) + " to " + std::to_string(c.high);
    for (const std::string& value :
         {std::to_string(c.low - 1), std::to_string(c.high + 1),
          std::string("soon")}) {
      const Status refused =
          Load(setting.group, std::string(c.key) + " = " + value, &config);
      EXPECT_FALSE(refused.ok()) << value;
      EXPECT_NE(refused.message().find(range), std::string::npos)
          << refused.message();
    }
  }
}

struct RefuseCase {
  const char* group;
  const char* lines;
  const char* error_part;  // what the loader's error holds
};

TEST(GatewayConf, ABadValueIsRefusedWithTheKeyNamed) {
  const RefuseCase kCases[] = {
      {"[database]", "statement_timeout_ms = 0", "statement_timeout_ms"},
      {"[database]", "statement_timeout_ms = never", "statement_timeout_ms"},
      {"[database]", "max_value_bytes = 999", "max_value_bytes"},
      {"[database]", "max_value_bytes = 2000000000", "max_value_bytes"},
      {"[database]", "max_value_bytes = 268435457", "max_value_bytes"},
      {"[database]", "max_row_bytes = 99", "max_row_bytes"},
      {"[database]", "max_row_bytes = 1073741825", "max_row_bytes"},
      {"[database]", "statement_cache_size = -1", "statement_cache_size"},
      {"[database]", "statement_cache_size = 10001", "statement_cache_size"},
      {"[database]", "max_held_bytes = -1", "max_held_bytes"},
      {"[database]", "max_temp_bytes = 65535", "max_temp_bytes"},
      {"[database]", "max_temp_bytes = 1099511627777", "max_temp_bytes"},
      {"[database]", "max_temp_bytes = 300MB", "max_temp_bytes"},
      {"[database]", "read_ahead = sometimes", "read_ahead"},
      {"[database]", "max_busy_for_read_ahead = -1", "max_busy_for_read_ahead"},
      {"[database]", "max_busy_for_read_ahead = 4097",
       "max_busy_for_read_ahead"},
      {"[database]", "max_busy_for_read_ahead = many",
       "max_busy_for_read_ahead"},
      {"[gateway]", "max_password_checks = 0",
       "'max_password_checks' must be a number from 1 to 256"},
      {"[gateway]", "max_password_checks = 257",
       "'max_password_checks' must be a number from 1 to 256"},
      {"[gateway]", "max_password_checks = all",
       "'max_password_checks' must be a number from 1 to 256"},
      {"[gateway]", "max_unauthenticated_servers = 0",
       "'max_unauthenticated_servers' must be"},
      {"[gateway]", "max_unauthenticated_servers_per_peer = none",
       "'max_unauthenticated_servers_per_peer' must be"},
      {"[gateway]", "login_window_seconds = 0",
       "'login_window_seconds' must be"},
      {"[gateway]", "login_window_seconds = 86401",
       "'login_window_seconds' must be"},
      {"[statement_parts]", "enabled = maybe", "'enabled' must be yes or no"},
      {"[statement_parts]", "max_statement_bytes = 100",
       "'max_statement_bytes' must be a number from 4096"},
      {"[statement_parts]", "max_pending_bytes = 12x",
       "'max_pending_bytes' must be"},
      {"[statement_parts]", "max_pending_bytes_total = 99999999999999",
       "'max_pending_bytes_total' must be"},
      {"[statement_parts]", "max_pending_bytes_per_user = 4095",
       "'max_pending_bytes_per_user' must be a number from 4096"},
      {"[statement_parts]", "max_parts = 3",
       "unknown key 'max_parts' in [statement_parts]"},
  };
  for (const RefuseCase& c : kCases) {
    SCOPED_TRACE(std::string(c.group) + " " + c.lines);
    GatewayConfig config;
    const Status refused = Load(c.group, c.lines, &config);
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.message().find(c.error_part), std::string::npos)
        << refused.message();
  }
}

// gateway.conf.example shows each setting once, commented out with its
// default: with every one of those lines (and the groups commented out with
// them) taken in, each value is the same as without them.
TEST(GatewayConf, TheExampleFileShowsEveryDefault) {
  std::vector<std::string> lines;
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.key);
    int taken = 0;
    ExampleWithKeysTakenIn({s.key + std::string(" =")}, &taken);
    EXPECT_EQ(taken, 1) << "lines of the example that set it";
    lines.push_back(s.group);
    lines.push_back(s.key + std::string(" ="));
  }
  int taken = 0;
  const std::string example = ExampleWithKeysTakenIn(lines, &taken);
  GatewayConfig config, defaults;
  const Status loaded = LoadGatewayConfText(example, &config);
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  const Status least = LoadGatewayConfText(kLeastGatewayConf, &defaults);
  ASSERT_TRUE(least.ok()) << least.message();
  for (const Setting& s : kSettings) {
    EXPECT_EQ(s.value(config), s.value(defaults)) << s.key;
  }
}

// 0, the default, is half the processors the gateway may run on: a service
// that reads ahead keeps two of them busy.
TEST(ReadAheadConfig, TheBusyBoundIsHalfTheProcessorsUnlessGiven) {
  GatewayConfig config;
  const Status loaded = LoadGatewayConfText(kLeastGatewayConf, &config);
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  EXPECT_EQ(MaxBusyForReadAhead(config.database),
            std::max(1, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) / 2));
  config.database.max_busy_for_read_ahead = 12;
  EXPECT_EQ(MaxBusyForReadAhead(config.database), 12);
}

TEST(StatementPartsConfig, WithoutTheGroupTheDefaultsHoldAMegabyteAndMore) {
  GatewayConfig config;
  const Status loaded = LoadGatewayConfText(kLeastGatewayConf, &config);
  ASSERT_TRUE(loaded.ok()) << loaded.message();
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

// The services take the strangers' pool and login window from the
// configuration; their own defaults are the file's.
TEST(StrangersPool, TheServicesDefaultsAreTheFilesDefaults) {
  const GatewayConfig defaults;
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
