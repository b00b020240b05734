// Reading gateway.conf.
#include "gateway/gateway_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <variant>

#include "common/ascii_text.h"
#include "common/ini_file.h"
#include "gateway/request_reader.h"

namespace lm::gateway {
namespace {

std::string Trim(std::string_view text) {
  return std::string(TrimWhiteSpace(text));
}

std::string Lower(std::string_view text) { return AsciiLowercase(text); }

// The folder part of path, by its last slash: "/etc/gw/gateway.conf" gives "/etc/gw",
// "/gateway.conf" gives "/", and a bare "gateway.conf" gives ".", the working folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Relative paths count from the configuration file's folder, not from where the gateway was
// started. An empty path stays empty, so that the checks at the end of LoadGatewayConfig still see
// it as missing.
std::string Resolve(const std::string& folder, const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  return folder + "/" + path;
}

// Takes the spellings in any case. Returns false for anything else and leaves *value as it was, so
// the caller must report the error.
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
  // The parameter is unsigned char because isalnum is undefined for negative values, which a plain
  // char can hold for bytes above 127.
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

// --- The settings -----------------------------------------------------------
//
// Each key of gateway.conf is one row of kSettings: its group and key, the
// parser that reads its value (with the bounds of a number) and the field of
// GatewayConfig it fills. The defaults are the fields' own, in
// gateway_config.h, so that a configuration made without a file has them
// too. A new setting is a field there and a row here.

// The field a setting fills: Field<&GatewayConfig::port>, or through a group
// of its own, Field<&GatewayConfig::database, &DatabaseConfig::path>.
template <auto... Path>
auto& Field(GatewayConfig& config) {
  return (config.*....*Path);
}

// std::monostate: a key that fills nothing.
using FieldOf =
    std::variant<std::monostate, int32_t& (*)(GatewayConfig&),
                 int64_t& (*)(GatewayConfig&), bool& (*)(GatewayConfig&),
                 std::string& (*)(GatewayConfig&),
                 Backend& (*)(GatewayConfig&)>;

struct Setting;

// Reads value into the setting's field of *config; a failure saying the
// whole line's complaint for a bad value. folder is the configuration
// file's, for relative paths.
using Parser = Status (*)(const Setting& setting, const std::string& value,
                          const std::string& folder, GatewayConfig* config);

struct Setting {
  const char* group;
  const char* key;
  Parser parse;
  int64_t low, high;  // a number's bounds, both included
  FieldOf field;
};

template <typename T>
T& FieldIn(const Setting& setting, GatewayConfig* config) {
  return std::get<T& (*)(GatewayConfig&)>(setting.field)(*config);
}

std::string Quoted(const Setting& setting) {
  return "'" + std::string(setting.key) + "'";
}

std::string NumberReason(const Setting& setting) {
  return Quoted(setting) + " must be a number from " +
         std::to_string(setting.low) + " to " + std::to_string(setting.high);
}

// A 32-bit number from low to high.
Status ParseNumber(const Setting& setting, const std::string& value,
                   const std::string&, GatewayConfig* config) {
  int32_t parsed;
  if (!ParseInt32(value, &parsed) || parsed < setting.low ||
      parsed > setting.high) {
    return Status::Failure(NumberReason(setting));
  }
  FieldIn<int32_t>(setting, config) = parsed;
  return Status();
}

// A count of bytes from low to high, beyond 32 bits.
Status ParseBytes(const Setting& setting, const std::string& value,
                  const std::string&, GatewayConfig* config) {
  if (!ParseByteCount(value, setting.low, setting.high,
                      &FieldIn<int64_t>(setting, config))) {
    return Status::Failure(NumberReason(setting));
  }
  return Status();
}

Status ParseYesNo(const Setting& setting, const std::string& value,
                  const std::string&, GatewayConfig* config) {
  if (!ParseBool(value, &FieldIn<bool>(setting, config))) {
    return Status::Failure(Quoted(setting) + " must be yes or no");
  }
  return Status();
}

// A text as it is, empty too.
Status ParseText(const Setting& setting, const std::string& value,
                 const std::string&, GatewayConfig* config) {
  FieldIn<std::string>(setting, config) = value;
  return Status();
}

Status ParseNonEmptyText(const Setting& setting, const std::string& value,
                         const std::string&, GatewayConfig* config) {
  if (value.empty()) {
    return Status::Failure(Quoted(setting) + " is empty");
  }
  FieldIn<std::string>(setting, config) = value;
  return Status();
}

// A path, taken from the configuration file's folder when relative.
Status ParsePath(const Setting& setting, const std::string& value,
                 const std::string& folder, GatewayConfig* config) {
  FieldIn<std::string>(setting, config) = Resolve(folder, value);
  return Status();
}

Status ParseNonEmptyPath(const Setting& setting, const std::string& value,
                         const std::string& folder, GatewayConfig* config) {
  if (value.empty()) {
    return Status::Failure(Quoted(setting) + " is empty");
  }
  FieldIn<std::string>(setting, config) = Resolve(folder, value);
  return Status();
}

Status ParseObjectKey(const Setting& setting, const std::string& value,
                      const std::string&, GatewayConfig* config) {
  if (!IsObjectKeyText(value)) {
    return Status::Failure(Quoted(setting) +
                           " must be letters, digits, '.', '_' or '-'");
  }
  FieldIn<std::string>(setting, config) = value;
  return Status();
}

Status ParseBackend(const Setting& setting, const std::string& value,
                    const std::string&, GatewayConfig* config) {
  const std::string name = Lower(value);
  Backend& backend = FieldIn<Backend>(setting, config);
  if (name == "sqlite") {
    backend = Backend::kSqlite;
  } else if (name == "postgresql") {
    backend = Backend::kPostgresql;
  } else {
    return Status::Failure(Quoted(setting) + " must be sqlite or postgresql");
  }
  return Status();
}

// SQLite's journal modes, or empty: leave the database's own.
Status ParseJournalMode(const Setting& setting, const std::string& value,
                        const std::string&, GatewayConfig* config) {
  const std::string mode = Lower(value);
  static const char* const kModes[] = {
      "", "delete", "truncate", "persist", "memory", "wal", "off"};
  if (std::find(std::begin(kModes), std::end(kModes), mode) ==
      std::end(kModes)) {
    return Status::Failure(
        Quoted(setting) +
        " must be one of delete, truncate, persist, memory, wal, off "
        "(or empty)");
  }
  FieldIn<std::string>(setting, config) = mode;
  return Status();
}

// A key read by another program (runserver.bat) from the same file.
Status ParseIgnored(const Setting&, const std::string&, const std::string&,
                    GatewayConfig*) {
  return Status();
}

// The range of [database] max_temp_bytes: 64 KiB to 1 TiB.
constexpr int64_t kLeastTempBytes = 65536;
constexpr int64_t kMostTempBytes = int64_t{1} << 40;
// The range of the byte counts of [statement_parts].
constexpr int64_t kLeastPartsBytes = 4096;
constexpr int64_t kMostPartsBytes = int64_t{1} << 32;

using G = GatewayConfig;
using D = DatabaseConfig;
using T = TlsConfig;
using P = StatementPartsConfig;

const Setting kSettings[] = {
    {"gateway", "host", ParseNonEmptyText, 0, 0, Field<&G::host>},
    {"gateway", "port", ParseNumber, 0, 65535, Field<&G::port>},
    {"gateway", "object_key", ParseObjectKey, 0, 0, Field<&G::object_key>},
    {"gateway", "users_file", ParsePath, 0, 0, Field<&G::users_file>},
    {"gateway", "max_objects", ParseNumber, 3, 1000000, Field<&G::max_objects>},
    // The shared gateway: lifetime, quotas, logins.
    {"gateway", "max_objects_per_connection", ParseNumber, 3, 1000000,
     Field<&G::max_objects_per_connection>},
    {"gateway", "max_objects_per_peer", ParseNumber, 3, 1000000,
     Field<&G::max_objects_per_peer>},
    {"gateway", "object_idle_seconds", ParseNumber, 1, 604800,
     Field<&G::object_idle_seconds>},
    {"gateway", "login_idle_seconds", ParseNumber, 1, 86400,
     Field<&G::login_idle_seconds>},
    {"gateway", "max_unauthenticated_servers", ParseNumber, 1, 1000000,
     Field<&G::max_unauthenticated_servers>},
    {"gateway", "max_unauthenticated_servers_per_peer", ParseNumber, 1, 1000000,
     Field<&G::max_unauthenticated_servers_per_peer>},
    {"gateway", "login_window_seconds", ParseNumber, 1, 86400,
     Field<&G::login_window_seconds>},
    {"gateway", "unused_exit_seconds", ParseNumber, 0, 604800,
     Field<&G::unused_exit_seconds>},
    {"gateway", "max_connections", ParseNumber, 1, 1000000,
     Field<&G::max_connections>},
    {"gateway", "max_connections_per_peer", ParseNumber, 1, 1000000,
     Field<&G::max_connections_per_peer>},
    {"gateway", "idle_connection_seconds", ParseNumber, 1, 86400,
     Field<&G::idle_connection_seconds>},
    {"gateway", "login_connection_seconds", ParseNumber, 1, 3600,
     Field<&G::login_connection_seconds>},
    {"gateway", "reserved_connections_percent", ParseNumber, 0, 90,
     Field<&G::reserved_connections_percent>},
    {"gateway", "keepalive_idle_seconds", ParseNumber, 1, 7200,
     Field<&G::keepalive_idle_seconds>},
    {"gateway", "keepalive_interval_seconds", ParseNumber, 1, 600,
     Field<&G::keepalive_interval_seconds>},
    {"gateway", "keepalive_count", ParseNumber, 1, 100,
     Field<&G::keepalive_count>},
    {"gateway", "connection_check_ms", ParseNumber, 20, 5000,
     Field<&G::connection_check_ms>},
    {"gateway", "login_delay_ms", ParseNumber, 0, 60000,
     Field<&G::login_delay_ms>},
    {"gateway", "login_delay_max_ms", ParseNumber, 0, 600000,
     Field<&G::login_delay_max_ms>},
    {"gateway", "max_password_checks", ParseNumber, 1, 256,
     Field<&G::max_password_checks>},
    {"gateway", "stop_seconds", ParseNumber, 1, 3600, Field<&G::stop_seconds>},
    {"gateway", "ends_at_last_shutdown", ParseYesNo, 0, 0,
     Field<&G::ends_at_last_shutdown>},
    // Read by runserver.bat only.
    {"gateway", "gateway_binary", ParseIgnored, 0, 0, {}},

    {"database", "backend", ParseBackend, 0, 0,
     Field<&G::database, &D::backend>},
    {"database", "path", ParsePath, 0, 0, Field<&G::database, &D::path>},
    {"database", "create", ParseYesNo, 0, 0, Field<&G::database, &D::create>},
    {"database", "busy_timeout_ms", ParseNumber, 0, 3600000,
     Field<&G::database, &D::busy_timeout_ms>},
    {"database", "journal_mode", ParseJournalMode, 0, 0,
     Field<&G::database, &D::journal_mode>},
    {"database", "connection", ParseText, 0, 0,
     Field<&G::database, &D::connection>},
    // Limits on what one client's statement may take.
    {"database", "statement_timeout_ms", ParseNumber, 1, 86400000,
     Field<&G::database, &D::statement_timeout_ms>},
    {"database", "max_value_bytes", ParseNumber, 1000, kMostValueBytes,
     Field<&G::database, &D::max_value_bytes>},
    {"database", "max_row_bytes", ParseNumber, 100, kMostRowBytes,
     Field<&G::database, &D::max_row_bytes>},
    {"database", "max_held_bytes", ParseNumber, 0, 1000000000,
     Field<&G::database, &D::max_held_bytes>},
    {"database", "statement_cache_size", ParseNumber, 0, 10000,
     Field<&G::database, &D::statement_cache_size>},
    {"database", "max_temp_bytes", ParseBytes, kLeastTempBytes, kMostTempBytes,
     Field<&G::database, &D::max_temp_bytes>},
    {"database", "read_ahead", ParseYesNo, 0, 0,
     Field<&G::database, &D::read_ahead>},
    {"database", "max_busy_for_read_ahead", ParseNumber, 0, 4096,
     Field<&G::database, &D::max_busy_for_read_ahead>},

    {"tls", "certificate", ParseNonEmptyPath, 0, 0,
     Field<&G::tls, &T::certificate>},
    {"tls", "private_key", ParseNonEmptyPath, 0, 0,
     Field<&G::tls, &T::private_key>},
    {"tls", "client_ca", ParseNonEmptyPath, 0, 0,
     Field<&G::tls, &T::client_ca>},
    {"tls", "plain_port", ParseNumber, 1, 65535,
     Field<&G::tls, &T::plain_port>},

    {"statement_parts", "enabled", ParseYesNo, 0, 0,
     Field<&G::statement_parts, &P::enabled>},
    {"statement_parts", "max_statement_bytes", ParseBytes, kLeastPartsBytes,
     kMostPartsBytes, Field<&G::statement_parts, &P::max_statement_bytes>},
    {"statement_parts", "max_pending_bytes", ParseBytes, kLeastPartsBytes,
     kMostPartsBytes, Field<&G::statement_parts, &P::max_pending_bytes>},
    {"statement_parts", "max_pending_bytes_total", ParseBytes, kLeastPartsBytes,
     kMostPartsBytes, Field<&G::statement_parts, &P::max_pending_bytes_total>},
    {"statement_parts", "max_pending_bytes_per_user", ParseBytes,
     kLeastPartsBytes, kMostPartsBytes,
     Field<&G::statement_parts, &P::max_pending_bytes_per_user>},
};

bool IsGroup(const std::string& group) {
  return std::any_of(std::begin(kSettings), std::end(kSettings),
                     [&](const Setting& s) { return group == s.group; });
}

const Setting* FindSetting(const std::string& group, const std::string& key) {
  for (const Setting& setting : kSettings) {
    if (group == setting.group && key == setting.key) return &setting;
  }
  return nullptr;
}

// The checks of the whole file once it is read.
Status CheckRequired(const GatewayConfig& config) {
  if (config.port < 0) return Status::Failure("[gateway] needs 'port'");
  if (config.object_key.empty())
    return Status::Failure("[gateway] needs 'object_key'");
  if (config.users_file.empty())
    return Status::Failure("[gateway] needs 'users_file'");
  if (config.tls.enabled) {
    if (config.tls.certificate.empty())
      return Status::Failure("[tls] needs 'certificate'");
    if (config.tls.private_key.empty())
      return Status::Failure("[tls] needs 'private_key'");
    if (config.tls.plain_port == config.port && config.port != 0)
      return Status::Failure(
          "[tls] 'plain_port' must differ from [gateway] 'port'");
  }
  if (config.database.backend == Backend::kSqlite &&
      config.database.path.empty()) {
    return Status::Failure("[database] needs 'path' for the sqlite backend");
  }
  if (config.database.backend == Backend::kPostgresql &&
      config.database.connection.empty()) {
    return Status::Failure(
        "[database] needs 'connection' for the postgresql backend");
  }
  return Status();
}

}  // namespace

Status LoadGatewayConfig(const std::string& path, GatewayConfig* config) {
  std::ifstream in(path);
  if (!in) return Status::Failure(path + ": cannot be read");
  *config = GatewayConfig{};
  const std::string folder = FolderOf(path);
  const std::string content{std::istreambuf_iterator<char>(in),
                            std::istreambuf_iterator<char>()};
  std::string group;
  int number = 0;
  bool per_user_given = false;  // else a quarter of the total, at the end
  const auto fail = [&](const std::string& reason) {
    return Status::Failure(path + ":" + std::to_string(number) + ": " + reason);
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
      if (!IsGroup(group)) return fail("unknown group [" + group + "]");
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
    const Setting* setting = FindSetting(group, key);
    if (setting == nullptr) {
      return fail("unknown key '" + key + "' in [" + group + "]");
    }
    if (const Status parsed = setting->parse(*setting, value, folder, config);
        !parsed.ok()) {
      return fail(parsed.message());
    }
    per_user_given = per_user_given || (group == "statement_parts" &&
                                        key == "max_pending_bytes_per_user");
  }
  config->database.max_statement_bytes =
      config->statement_parts.max_statement_bytes;
  if (!per_user_given) {
    config->statement_parts.max_pending_bytes_per_user =
        config->statement_parts.max_pending_bytes_total / 4;
  }
  return CheckRequired(*config).Prefixed(path + ": ");
}

}  // namespace lm::gateway
