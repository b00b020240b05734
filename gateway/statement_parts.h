// Statements in parts (docs/statement_parts.md): a statement longer than
// one request carries comes as parts under its statement handle, each
// beginning with a header line "@@DOZOD-PART N/COUNT CHARACTERS TOTAL"; the
// parts are kept here until the last one, which gives the whole statement.
//
// One StatementParts belongs to one ODBC service (one client) and keeps the
// statements its handles have begun, each apart from every other. Not
// thread-safe: the service calls it under its own lock. The bytes kept are
// also counted process-wide, under a lock of their own: those of every
// service of the same logged-in user together, against
// max_pending_bytes_per_user (so that more services give a user no more),
// and those of all services, against max_pending_bytes_total.
#ifndef LM_GATEWAY_STATEMENT_PARTS_H_
#define LM_GATEWAY_STATEMENT_PARTS_H_

#include <cstdint>
#include <map>
#include <string>

#include "gateway/gateway_config.h"

namespace lm::gateway {

// What a statement request's text turned out to be.
enum class PartOutcome {
  kWhole,    // not a part: the text is the statement (what the handle had
             // begun is dropped)
  kKept,     // a part before the last, kept: *reply is the answer
  kJoined,   // the last part: *statement is the whole statement
  kRefused,  // a part that cannot be taken: *reply is the error; nothing is
             // kept for the handle
};

class StatementParts {
 public:
  StatementParts() = default;
  ~StatementParts();
  StatementParts(const StatementParts&) = delete;
  StatementParts& operator=(const StatementParts&) = delete;

  // The settings every StatementParts uses from now on (the gateway sets
  // them once, at start, from gateway.conf).
  static void Configure(const StatementPartsConfig& config);

  // Whose statements these are from now on: the user whose login the
  // service's SQLConnect proved (only a connected service takes statements).
  // Drops everything begun.
  void SetUser(const std::string& user);

  // Takes the text of a SQLPrepare or SQLExecute request under handle.
  PartOutcome Take(int32_t handle, const std::string& text,
                   std::string* statement, std::string* reply);

  // Drops everything begun (the service closes).
  void Clear();

 private:
  struct Begun {
    int64_t count = 0;       // parts in all
    int64_t received = 0;    // parts so far
    int64_t total = 0;       // characters of the whole statement
    int64_t characters = 0;  // characters so far
    std::string text;        // the pieces so far
    int64_t charged = 0;     // counted against the limits: the pieces and
                             // the cost of the entry itself
  };
  void Drop(int32_t handle);
  std::map<int32_t, Begun> begun_;  // by statement handle
  int64_t bytes_ = 0;               // charged for begun_
  std::string user_;                // whose share bytes_ is counted in
};

}  // namespace lm::gateway

#endif  // LM_GATEWAY_STATEMENT_PARTS_H_
