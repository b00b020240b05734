// The configured engine, and the refusals that are the gateway's own.
#include "gateway/database.h"

#include "gateway/sql_states.h"
#include "gateway/sqlite_database.h"
#ifdef LM_GATEWAY_WITH_POSTGRESQL
#include "gateway/postgres_database.h"
#endif

namespace lm::gateway {

StepResult Statement::NextRowText(std::string* line, DatabaseError* error) {
  rowtext::ValueRow row;
  const StepResult step = NextRow(&row, error);
  if (step == StepResult::kRow) rowtext::AppendRow(row, line);
  return step;
}

StepResult Statement::NextRowTextBase64Over(size_t /*limit*/, std::string* line,
                                            bool* base64,
                                            DatabaseError* error) {
  *base64 = false;
  return NextRowText(line, error);
}

namespace {

std::unique_ptr<Database> MakeEngine(const DatabaseConfig& config,
                                     std::string* error) {
  switch (config.backend) {
    case Backend::kSqlite:
      return MakeSqliteDatabase(config);
    case Backend::kPostgresql:
#ifdef LM_GATEWAY_WITH_POSTGRESQL
      return MakePostgresDatabase(config, error);
#else
      *error = "this gateway was built without PostgreSQL (libpq)";
      return nullptr;
#endif
  }
  *error = "unknown database backend";
  return nullptr;
}

}  // namespace

DatabaseError Refusal(std::string_view message, std::string_view state) {
  return DatabaseError{kRefusalCode, WithSqlState(state, message)};
}

DatabaseError TooLarge(const char* what, int64_t size, int32_t limit,
                       const char* key) {
  return Refusal(std::string(what) + " of " + std::to_string(size) +
                     " bytes is larger than the " + std::to_string(limit) +
                     " bytes the gateway hands out (" + key + ")",
                 kStateTooLarge);
}

std::string TempStorageRefusal(int64_t max_bytes) {
  return "the statement was stopped: it needed more than the " +
         std::to_string(max_bytes) +
         " bytes of temporary storage the gateway allows (max_temp_bytes)";
}

std::unique_ptr<Database> MakeDatabase(const DatabaseConfig& config,
                                       std::string* error) {
  std::unique_ptr<Database> database = MakeEngine(config, error);
  if (database) database->set_read_ahead(config.read_ahead);
  return database;
}

}  // namespace lm::gateway
