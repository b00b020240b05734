// The configured engine, and the refusals that are the gateway's own.
#include "gateway/database.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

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

Status MakeEngine(const DatabaseConfig& config,
                  std::unique_ptr<Database>* database) {
  switch (config.backend) {
    case Backend::kSqlite:
      *database = MakeSqliteDatabase(config);
      return Status();
    case Backend::kPostgresql:
#ifdef LM_GATEWAY_WITH_POSTGRESQL
      return MakePostgresDatabase(config, database);
#else
      return Status::Failure(
          "this gateway was built without PostgreSQL (libpq)");
#endif
  }
  return Status::Failure("unknown database backend");
}

// The processors this process may run on.
int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return CPU_COUNT(&set);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace

int MaxBusyForReadAhead(const DatabaseConfig& config) {
  // A service that reads ahead keeps two threads busy at once, its request
  // sending one trip while its read-ahead builds the next: half the
  // processors so busy take them all.
  return config.max_busy_for_read_ahead > 0
             ? config.max_busy_for_read_ahead
             : std::max(1, UsableProcessors() / 2);
}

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

Status MakeDatabase(const DatabaseConfig& config,
                    std::unique_ptr<Database>* database) {
  database->reset();
  const Status made = MakeEngine(config, database);
  if (made.ok()) {
    (*database)->set_read_ahead(config.read_ahead);
    (*database)->set_max_busy_for_read_ahead(MaxBusyForReadAhead(config));
  }
  return made;
}

}  // namespace lm::gateway
