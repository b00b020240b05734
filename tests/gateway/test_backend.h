// The database engine a gateway test runs against, chosen when the test
// program is built (LM_TEST_BACKEND_POSTGRESQL or not): the [database]
// section of its site, a database of its own, and the few SQL spellings
// that differ between the engines.
#ifndef LM_TESTS_GATEWAY_TEST_BACKEND_H_
#define LM_TESTS_GATEWAY_TEST_BACKEND_H_

#include <string>

namespace lm::gateway::test {

class TestBackend {
 public:
  // A fresh, empty database (for PostgreSQL, a new database in the test
  // cluster, dropped again by the destructor).
  TestBackend();
  ~TestBackend();
  TestBackend(const TestBackend&) = delete;
  TestBackend& operator=(const TestBackend&) = delete;

  static bool is_postgresql();
  // The lines of the site's [database] group.
  std::string database_section() const;

  // The SQL spellings.
  static std::string BlobType();      // BLOB / bytea
  static std::string DoubleType();    // REAL / double precision
  static std::string Char(int code);  // char(9) / chr(9)
  static std::string BlobLiteral(
      const std::string& hex);                   // X'..' / '\x..'::bytea
  static std::string Repeat(char c, int count);  // a text of count c

 private:
  std::string database_;  // PostgreSQL: the database's name
};

}  // namespace lm::gateway::test

#endif  // LM_TESTS_GATEWAY_TEST_BACKEND_H_
