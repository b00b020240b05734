// The gateway's configuration file, `gateway.conf`: an INI file with the
// groups [gateway] and [database]. Lines are `key = value`; lines starting
// with `#` or `;` are comments. Relative paths are taken from the folder of
// the file. Unknown groups or keys are errors, so that a misspelt key is
// noticed instead of silently ignored.
#ifndef LM_GATEWAY_GATEWAY_CONFIG_H_
#define LM_GATEWAY_GATEWAY_CONFIG_H_

#include <cstdint>
#include <string>

namespace lm::gateway {

enum class Backend { kSqlite, kPostgresql };

struct DatabaseConfig {
  Backend backend = Backend::kSqlite;
  // SQLite
  std::string path;                  // the database file
  bool create = false;               // create the file when it is missing
  int32_t busy_timeout_ms = 5000;    // wait for another writer's lock
  std::string journal_mode = "wal";  // set at every open; empty: leave it
  // PostgreSQL
  std::string connection;  // a libpq connection string, e.g. "service=dozod"

  // Limits on what one client's statement may take, both engines.
  // How long one statement may run for one request (its SQLExecute, or one
  // fetch trip); on PostgreSQL the server's statement_timeout, which counts
  // from the run's start to its last row.
  int32_t statement_timeout_ms = 300000;
  // The largest value a statement may make or read (SQLite's length limit,
  // checked on PostgreSQL before the value is copied).
  int32_t max_value_bytes = 1000000;
  // The largest row, its values together before their text is made; a
  // row's text must fit in one trip of 25000 bytes.
  int32_t max_row_bytes = 25000;
  // PostgreSQL: the rows of a query still being read that are held in the
  // gateway when another statement needs the connection.
  int32_t max_held_bytes = 16777216;
};

struct GatewayConfig {
  std::string host = "127.0.0.1";  // the address to listen on
  int32_t port = -1;               // required; 0 picks a free port
  std::string object_key;          // required; the corbaloc object key
  std::string users_file;          // required; salted password hashes
  int32_t max_objects = 1000;      // server objects, sessions, ODBC services
  DatabaseConfig database;
};

// Reads path into *config. Returns false with "FILE:LINE: reason" (or
// "FILE: reason") in *error when the file cannot be read, a line cannot be
// parsed, a key is unknown or has a bad value, or a required key is missing.
bool LoadGatewayConfig(const std::string& path, GatewayConfig* config,
                       std::string* error);

}  // namespace lm::gateway

#endif  // LM_GATEWAY_GATEWAY_CONFIG_H_
