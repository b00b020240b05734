// Reading gateway.conf.
#include "gateway/gateway_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/ascii_text.h"
#include "common/ini_file.h"
#include "gateway/request_reader.h"

namespace lm::gateway {
namespace {

std::string Trim(std::string_view text) {
  return std::string(TrimWhiteSpace(text));
}

std::string Lower(std::string_view text) { return AsciiLowercase(text); }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string Resolve(const std::string& folder, const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  return folder + "/" + path;
}

bool ParseBool(const std::string& text, bool* value) {
  const std::string lower = Lower(text);
  if (lower == "yes" || lower == "true" || lower == "1" || lower == "on") {
    *value = true;
    return true;
  }
  if (lower == "no" || lower == "false" || lower == "0" || lower == "off") {
    *value = false;
    return true;
  }
  return false;
}

bool IsObjectKeyText(const std::string& key) {
  if (key.empty()) return false;
  return std::all_of(key.begin(), key.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '_' || c == '-';
  });
}

// A count of bytes from low to high into *out; false, and *out untouched,
// for anything else.
bool ParseByteCount(const std::string& value, int64_t low, int64_t high,
                    int64_t* out) {
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || errno != 0 || parsed < low ||
      parsed > high) {
    return false;
  }
  *out = parsed;
  return true;
}

// The range of [database] max_temp_bytes: 64 KiB to 1 TiB.
constexpr int64_t kLeastTempBytes = 65536;
constexpr int64_t kMostTempBytes = int64_t{1} << 40;

// One key of [tls] into *tls; false with *reason for an unknown key or a bad
// value.
bool ReadTlsKey(const std::string& folder, const std::string& key,
                const std::string& value, TlsConfig* tls, std::string* reason) {
  if (key == "certificate" || key == "private_key" || key == "client_ca") {
    if (value.empty()) {
      *reason = "'" + key + "' is empty";
      return false;
    }
    std::string& field = key == "certificate"   ? tls->certificate
                         : key == "private_key" ? tls->private_key
                                                : tls->client_ca;
    field = Resolve(folder, value);
    return true;
  }
  if (key == "plain_port") {
    int32_t port;
    if (!ParseInt32(value, &port) || port < 1 || port > 65535) {
      *reason = "'plain_port' must be a number from 1 to 65535";
      return false;
    }
    tls->plain_port = port;
    return true;
  }
  *reason = "unknown key '" + key + "' in [tls]";
  return false;
}

// One key of [statement_parts] into *parts; false with *reason for an
// unknown key or a bad value.
bool ReadStatementPartsKey(const std::string& key, const std::string& value,
                           StatementPartsConfig* parts, std::string* reason) {
  if (key == "enabled") {
    if (ParseBool(value, &parts->enabled)) return true;
    *reason = "'enabled' must be yes or no";
    return false;
  }
  int64_t* field =
      key == "max_statement_bytes"          ? &parts->max_statement_bytes
      : key == "max_pending_bytes"          ? &parts->max_pending_bytes
      : key == "max_pending_bytes_total"    ? &parts->max_pending_bytes_total
      : key == "max_pending_bytes_per_user" ? &parts->max_pending_bytes_per_user
                                            : nullptr;
  if (field == nullptr) {
    *reason = "unknown key '" + key + "' in [statement_parts]";
    return false;
  }
  constexpr int64_t kLow = 4096, kHigh = int64_t{1} << 32;
  if (!ParseByteCount(value, kLow, kHigh, field)) {
    *reason = "'" + key + "' must be a number from " + std::to_string(kLow) +
              " to " + std::to_string(kHigh);
    return false;
  }
  return true;
}

}  // namespace

bool LoadGatewayConfig(const std::string& path, GatewayConfig* config,
                       std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  *config = GatewayConfig{};
  const std::string folder = FolderOf(path);
  const std::string content{std::istreambuf_iterator<char>(in),
                            std::istreambuf_iterator<char>()};
  std::string group;
  int number = 0;
  bool per_user_given = false;  // else a quarter of the total, at the end
  const auto fail = [&](const std::string& reason) {
    *error = path + ":" + std::to_string(number) + ": " + reason;
    return false;
  };
  for (std::string_view raw : SplitIniLines(content)) {
    ++number;
    const IniLine line = ClassifyIniLine(raw, IniBlanks::kAllWhiteSpace);
    if (line.kind == IniLineKind::kBlank ||
        line.kind == IniLineKind::kComment) {
      continue;
    }
    if (line.kind == IniLineKind::kGroup) {
      group = Lower(line.name);
      if (group != "gateway" && group != "database" && group != "tls" &&
          group != "statement_parts") {
        return fail("unknown group [" + group + "]");
      }
      if (group == "tls") config->tls.enabled = true;
      continue;
    }
    if (line.kind == IniLineKind::kOther) {
      return fail(TrimWhiteSpace(raw).front() == '['
                      ? "a group line must end with ]"
                      : "expected key = value");
    }
    const std::string key = Lower(line.name);
    const std::string value = Trim(line.value);
    if (group.empty()) return fail("key '" + key + "' before any group");
    const auto number_value = [&](int32_t low, int32_t high, int32_t* out) {
      int32_t parsed;
      if (!ParseInt32(value, &parsed) || parsed < low || parsed > high) {
        return fail("'" + key + "' must be a number from " +
                    std::to_string(low) + " to " + std::to_string(high));
      }
      *out = parsed;
      return true;
    };
    if (group == "statement_parts") {
      std::string reason;
      if (!ReadStatementPartsKey(key, value, &config->statement_parts,
                                 &reason)) {
        return fail(reason);
      }
      per_user_given = per_user_given || key == "max_pending_bytes_per_user";
    } else if (group == "tls") {
      std::string reason;
      if (!ReadTlsKey(folder, key, value, &config->tls, &reason))
        return fail(reason);
    } else if (group == "gateway") {
      if (key == "host") {
        if (value.empty()) return fail("'host' is empty");
        config->host = value;
      } else if (key == "port") {
        if (!number_value(0, 65535, &config->port)) return false;
      } else if (key == "object_key") {
        if (!IsObjectKeyText(value)) {
          return fail("'object_key' must be letters, digits, '.', '_' or '-'");
        }
        config->object_key = value;
      } else if (key == "users_file") {
        config->users_file = Resolve(folder, value);
      } else if (key == "max_objects") {
        if (!number_value(3, 1000000, &config->max_objects)) return false;
        // --- the shared gateway: lifetime, quotas, logins ---
      } else if (key == "max_objects_per_connection") {
        if (!number_value(3, 1000000, &config->max_objects_per_connection))
          return false;
      } else if (key == "max_objects_per_peer") {
        if (!number_value(3, 1000000, &config->max_objects_per_peer))
          return false;
      } else if (key == "object_idle_seconds") {
        if (!number_value(1, 604800, &config->object_idle_seconds))
          return false;
      } else if (key == "login_idle_seconds") {
        if (!number_value(1, 86400, &config->login_idle_seconds)) return false;
      } else if (key == "max_unauthenticated_servers") {
        if (!number_value(1, 1000000, &config->max_unauthenticated_servers))
          return false;
      } else if (key == "max_unauthenticated_servers_per_peer") {
        if (!number_value(1, 1000000,
                          &config->max_unauthenticated_servers_per_peer))
          return false;
      } else if (key == "login_window_seconds") {
        if (!number_value(1, 86400, &config->login_window_seconds))
          return false;
      } else if (key == "unused_exit_seconds") {
        if (!number_value(0, 604800, &config->unused_exit_seconds))
          return false;
      } else if (key == "max_connections") {
        if (!number_value(1, 1000000, &config->max_connections)) return false;
      } else if (key == "max_connections_per_peer") {
        if (!number_value(1, 1000000, &config->max_connections_per_peer))
          return false;
      } else if (key == "idle_connection_seconds") {
        if (!number_value(1, 86400, &config->idle_connection_seconds))
          return false;
      } else if (key == "login_connection_seconds") {
        if (!number_value(1, 3600, &config->login_connection_seconds))
          return false;
      } else if (key == "reserved_connections_percent") {
        if (!number_value(0, 90, &config->reserved_connections_percent))
          return false;
      } else if (key == "keepalive_idle_seconds") {
        if (!number_value(1, 7200, &config->keepalive_idle_seconds))
          return false;
      } else if (key == "keepalive_interval_seconds") {
        if (!number_value(1, 600, &config->keepalive_interval_seconds))
          return false;
      } else if (key == "keepalive_count") {
        if (!number_value(1, 100, &config->keepalive_count)) return false;
      } else if (key == "connection_check_ms") {
        if (!number_value(20, 5000, &config->connection_check_ms)) return false;
      } else if (key == "login_delay_ms") {
        if (!number_value(0, 60000, &config->login_delay_ms)) return false;
      } else if (key == "login_delay_max_ms") {
        if (!number_value(0, 600000, &config->login_delay_max_ms)) return false;
      } else if (key == "max_password_checks") {
        if (!number_value(1, 256, &config->max_password_checks)) return false;
      } else if (key == "stop_seconds") {
        if (!number_value(1, 3600, &config->stop_seconds)) return false;
      } else if (key == "ends_at_last_shutdown") {
        if (!ParseBool(value, &config->ends_at_last_shutdown))
          return fail("'ends_at_last_shutdown' must be yes or no");
        // --- end of the shared gateway's settings ---
      } else if (key == "gateway_binary") {
        // Read by runserver.bat only.
      } else {
        return fail("unknown key '" + key + "' in [gateway]");
      }
    } else {
      DatabaseConfig& db = config->database;
      if (key == "backend") {
        const std::string name = Lower(value);
        if (name == "sqlite") {
          db.backend = Backend::kSqlite;
        } else if (name == "postgresql") {
          db.backend = Backend::kPostgresql;
        } else {
          return fail("'backend' must be sqlite or postgresql");
        }
      } else if (key == "path") {
        db.path = Resolve(folder, value);
      } else if (key == "create") {
        if (!ParseBool(value, &db.create))
          return fail("'create' must be yes or no");
      } else if (key == "busy_timeout_ms") {
        if (!number_value(0, 3600000, &db.busy_timeout_ms)) return false;
      } else if (key == "journal_mode") {
        const std::string mode = Lower(value);
        static const char* const kModes[] = {
            "", "delete", "truncate", "persist", "memory", "wal", "off"};
        if (std::find(std::begin(kModes), std::end(kModes), mode) ==
            std::end(kModes)) {
          return fail(
              "'journal_mode' must be one of delete, truncate, persist, "
              "memory, wal, off (or empty)");
        }
        db.journal_mode = mode;
      } else if (key == "connection") {
        db.connection = value;
      } else if (key == "statement_timeout_ms") {
        // Limits on what one client's statement may take.
        if (!number_value(1, 86400000, &db.statement_timeout_ms)) return false;
      } else if (key == "max_value_bytes") {
        if (!number_value(1000, 1000000000, &db.max_value_bytes)) return false;
      } else if (key == "max_row_bytes") {
        if (!number_value(100, 25000, &db.max_row_bytes)) return false;
      } else if (key == "max_held_bytes") {
        if (!number_value(0, 1000000000, &db.max_held_bytes)) return false;
      } else if (key == "statement_cache_size") {
        if (!number_value(0, 10000, &db.statement_cache_size)) return false;
      } else if (key == "max_temp_bytes") {
        if (!ParseByteCount(value, kLeastTempBytes, kMostTempBytes,
                            &db.max_temp_bytes)) {
          return fail("'max_temp_bytes' must be a number from " +
                      std::to_string(kLeastTempBytes) + " to " +
                      std::to_string(kMostTempBytes));
        }
      } else if (key == "read_ahead") {
        if (!ParseBool(value, &db.read_ahead))
          return fail("'read_ahead' must be yes or no");
      } else {
        return fail("unknown key '" + key + "' in [database]");
      }
    }
  }
  number = 0;
  const auto missing = [&](const std::string& what) {
    *error = path + ": " + what;
    return false;
  };
  if (config->port < 0) return missing("[gateway] needs 'port'");
  if (config->object_key.empty())
    return missing("[gateway] needs 'object_key'");
  if (config->users_file.empty())
    return missing("[gateway] needs 'users_file'");
  if (config->tls.enabled) {
    if (config->tls.certificate.empty())
      return missing("[tls] needs 'certificate'");
    if (config->tls.private_key.empty())
      return missing("[tls] needs 'private_key'");
    if (config->tls.plain_port == config->port && config->port != 0)
      return missing("[tls] 'plain_port' must differ from [gateway] 'port'");
  }
  config->database.max_statement_bytes =
      config->statement_parts.max_statement_bytes;
  if (!per_user_given) {
    config->statement_parts.max_pending_bytes_per_user =
        config->statement_parts.max_pending_bytes_total / 4;
  }
  if (config->database.backend == Backend::kSqlite &&
      config->database.path.empty()) {
    return missing("[database] needs 'path' for the sqlite backend");
  }
  if (config->database.backend == Backend::kPostgresql &&
      config->database.connection.empty()) {
    return missing("[database] needs 'connection' for the postgresql backend");
  }
  return true;
}

}  // namespace lm::gateway
