// The engines' dialects: their string literals, and the dialect of the
// engine a connect reply names.
#include "driver/dialect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/value_convert.h"

namespace lm::driver {
namespace {

enum class Engine { kSqlite, kPostgres };

const Dialect& Of(Engine engine) {
  return *FindDialect(engine == Engine::kSqlite ? "SQLite 3.40.1"
                                                : "PostgreSQL 15.18");
}

struct LiteralCase {
  const char* what;
  Engine engine;
  const char* text;
  const char* literal;
};

class SqlLiteralTest : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(SqlLiteralTest, WritesTheTextAsOneLiteralThatMeansExactlyIt) {
  const LiteralCase& c = GetParam();
  EXPECT_EQ(Of(c.engine).StringLiteral(c.text), c.literal) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SqlLiteralTest,
    ::testing::Values(
        LiteralCase{"a plain name", Engine::kSqlite, "parts", "'parts'"},
        LiteralCase{"an empty name", Engine::kSqlite, "", "''"},
        LiteralCase{"quotes are doubled", Engine::kSqlite, "it's'",
                    "'it''s'''"},
        LiteralCase{"a closing quote and a comment stay inside",
                    Engine::kSqlite, "x'; drop table t; --",
                    "'x''; drop table t; --'"},
        LiteralCase{"SQLite keeps backslashes as they are", Engine::kSqlite,
                    "a\\'b\\", "'a\\''b\\'"},
        LiteralCase{"patterns pass unchanged", Engine::kSqlite, "%_\\%",
                    "'%_\\%'"},
        LiteralCase{"PostgreSQL writes an E literal", Engine::kPostgres,
                    "parts", "E'parts'"},
        LiteralCase{"PostgreSQL doubles quotes", Engine::kPostgres,
                    "x' or '1'='1", "E'x'' or ''1''=''1'"},
        LiteralCase{"PostgreSQL doubles backslashes, so that one cannot "
                    "escape the closing quote",
                    Engine::kPostgres, "a\\", "E'a\\\\'"},
        LiteralCase{"a backslash before a quote", Engine::kPostgres, "\\'",
                    "E'\\\\'''"},
        LiteralCase{"UTF-8 passes unchanged", Engine::kPostgres,
                    "Gr\xc3\xbc\xc3\x9f"
                    "e",
                    "E'Gr\xc3\xbc\xc3\x9f"
                    "e'"}),
    [](const ::testing::TestParamInfo<LiteralCase>& info) {
      return "Case" + std::to_string(info.index);
    });

TEST(FindDialect, TellsTheEngineFromTheNameTheConnectReplyGives) {
  ASSERT_NE(FindDialect("SQLite 3.46.1"), nullptr);
  ASSERT_NE(FindDialect("PostgreSQL 15.8"), nullptr);
  EXPECT_STREQ(FindDialect("SQLite 3.46.1")->name(), "SQLite");
  EXPECT_STREQ(FindDialect("PostgreSQL 15.8")->name(), "PostgreSQL");
  EXPECT_STREQ(FindDialect("postgresql")->name(), "PostgreSQL");
  EXPECT_EQ(FindDialect("Oracle 19c"), nullptr);
  EXPECT_EQ(FindDialect(""), nullptr);
  EXPECT_EQ(FindDialect("SQL"), nullptr);
  EXPECT_EQ(FindDialect("SQLiteX 1.0"), nullptr);
}

TEST(DialectOf, AnUnknownEngineOrNoConnectionGetsTheFallback) {
  EXPECT_EQ(&DialectOf(nullptr), &FallbackDialect());
}

TEST(EngineInfo, IsolationAndNamesDifferByEngine) {
  EXPECT_EQ(Of(Engine::kSqlite).info().default_isolation,
            static_cast<SQLUINTEGER>(SQL_TXN_SERIALIZABLE));
  EXPECT_EQ(Of(Engine::kPostgres).info().default_isolation,
            static_cast<SQLUINTEGER>(SQL_TXN_READ_COMMITTED));
  EXPECT_EQ(Of(Engine::kPostgres).info().max_identifier_length, 63);
  EXPECT_EQ(Of(Engine::kSqlite).info().max_identifier_length, 0);
}

TEST(SessionStatements, OnErrorTransactionIsSetOnlyWhereAFailureAborts) {
  SessionOptions transaction{"transaction"};
  SessionOptions by_default;
  EXPECT_EQ(Of(Engine::kPostgres).SessionStatements(transaction),
            std::vector<std::string>{"@@DOZOD-SET on_error=transaction"});
  EXPECT_TRUE(Of(Engine::kPostgres).SessionStatements(by_default).empty());
  EXPECT_TRUE(Of(Engine::kPostgres).SessionStatements({"statement"}).empty());
  EXPECT_TRUE(Of(Engine::kSqlite).SessionStatements(transaction).empty());
}

TEST(ColumnSize, TheNewTypeCodesHaveTheirRealSizes) {
  ColumnInfo guid;
  guid.sql_type = SQL_GUID;
  guid.column_size = 36;
  EXPECT_EQ(ColumnSize(guid), 36u);
  EXPECT_EQ(DisplaySize(guid), 36);
  ColumnInfo time;
  time.sql_type = SQL_TYPE_TIME;
  EXPECT_EQ(ColumnSize(time), 8u);
  time.decimal_digits = 6;
  EXPECT_EQ(ColumnSize(time), 15u);
  SQLGUID g{};
  ASSERT_TRUE(ParseGuid("0e2f7c1a-5b3d-4e8f-9a6b-1c2d3e4f5a6b", &g));
  EXPECT_EQ(g.Data1, 0x0e2f7c1au);
  EXPECT_EQ(g.Data2, 0x5b3d);
  EXPECT_EQ(g.Data4[7], 0x6b);
  EXPECT_FALSE(ParseGuid("not a guid", &g));
}

}  // namespace
}  // namespace lm::driver
