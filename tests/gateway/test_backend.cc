// The engines of the gateway tests.
#include "tests/gateway/test_backend.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

#ifdef LM_TEST_BACKEND_POSTGRESQL
#include <libpq-fe.h>
#endif

namespace lm::gateway::test {

#ifdef LM_TEST_BACKEND_POSTGRESQL
namespace {

// The connection options of the test cluster, which the fixture that
// started it wrote into a file (see pg_cluster.sh).
std::string ClusterOptions() {
  std::ifstream in(LM_TEST_PG_CLUSTER_FILE);
  std::string options;
  // Only the first line counts; a missing file, an empty file and an empty first line all end in
  // the exception.
  if (!std::getline(in, options) || options.empty()) {
    throw std::runtime_error("the PostgreSQL test cluster is not running (no " +
                             std::string(LM_TEST_PG_CLUSTER_FILE) + ")");
  }
  return options;
}

void Admin(const std::string& sql) {
  // Connects to the postgres database, because a database can't be dropped over a connection to
  // itself.
  PGconn* conn = PQconnectdb((ClusterOptions() + " dbname=postgres").c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    // The text belongs to the connection, so it is copied before PQfinish, which even a failed
    // connection needs.
    const std::string message = PQerrorMessage(conn);
    PQfinish(conn);
    throw std::runtime_error("cannot reach the test cluster: " + message);
  }
  PGresult* result = PQexec(conn, sql.c_str());
  // PGRES_COMMAND_OK means success without rows, so a SELECT passed here would throw.
  const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  const std::string message = PQresultErrorMessage(result);
  PQclear(result);
  PQfinish(conn);
  if (!ok) throw std::runtime_error(sql + ": " + message);
}

}  // namespace

TestBackend::TestBackend() {
  static std::atomic<int> counter{0};
  // The process ID separates test programs running at once, the counter the instances within one:
  // process 1234 makes gw_test_1234_0, then gw_test_1234_1.
  database_ =
      "gw_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  // template0 accepts an encoding other than the one template1 was made with.
  Admin("CREATE DATABASE " + database_ + " ENCODING 'UTF8' TEMPLATE template0");
}

TestBackend::~TestBackend() {
  // An exception leaving a destructor would end the program, so a failed drop just leaves the
  // database behind. FORCE ends sessions still connected, which would otherwise block the drop.
  try {
    Admin("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
  } catch (const std::exception&) {
  }
}

bool TestBackend::is_postgresql() { return true; }

std::string TestBackend::database_section() const {
  return "backend = postgresql\nconnection = " + ClusterOptions() +
         " dbname=" + database_ + "\n";
}

std::string TestBackend::BlobType() { return "bytea"; }
std::string TestBackend::DoubleType() { return "double precision"; }
std::string TestBackend::Char(int code) {
  return "chr(" + std::to_string(code) + ")";
}
std::string TestBackend::BlobLiteral(const std::string& hex) {
  // BlobLiteral("00ff") gives '\x00ff'::bytea; the doubled backslash is one in the SQL.
  return "'\\x" + hex + "'::bytea";
}
std::string TestBackend::Repeat(char c, int count) {
  return "repeat('" + std::string(1, c) + "', " + std::to_string(count) + ")";
}

#else

TestBackend::TestBackend() = default;
TestBackend::~TestBackend() = default;
bool TestBackend::is_postgresql() { return false; }
std::string TestBackend::database_section() const {
  return "backend = sqlite\npath = dozod.db\ncreate = yes\n";
}
std::string TestBackend::BlobType() { return "BLOB"; }
std::string TestBackend::DoubleType() { return "REAL"; }
std::string TestBackend::Char(int code) {
  return "char(" + std::to_string(code) + ")";
}
std::string TestBackend::BlobLiteral(const std::string& hex) {
  return "X'" + hex + "'";
}
std::string TestBackend::Repeat(char c, int count) {
  // Each zero byte becomes the hex pair 00, and each pair becomes c: for x and 3, 000000 turns
  // into xxx.
  return "replace(hex(zeroblob(" + std::to_string(count) + ")), '00', '" +
         std::string(1, c) + "')";
}

#endif

}  // namespace lm::gateway::test
