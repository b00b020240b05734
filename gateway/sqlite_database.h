// The SQLite engine behind the Database interface: every Connection is a
// connection of its own to the configured database file, with a busy
// timeout, extended result codes, the defensive flags on, extensions off,
// and ATTACH of named files refused (VACUUM INTO included), so that no
// client can reach another file through SQL.
#ifndef LM_GATEWAY_SQLITE_DATABASE_H_
#define LM_GATEWAY_SQLITE_DATABASE_H_

#include <memory>

#include "gateway/database.h"

namespace lm::gateway {

std::unique_ptr<Database> MakeSqliteDatabase(const DatabaseConfig& config);

}  // namespace lm::gateway

#endif  // LM_GATEWAY_SQLITE_DATABASE_H_
