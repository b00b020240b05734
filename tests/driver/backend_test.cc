// The engines' string literals and the engine a connect reply names.
#include "driver/backend.h"

#include <gtest/gtest.h>

#include <string>

namespace lm::driver {
namespace {

struct LiteralCase {
  const char* what;
  Backend backend;
  const char* text;
  const char* literal;
};

class SqlLiteralTest : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(SqlLiteralTest, WritesTheTextAsOneLiteralThatMeansExactlyIt) {
  const LiteralCase& c = GetParam();
  EXPECT_EQ(SqlLiteral(c.backend, c.text), c.literal) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SqlLiteralTest,
    ::testing::Values(
        LiteralCase{"a plain name", Backend::kSqlite, "parts", "'parts'"},
        LiteralCase{"an empty name", Backend::kSqlite, "", "''"},
        LiteralCase{"quotes are doubled", Backend::kSqlite, "it's'",
                    "'it''s'''"},
        LiteralCase{"a closing quote and a comment stay inside",
                    Backend::kSqlite, "x'; drop table t; --",
                    "'x''; drop table t; --'"},
        LiteralCase{"SQLite keeps backslashes as they are", Backend::kSqlite,
                    "a\\'b\\", "'a\\''b\\'"},
        LiteralCase{"patterns pass unchanged", Backend::kSqlite, "%_\\%",
                    "'%_\\%'"},
        LiteralCase{"PostgreSQL writes an E literal", Backend::kPostgres,
                    "parts", "E'parts'"},
        LiteralCase{"PostgreSQL doubles quotes", Backend::kPostgres,
                    "x' or '1'='1", "E'x'' or ''1''=''1'"},
        LiteralCase{"PostgreSQL doubles backslashes, so that one cannot "
                    "escape the closing quote",
                    Backend::kPostgres, "a\\", "E'a\\\\'"},
        LiteralCase{"a backslash before a quote", Backend::kPostgres, "\\'",
                    "E'\\\\'''"},
        LiteralCase{"UTF-8 passes unchanged", Backend::kPostgres,
                    "Gr\xc3\xbc\xc3\x9f"
                    "e",
                    "E'Gr\xc3\xbc\xc3\x9f"
                    "e'"}),
    [](const ::testing::TestParamInfo<LiteralCase>& info) {
      // Test names may hold only letters, digits and underscores, so the index is used, as in
      // Case0, and the readable description is printed on failure instead.
      return "Case" + std::to_string(info.index);
    });

// Neither letter case nor a version number decides the match, as "PostgreSQL 15.8" and
// "postgresql" give the same engine. A bare "SQL" occurs in both engine names yet must give
// kUnknown, so the check cannot be a loose search for a shared part.
TEST(BackendOfEngineName, TellsTheEngineFromTheNameTheGatewayGives) {
  EXPECT_EQ(BackendOfEngineName("SQLite 3.46.1"), Backend::kSqlite);
  EXPECT_EQ(BackendOfEngineName("PostgreSQL 15.8"), Backend::kPostgres);
  EXPECT_EQ(BackendOfEngineName("postgresql"), Backend::kPostgres);
  EXPECT_EQ(BackendOfEngineName("Oracle 19c"), Backend::kUnknown);
  EXPECT_EQ(BackendOfEngineName(""), Backend::kUnknown);
  EXPECT_EQ(BackendOfEngineName("SQL"), Backend::kUnknown);
}

}  // namespace
}  // namespace lm::driver
