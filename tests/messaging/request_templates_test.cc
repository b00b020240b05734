// The eleven request documents, byte for byte. Every expected text below is
// written out by hand from the message tables: markup as it stands, and each
// run of blanks as Blanks(n) with the table's count.
#include "messaging/request_templates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace lm {
namespace {

std::string Blanks(size_t count) { return std::string(count, ' '); }

const std::string kDeclaration =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

struct TemplateCase {
  const char* name;
  std::string built;
  std::string expected;
};

TEST(RequestTemplates, EachTemplateIsSentByteForByte) {
  const TemplateCase cases[] = {
      {"getKoltServer", BuildGetKoltServerRequest(),
       R"(<?xml version="1.0" encoding="UTF-8"?>)" + Blanks(1) +
           R"(<LmRequest service="LmKOLTService" method="getKoltServer">)" +
           Blanks(1) + "</LmRequest>" + Blanks(1)},
      {"createSession", BuildCreateSessionRequest("IOR:0001&x"),
       kDeclaration + Blanks(1) +
           R"(<LmRequest method="createSession" service="KOLTServer">)" +
           Blanks(6) + R"(<Arg name="lmcorba_objid" val="IOR:0001&amp;x"/>)" +
           Blanks(18) + "</LmRequest>"},
      {"login", BuildLoginRequest("alice", R"(p&"w'<>)", "eng", ""),
       kDeclaration + Blanks(1) +
           R"(<LmRequest method="login" service="LmLoginService">)" +
           Blanks(10) + R"(<Arg name="user" val="alice"/>)" + Blanks(31) +
           R"(<Arg name="password" val="p&amp;&quot;w&apos;&lt;&gt;"/>)" +
           Blanks(27) + R"(<Arg name="group" val="eng"/>)" + Blanks(30) +
           R"(<Arg name="role" val=""/>)" + Blanks(31) +
           R"(<Arg name="autoLoginAllowed" val="0"/>)" + Blanks(16) +
           "</LmRequest>"},
      {"getOdbcService", BuildGetOdbcServiceRequest("sess-1"),
       kDeclaration + Blanks(3) +
           R"(<LmRequest method="getOdbcService" service="KOLTSession">)" +
           Blanks(6) + R"(<Arg name="lmcorba_objid" val="sess-1"/>)" +
           Blanks(21) + "</LmRequest>"},
      {"SQLConnect",
       BuildSqlConnectRequest("odbc-7", "bj\xc3\xb6rn", "s'cret", "eng",
                              "DoZod Database", ""),
       kDeclaration + Blanks(0) +
           R"(<LmRequest method="SQLConnect" service="KOLTOdbcService">)" +
           Blanks(5) + R"(<Arg name="lmcorba_objid" val="odbc-7"/>)" +
           Blanks(22) + R"(<Arg name="connection_info">)" + Blanks(36) +
           "<Struct>" + Blanks(58) +
           "<Arg name=\"orva_username\" val=\"bj\xc3\xb6rn\"/>" + Blanks(22) +
           R"(<Arg name="orva_password" val="s&apos;cret"/>)" + Blanks(22) +
           R"(<Arg name="orva_group" val="eng"/>)" + Blanks(25) +
           R"(<Arg name="data_source_name" val="DoZod Database"/>)" +
           Blanks(19) + R"(<Arg name="misc_info" val=""/>)" + Blanks(22) +
           "</Struct>" + Blanks(49) + "</Arg>" + Blanks(52) + "</LmRequest>"},
      {"SQLExecute",
       BuildStatementRequest("SQLExecute", "odbc-7",
                             R"(SELECT * FROM t WHERE a < b AND c > 'x' & "y")",
                             -1),
       kDeclaration + Blanks(1) +
           R"(<LmRequest method="SQLExecute" service="KOLTOdbcService">)" +
           Blanks(14) + R"(<Arg name="lmcorba_objid" val="odbc-7"/>)" +
           Blanks(23) + R"(<Arg name="input">)" + Blanks(47) + "<Struct>" +
           Blanks(59) +
           R"(<Arg name="sql_statement" val="SELECT * FROM t WHERE a &lt; b AND c &gt; &apos;x&apos; &amp; &quot;y&quot;"/>)" +
           Blanks(23) + R"(<Arg name="statement_handle" val="-1"/>)" +
           Blanks(16) + "</Struct>" + Blanks(50) + "</Arg>" + Blanks(53) +
           "</LmRequest>"},
      {"SQLPrepare", BuildStatementRequest("SQLPrepare", "odbc-7", "", 0),
       kDeclaration + Blanks(1) +
           R"(<LmRequest method="SQLPrepare" service="KOLTOdbcService">)" +
           Blanks(14) + R"(<Arg name="lmcorba_objid" val="odbc-7"/>)" +
           Blanks(23) + R"(<Arg name="input">)" + Blanks(47) + "<Struct>" +
           Blanks(59) + R"(<Arg name="sql_statement" val=""/>)" + Blanks(23) +
           R"(<Arg name="statement_handle" val="0"/>)" + Blanks(16) +
           "</Struct>" + Blanks(50) + "</Arg>" + Blanks(53) + "</LmRequest>"},
      {"SQLFetch",
       BuildFetchRequest("odbc-7", std::numeric_limits<int32_t>::min(),
                         std::numeric_limits<int32_t>::max()),
       kDeclaration + Blanks(0) +
           R"(<LmRequest method="SQLFetch" service="KOLTOdbcService">)" +
           Blanks(7) + R"(<Arg name="lmcorba_objid" val="odbc-7"/>)" +
           Blanks(22) + R"(<Arg name="input">)" + Blanks(46) + "<Struct>" +
           Blanks(58) + R"(<Arg name="statement_handle" val="-2147483648"/>)" +
           Blanks(19) + R"(<Arg name="trip_no" val="2147483647"/>)" +
           Blanks(24) + "</Struct>" + Blanks(49) + "</Arg>" + Blanks(52) +
           "</LmRequest>"},
      {"SQLColumns",
       BuildCatalogRequest("SQLColumns", "odbc-7", "table_info", "T%",
                           R"(c\_<1>)"),
       kDeclaration + Blanks(1) +
           R"(<LmRequest method="SQLColumns" service="KOLTOdbcService">)" +
           Blanks(14) + R"(<Arg name="lmcorba_objid" val="odbc-7"/>)" +
           Blanks(23) + R"(<Arg name="table_info">)" + Blanks(42) + "<Struct>" +
           Blanks(59) + R"(<Arg name="table_pattern" val="T%"/>)" + Blanks(23) +
           R"(<Arg name="column_pattern" val="c\_&lt;1&gt;"/>)" + Blanks(18) +
           "</Struct>" + Blanks(50) + "</Arg>" + Blanks(53) + "</LmRequest>"},
      {"SQLTables",
       BuildCatalogRequest("SQLTables", "odbc-7", "pattern", "", ""),
       kDeclaration + Blanks(1) +
           R"(<LmRequest method="SQLTables" service="KOLTOdbcService">)" +
           Blanks(14) + R"(<Arg name="lmcorba_objid" val="odbc-7"/>)" +
           Blanks(23) + R"(<Arg name="pattern">)" + Blanks(42) + "<Struct>" +
           Blanks(59) + R"(<Arg name="table_pattern" val=""/>)" + Blanks(23) +
           R"(<Arg name="column_pattern" val=""/>)" + Blanks(18) + "</Struct>" +
           Blanks(50) + "</Arg>" + Blanks(53) + "</LmRequest>"},
      {"SQLDisconnect", BuildSqlDisconnectRequest("odbc-7", -1, 0),
       kDeclaration + Blanks(3) +
           R"(<LmRequest method="SQLDisconnect" service="KOLTOdbcService">)" +
           Blanks(5) + R"(<Arg name="lmcorba_objid" val="odbc-7"/>)" +
           Blanks(25) + R"(<Arg name="input">)" + Blanks(49) + "<Struct>" +
           Blanks(61) + R"(<Arg name="statement_handle" val="-1"/>)" +
           Blanks(22) + R"(<Arg name="port_number" val="0"/>)" + Blanks(23) +
           "</Struct>" + Blanks(52) + "</Arg>" + Blanks(55) + "</LmRequest>"},
      {"logout", BuildLogoutRequest("sess-1"),
       kDeclaration + Blanks(1) +
           R"(<LmRequest method="logout" service="KOLTSession">)" + Blanks(14) +
           R"(<Arg name="lmcorba_objid" val="sess-1"/>)" + Blanks(19) +
           "</LmRequest>"},
      {"shutdown", BuildShutdownRequest("srv-1"),
       kDeclaration + Blanks(1) +
           R"(<LmRequest method="shutdown" service="KOLTServer">)" +
           Blanks(13) + R"(<Arg name="lmcorba_objid" val="srv-1"/>)" +
           Blanks(19) + "</LmRequest>"},
  };
  for (const TemplateCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.built, c.expected);
  }
}

// The logout request around one text, as the table has it.
std::string LogoutWith(const std::string& escaped) {
  return kDeclaration + Blanks(1) +
         R"(<LmRequest method="logout" service="KOLTSession">)" + Blanks(14) +
         R"(<Arg name="lmcorba_objid" val=")" + escaped + R"("/>)" +
         Blanks(19) + "</LmRequest>";
}

TEST(RequestTemplates, TextsAreEscapedForAnAttributeAndOtherwiseUnchanged) {
  struct EscapeCase {
    const char* name;
    std::string text;
    std::string escaped;
  };
  const EscapeCase cases[] = {
      {"ampersand", "&", "&amp;"},
      {"less than", "<", "&lt;"},
      {"greater than", ">", "&gt;"},
      {"double quote", "\"", "&quot;"},
      {"apostrophe", "'", "&apos;"},
      {"all five between letters", "a&b<c>d\"e'f",
       "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"empty text", "", ""},
      {"an entity reference is escaped again", "&amp;", "&amp;amp;"},
      {"placeholders in a value stay text", "%s%d%", "%s%d%"},
      {"tab, newline and carriage return untouched", "a\tb\nc\rd",
       "a\tb\nc\rd"},
      {"bytes above 127 untouched", "\x80\xff\xc3\xa9\xe9",
       "\x80\xff\xc3\xa9\xe9"},
      {"no size limit", std::string(100000, 'x') + "&",
       std::string(100000, 'x') + "&amp;"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildLogoutRequest(c.text), LogoutWith(c.escaped));
  }
}

// The fetch request around two numbers, as the table has it.
std::string FetchWith(const std::string& handle, const std::string& trip) {
  return kDeclaration + Blanks(0) +
         R"(<LmRequest method="SQLFetch" service="KOLTOdbcService">)" +
         Blanks(7) + R"(<Arg name="lmcorba_objid" val="o"/>)" + Blanks(22) +
         R"(<Arg name="input">)" + Blanks(46) + "<Struct>" + Blanks(58) +
         R"(<Arg name="statement_handle" val=")" + handle + R"("/>)" +
         Blanks(19) + R"(<Arg name="trip_no" val=")" + trip + R"("/>)" +
         Blanks(24) + "</Struct>" + Blanks(49) + "</Arg>" + Blanks(52) +
         "</LmRequest>";
}

TEST(RequestTemplates, NumbersAreSignedDecimals) {
  struct NumberCase {
    int32_t value;
    const char* decimal;
  };
  const NumberCase cases[] = {
      {0, "0"},
      {7, "7"},
      {-1, "-1"},
      {-42, "-42"},
      {1000000, "1000000"},
      {std::numeric_limits<int32_t>::max(), "2147483647"},
      {std::numeric_limits<int32_t>::min(), "-2147483648"},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.decimal);
    EXPECT_EQ(BuildFetchRequest("o", c.value, c.value),
              FetchWith(c.decimal, c.decimal));
  }
}

TEST(RequestTemplates, PrepareAndExecuteDifferOnlyInTheMethod) {
  std::string prepare = BuildStatementRequest("SQLPrepare", "o", "SELECT 1", 3);
  std::string execute = BuildStatementRequest("SQLExecute", "o", "SELECT 1", 3);
  ASSERT_EQ(prepare.size(), execute.size());
  size_t at = prepare.find("SQLPrepare");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(prepare.substr(0, at), execute.substr(0, at));
  EXPECT_EQ(execute.substr(at, 10), "SQLExecute");
  EXPECT_EQ(prepare.substr(at + 10), execute.substr(at + 10));
}

}  // namespace
}  // namespace lm
