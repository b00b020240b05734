// A relay between the gateway and the PostgreSQL test cluster that counts
// round trips: it listens on a Unix socket of its own (a folder that a libpq
// host= names) and passes every byte on to the cluster's socket and back. A
// round trip is a client's sending after the server last answered on that
// connection: the client waited for the answer before it could go on.
#ifndef LM_TESTS_GATEWAY_PG_TRIP_COUNTER_H_
#define LM_TESTS_GATEWAY_PG_TRIP_COUNTER_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/support/test_env.h"

namespace lm::gateway::test {

class PgTripCounter {
 public:
  // Relays to the server socket in folder upstream (its port 5432).
  explicit PgTripCounter(const std::string& upstream);
  ~PgTripCounter();
  PgTripCounter(const PgTripCounter&) = delete;
  PgTripCounter& operator=(const PgTripCounter&) = delete;

  // The folder to name as host= (port 5432).
  const std::string& folder() const { return dir_.path(); }
  // Round trips so far, all connections together.
  int64_t trips() const { return trips_.load(); }
  // Connections the clients opened so far.
  int64_t connections() const { return connections_.load(); }

 private:
  void Run();
  lm::test::TempDir dir_;
  std::string upstream_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<int64_t> trips_{0};
  std::atomic<int64_t> connections_{0};
  std::thread thread_;
};

// The [database] lines of backend's site with its connection going through
// counter.
std::string ThroughCounter(const std::string& database_section,
                           const PgTripCounter& counter);
// The folder of the cluster's socket (the host= of database_section).
std::string ClusterSocketFolder(const std::string& database_section);

}  // namespace lm::gateway::test

#endif  // LM_TESTS_GATEWAY_PG_TRIP_COUNTER_H_
