// The configured engine.
#include "gateway/database.h"

#include "gateway/sqlite_database.h"

namespace lm::gateway {

std::unique_ptr<Database> MakeDatabase(const DatabaseConfig& config,
                                       std::string* error) {
  switch (config.backend) {
    case Backend::kSqlite:
      return MakeSqliteDatabase(config);
    case Backend::kPostgresql:
      *error = "this gateway was built without PostgreSQL";
      return nullptr;
  }
  *error = "unknown database backend";
  return nullptr;
}

}  // namespace lm::gateway
