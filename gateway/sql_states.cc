// SQLSTATEs of SQLite's result codes and of the gateway's refusals.
#include "gateway/sql_states.h"

#include <sqlite3.h>

namespace lm::gateway {
namespace {

bool IsStateChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool HasSqlState(std::string_view text) {
  if (text.size() < 6 || text[5] != ' ') return false;
  for (int i = 0; i < 5; ++i) {
    if (!IsStateChar(text[i])) return false;
  }
  return true;
}

std::string WithSqlState(std::string_view state, std::string_view message) {
  std::string text(state);
  text += ' ';
  text += message;
  return text;
}

std::string EnsureSqlState(std::string_view text) {
  return HasSqlState(text) ? std::string(text)
                           : WithSqlState(kStateGeneral, text);
}

const char* SqliteSqlState(int extended_code) {
  // The extended codes that tell a kind apart first, then the primary ones.
  switch (extended_code) {
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_ROWID:
      return "23505";  // unique violation
    case SQLITE_CONSTRAINT_NOTNULL:
      return "23502";  // not null violation
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      return "23503";  // foreign key violation
    case SQLITE_CONSTRAINT_CHECK:
      return "23514";  // check violation
    case SQLITE_CONSTRAINT_DATATYPE:
      return "22018";  // a STRICT column's type: a value of another type
    default:
      break;
  }
  switch (extended_code & 0xff) {
    case SQLITE_ERROR:
      // SQLite gives syntax errors, unknown tables and columns and most
      // other refusals of the SQL text this one code.
      return "42000";
    case SQLITE_CONSTRAINT:
      return "23000";  // a trigger's RAISE, and the kinds not told apart
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return "42501";  // insufficient privilege (the authorizer's refusal)
    case SQLITE_ABORT:
      return "40000";  // the transaction was rolled back
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      // Another connection holds the lock beyond busy_timeout_ms, or a WAL
      // snapshot went stale: roll back and run the transaction again.
      return "40001";
    case SQLITE_NOMEM:
      return "53200";  // out of memory
    case SQLITE_READONLY:
      return "25006";  // read-only transaction
    case SQLITE_INTERRUPT:
      return kStateStopped;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
      return "58030";  // I/O error
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return "XX001";  // data corrupted
    case SQLITE_FULL:
      return "53100";  // disk full
    case SQLITE_TOOBIG:
      return kStateTooLarge;
    case SQLITE_MISMATCH:
      return "22018";  // a value that is no integer for an INTEGER PRIMARY KEY
    case SQLITE_RANGE:
      return "07009";  // invalid descriptor index
    default:
      return kStateGeneral;
  }
}

}  // namespace lm::gateway
