// The twelve request documents, byte for byte. Every expected text is a file
// of tests/data/requests, written out by hand from the message tables (markup
// as it stands, each run of blanks with the table's count), filled with the
// case's texts spelled out as they must arrive, escapes and all.
#include "messaging/request_templates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/request_files.h"

namespace lm {
namespace {

// The expected document: the request's file filled with texts spelled out
// escaped, so that each case shows the escapes it expects.
std::string Expected(const char* file, const std::vector<std::string>& values) {
  // Nothing is escaped on this side, so a builder that leaves out an escape, or applies it twice,
  // differs from the file.
  return test::RequestFromFile(file, values, test::Texts::kAsGiven);
}

// Both texts are made while the table is initialised, before the loop sets its trace, so the loop
// does nothing but compare.
struct TemplateCase {
  const char* name;
  std::string built;
  std::string expected;
};

TEST(RequestTemplates, EachTemplateIsSentByteForByte) {
  const TemplateCase cases[] = {
      {"getKoltServer", BuildGetKoltServerRequest(),
       Expected("get_kolt_server", {})},
      {"createSession", BuildCreateSessionRequest("IOR:0001&x"),
       Expected("create_session", {"IOR:0001&amp;x"})},
      {"login", BuildLoginRequest("alice", R"(p&"w'<>)", "eng", ""),
       Expected("login", {"alice", "p&amp;&quot;w&apos;&lt;&gt;", "eng", ""})},
      {"getOdbcService", BuildGetOdbcServiceRequest("sess-1"),
       Expected("get_odbc_service", {"sess-1"})},
      {"SQLConnect",
       BuildSqlConnectRequest("odbc-7", "bj\xc3\xb6rn", "s'cret", "eng",
                              "DoZod Database", ""),
       Expected("sql_connect", {"odbc-7", "bj\xc3\xb6rn", "s&apos;cret", "eng",
                                "DoZod Database", ""})},
      {"SQLExecute",
       BuildStatementRequest("SQLExecute", "odbc-7",
                             R"(SELECT * FROM t WHERE a < b AND c > 'x' & "y")",
                             -1),
       Expected("statement",
                {"SQLExecute", "odbc-7",
                 "SELECT * FROM t WHERE a &lt; b AND c &gt; &apos;x&apos; "
                 "&amp; &quot;y&quot;",
                 "-1"})},
      {"SQLPrepare", BuildStatementRequest("SQLPrepare", "odbc-7", "", 0),
       Expected("statement", {"SQLPrepare", "odbc-7", "", "0"})},
      {"SQLFetch",
       BuildFetchRequest("odbc-7", std::numeric_limits<int32_t>::min(),
                         std::numeric_limits<int32_t>::max()),
       Expected("sql_fetch", {"odbc-7", "-2147483648", "2147483647"})},
      {"SQLColumns",
       BuildCatalogRequest("SQLColumns", "odbc-7", "table_info", "T%",
                           R"(c\_<1>)"),
       Expected("catalog", {"SQLColumns", "odbc-7", "table_info", "T%",
                            R"(c\_&lt;1&gt;)"})},
      {"SQLTables",
       BuildCatalogRequest("SQLTables", "odbc-7", "pattern", "", ""),
       Expected("catalog", {"SQLTables", "odbc-7", "pattern", "", ""})},
      {"SQLDisconnect", BuildSqlDisconnectRequest("odbc-7", -1, 0),
       Expected("sql_disconnect", {"odbc-7", "-1", "0"})},
      {"SQLCancel", BuildSqlCancelRequest("odbc-7", 12, -3),
       Expected("sql_cancel", {"odbc-7", "12", "-3"})},
      {"logout", BuildLogoutRequest("sess-1"), Expected("logout", {"sess-1"})},
      {"shutdown", BuildShutdownRequest("srv-1"),
       Expected("shutdown", {"srv-1"})},
  };
  for (const TemplateCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.built, c.expected);
  }
}

// The logout request around one text, as the table has it.
std::string LogoutWith(const std::string& escaped) {
  // Logout takes a single text, so a difference in the cases below can come only from how that
  // text was escaped.
  return Expected("logout", {escaped});
}

// The input counts as plain text and never as text already escaped, which is why the ampersand of
// an entity reference is escaped once more. Placeholder characters in a value must not be filled
// in or dropped.
TEST(RequestTemplates, TextsAreEscapedForAnAttributeAndOtherwiseUnchanged) {
  struct EscapeCase {
    const char* name;
    std::string text;
    std::string escaped;
  };
  // Bytes above 127 are not checked: 80 followed by FF is not valid UTF-8 and must still go out as
  // it came. The last row turns 100001 characters into 100005, so a buffer of fixed size would
  // show.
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
  // The numbers come in as text, spelled as they must arrive, so no number formatting is shared
  // with the builder under test.
  return Expected("sql_fetch", {"o", handle, trip});
}

// A request that holds a password is written into the one buffer it is
// sent from and wiped in: a buffer outgrown on the way would go back to the
// heap with the password in it. (std::string's reserve() gives the capacity
// asked for, the template's size with its placeholders; an outgrown buffer
// is replaced by one twice as large.)
TEST(RequestTemplates, ARequestWithAPasswordIsWrittenIntoOneBuffer) {
  const char* kPasswords[] = {"plain-password-long-enough", "&&&&&&&&&&&&&&&&",
                              "<\"'>&<\"'>&<\"'>&<\"'>&"};
  for (const char* password : kPasswords) {
    SCOPED_TRACE(password);
    const std::string login = BuildLoginRequest("bob", password, "eng", "r");
    EXPECT_LT(login.capacity(), login.size() + 32);
    const std::string connect =
        BuildSqlConnectRequest("ODBC-1", "bob", password, "eng", "DS", "");
    EXPECT_LT(connect.capacity(), connect.size() + 32);
  }
}

TEST(RequestTemplates, NumbersAreSignedDecimals) {
  struct NumberCase {
    int32_t value;
    const char* decimal;
  };
  // The lowest int32_t has no positive counterpart in its type, so code that writes a minus sign
  // and then the negated number would overflow on it.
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
    // The same value goes into both places, which checks the formatting of both but cannot show
    // them swapped. The SQLFetch row of the template table, with the lowest and the highest
    // number, does that.
    EXPECT_EQ(BuildFetchRequest("o", c.value, c.value),
              FetchWith(c.decimal, c.decimal));
  }
}

TEST(RequestTemplates, PrepareAndExecuteDifferOnlyInTheMethod) {
  std::string prepare = BuildStatementRequest("SQLPrepare", "o", "SELECT 1", 3);
  std::string execute = BuildStatementRequest("SQLExecute", "o", "SELECT 1", 3);
  ASSERT_EQ(prepare.size(), execute.size());
  size_t at = prepare.find("SQLPrepare");
  // Must be fatal: with npos as the start, the substr calls on execute below would throw.
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(prepare.substr(0, at), execute.substr(0, at));
  // Both method names have ten characters, so the same offset and length cut the name out of
  // either text, and the parts before and after it can be compared directly.
  EXPECT_EQ(execute.substr(at, 10), "SQLExecute");
  EXPECT_EQ(prepare.substr(at + 10), execute.substr(at + 10));
}

}  // namespace
}  // namespace lm
