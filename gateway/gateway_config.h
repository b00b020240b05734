// The gateway's configuration file, `gateway.conf`: an INI file with the
// groups [gateway] and [database], [tls] for IIOP over TLS and
// [statement_parts] for long statements. Lines are `key = value`; lines
// starting with `#` or `;` are comments. Relative paths are taken from the
// folder of the file. Unknown groups or keys are errors, so that a misspelt key
// is noticed instead of silently ignored.
#ifndef LM_GATEWAY_GATEWAY_CONFIG_H_
#define LM_GATEWAY_GATEWAY_CONFIG_H_

#include <cstdint>
#include <string>

#include "common/status.h"

namespace lm::gateway {

enum class Backend { kSqlite, kPostgresql };

// The upper bounds of max_value_bytes and max_row_bytes: a blob of the
// largest value in its hex form, and a row's text, stay far below the 4 GiB
// that the clients' row offsets (32 bits) can name.
inline constexpr int32_t kMostValueBytes = 268435456;  // 256 MiB
inline constexpr int32_t kMostRowBytes = 1073741824;   // 1 GiB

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
  // The largest value a statement may read (a blob counts its bytes, a text
  // its UTF-8 bytes), checked before the value is copied; on SQLite also
  // about the largest it may make (its length limit). At most
  // kMostValueBytes.
  int32_t max_value_bytes = 2097152;
  // The longest statement text, from [statement_parts] max_statement_bytes
  // (a statement joined from parts is refused beyond it before it gets here).
  int64_t max_statement_bytes = 8 * 1024 * 1024;
  // The largest row, the text of its values together (a blob as its hex
  // form) before it is made; a row longer than one trip travels in pieces.
  // At most kMostRowBytes.
  int32_t max_row_bytes = 8388608;
  // PostgreSQL: the rows of a query still being read that are held in the
  // gateway when another statement needs the connection.
  int32_t max_held_bytes = 16777216;
  // PostgreSQL: the statements each connection keeps prepared on the server
  // under a name of its own for their next run (SQLPrepare's, and a direct
  // statement run again), the least recently run going first; 0 keeps none.
  int32_t statement_cache_size = 64;
  // The temporary storage (sorts, transient tables, temporary tables and
  // their journals) one connection's statements may take together on disk:
  // on SQLite counted by the gateway's own VFS, on PostgreSQL the server's
  // temp_file_limit of the gateway's sessions.
  int64_t max_temp_bytes = 268435456;

  // Read-ahead: while a client reads one trip of a result, its ODBC service
  // reads the rows of the next (one trip ahead, never past the result).
  bool read_ahead = true;
  // A trip is read ahead only while fewer than this many other requests and
  // read-aheads of the gateway work on the database at that moment; past it
  // the processors are taken, and reading ahead would only add the hand-over
  // between two threads to each trip. 0: half the processors the gateway may
  // run on (a service that reads ahead keeps two threads busy).
  int32_t max_busy_for_read_ahead = 0;
};

// [tls]: with this group the gateway listens with IIOP over TLS only.
// certificate and private_key are PEM files (the certificate file may hold
// the chain after it); client_ca, when given, is the PEM file of the CA
// certificates a client's certificate must verify against, and a client
// without one is refused. plain_port, when given, opens a plain IIOP
// listener on that port too.
struct TlsConfig {
  bool enabled = false;     // the group is there
  std::string certificate;  // required with the group
  std::string private_key;  // required with the group; mode 0600 or stricter
  std::string client_ca;    // optional
  int32_t plain_port = -1;  // optional; -1: no plain listener
};

// [statement_parts]: statements longer than one request carries, sent in
// parts (docs/statement_parts.md). With enabled = no a part reaches the
// database as it is, and the database refuses it.
struct StatementPartsConfig {
  bool enabled = true;
  // One joined statement: by default room for the literals of a blob and a
  // text each as long as max_value_bytes's default (a blob is written as
  // two hex digits a byte) and the statement around them.
  int64_t max_statement_bytes = 8 * 1024 * 1024;
  int64_t max_pending_bytes = 12 * 1024 * 1024;  // begun, one ODBC service
  int64_t max_pending_bytes_total = 64 * 1024 * 1024;  // begun, all clients
  // Begun, all the ODBC services of one logged-in user together, so that
  // one user's unfinished statements cannot fill the pool of all clients.
  // When gateway.conf does not give it, a quarter of
  // max_pending_bytes_total: the pool then fills only with the shares of
  // four users.
  int64_t max_pending_bytes_per_user = 16 * 1024 * 1024;
};

struct GatewayConfig {
  std::string host = "127.0.0.1";  // the address to listen on
  int32_t port = -1;               // required; 0 picks a free port
  std::string object_key;          // required; the corbaloc object key
  std::string users_file;          // required; salted password hashes
  int32_t max_objects = 1000;      // server objects, sessions, ODBC services
  // --- the shared gateway: lifetime, quotas, logins (gateway/README.md) ---
  int32_t max_objects_per_connection = 100;  // made over one connection
  int32_t max_objects_per_peer = 300;        // objects made from one address
  int32_t object_idle_seconds = 1800;  // a logged-in client's objects unused
  int32_t login_idle_seconds = 120;    // objects no login has reached
  // Server objects no login has reached, all peers and from one address;
  // each is closed when no login reached it this long after it was made.
  int32_t max_unauthenticated_servers = 200;
  int32_t max_unauthenticated_servers_per_peer = 50;
  int32_t login_window_seconds = 15;
  int32_t unused_exit_seconds = 300;  // no object open this long: end; 0 never
  int32_t max_connections = 1000;     // open client connections
  int32_t max_connections_per_peer = 100;  // from one address
  int32_t idle_connection_seconds = 180;   // a connection without calls closes
  // A connection that has carried no logged-in client's call this long
  // after its accept is closed.
  int32_t login_connection_seconds = 10;
  // The share of max_connections that only the addresses of logged-in
  // clients may use.
  int32_t reserved_connections_percent = 20;
  // TCP keepalive on client connections: a peer cut off is noticed within
  // about idle + interval * count.
  int32_t keepalive_idle_seconds = 20;
  int32_t keepalive_interval_seconds = 5;
  int32_t keepalive_count = 4;
  // How often connections with a call in progress are checked for a
  // client that went away (and the ones without a login for their time).
  int32_t connection_check_ms = 250;
  int32_t login_delay_ms = 500;        // after the first failed login
  int32_t login_delay_max_ms = 30000;  // the delay doubles up to this
  int32_t max_password_checks = 4;     // password checks running at once
  int32_t stop_seconds = 5;  // calls still running this long after a stop end
  // The last client's shutdown ends the gateway; no: only a signal does (a
  // gateway run as a service, which the clients did not start).
  bool ends_at_last_shutdown = true;
  // --- end of the shared gateway's settings ---
  DatabaseConfig database;
  TlsConfig tls;
  StatementPartsConfig statement_parts;
};

// Reads path into *config. A failure says "FILE:LINE: reason" (or
// "FILE: reason") when the file cannot be read, a line cannot be parsed, a
// key is unknown or has a bad value, or a required key is missing.
Status LoadGatewayConfig(const std::string& path, GatewayConfig* config);

}  // namespace lm::gateway

#endif  // LM_GATEWAY_GATEWAY_CONFIG_H_
