// The driver's ODBC entry points, called as the driver manager calls them:
// libdozododbc.so loaded with dlopen, its functions found with dlsym. What
// needs no gateway is here: what the driver offers, texts in and out, and
// the error paths before a connection.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace {

// One loaded copy of the driver and its handles.
class Driver {
 public:
  // RTLD_NOW makes a symbol that cannot be resolved fail at this load, not at some later call.
  // RTLD_LOCAL keeps the driver's SQL functions out of the global lookup, so the tests reach them
  // through this handle. A failed load leaves handle_ null, which Find and the destructor allow
  // for.
  explicit Driver(const std::string& path) {
    // A driver manager links libodbcinst, where the driver reads the data
    // sources, and holds it for the life of the process. So does this test:
    // unloading the driver must not unmap what that library keeps.
    static void* const odbcinst = dlopen("libodbcinst.so.2", RTLD_NOW);
    EXPECT_NE(odbcinst, nullptr) << dlerror();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle_, nullptr) << dlerror();
  }
  // Pointers that Get returned must not be called once this has run, as the code behind them may
  // be unmapped.
  ~Driver() {
    if (handle_) dlclose(handle_);
  }
  // Gives nullptr for a name the driver does not export and reports no failure, so tests can ask
  // whether a function is there.
  void* Find(const char* name) const {
    return handle_ ? dlsym(handle_, name) : nullptr;
  }
  // For functions a test is about to call: a missing name is recorded as a failure with that name,
  // and the caller still receives nullptr.
  template <typename F>
  F* Get(const char* name) const {
    auto* f = reinterpret_cast<F*>(Find(name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }

 private:
  void* handle_ = nullptr;
};

// Takes the function's type from the ODBC headers and its address from the loaded driver. decltype
// does not evaluate its operand, so the test needs no ODBC library to link against. It works only
// where a driver_ is in scope.
#define FN(name) driver_.Get<decltype(::name)>(#name)

// Each test gets its own Driver object, environment and unconnected connection handle, so
// attributes and diagnostics start afresh.
class EntryPoints : public testing::Test {
 protected:
  EntryPoints() : driver_(DOZOD_DRIVER_PATH) {}

  void SetUp() override {
    // ASSERT stops SetUp at the first call that fails, since each later handle depends on the one
    // before. Handles not reached stay null.
    ASSERT_EQ(FN(SQLAllocHandle)(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_),
              SQL_SUCCESS);
    // The version is an integer attribute, so its value travels in the pointer argument itself and
    // the length is not used.
    ASSERT_EQ(FN(SQLSetEnvAttr)(env_, SQL_ATTR_ODBC_VERSION,
                                reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(FN(SQLAllocHandle)(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  }
  // The connection goes first, because an environment that still has one refuses to be freed with
  // HY010. The null checks cover a SetUp that stopped early. googletest runs this before it
  // destroys the fixture, so the driver is still loaded.
  void TearDown() override {
    if (dbc_) FN(SQLFreeHandle)(SQL_HANDLE_DBC, dbc_);
    if (env_) FN(SQLFreeHandle)(SQL_HANDLE_ENV, env_);
  }

  // The SQLSTATE and message of a handle's first record.
  std::pair<std::string, std::string> Diag(SQLSMALLINT type, SQLHANDLE h) {
    // Five characters of SQLSTATE and the NUL.
    SQLCHAR state[6] = "";
    SQLCHAR message[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc = FN(SQLGetDiagRec)(type, h, 1, state, &native, message,
                                     sizeof message, &length);
    // SQL_SUCCEEDED also accepts SQL_SUCCESS_WITH_INFO, so a message longer than the buffer comes
    // back cut. "none" has four characters and so can never equal a SQLSTATE a test expects.
    if (!SQL_SUCCEEDED(rc)) return {"none", ""};
    return {reinterpret_cast<char*>(state), reinterpret_cast<char*>(message)};
  }

  Driver driver_;
  SQLHANDLE env_ = SQL_NULL_HANDLE;
  SQLHANDLE dbc_ = SQL_NULL_HANDLE;
};

// The id is what SQLGetFunctions is asked about and the name is what dlsym looks up; the test
// below holds the two answers against each other.
struct Api {
  SQLUSMALLINT id;
  const char* name;
};

// Every ODBC 3 function a driver may offer.
const Api kDriverFunctions[] = {
    {SQL_API_SQLALLOCHANDLE, "SQLAllocHandle"},
    {SQL_API_SQLBINDCOL, "SQLBindCol"},
    {SQL_API_SQLBINDPARAMETER, "SQLBindParameter"},
    {SQL_API_SQLBROWSECONNECT, "SQLBrowseConnect"},
    {SQL_API_SQLBULKOPERATIONS, "SQLBulkOperations"},
    {SQL_API_SQLCANCEL, "SQLCancel"},
    {SQL_API_SQLCANCELHANDLE, "SQLCancelHandle"},
    {SQL_API_SQLCLOSECURSOR, "SQLCloseCursor"},
    {SQL_API_SQLCOLATTRIBUTE, "SQLColAttribute"},
    {SQL_API_SQLCOLUMNPRIVILEGES, "SQLColumnPrivileges"},
    {SQL_API_SQLCOLUMNS, "SQLColumns"},
    {SQL_API_SQLCONNECT, "SQLConnect"},
    {SQL_API_SQLCOPYDESC, "SQLCopyDesc"},
    {SQL_API_SQLDESCRIBECOL, "SQLDescribeCol"},
    {SQL_API_SQLDESCRIBEPARAM, "SQLDescribeParam"},
    {SQL_API_SQLDISCONNECT, "SQLDisconnect"},
    {SQL_API_SQLDRIVERCONNECT, "SQLDriverConnect"},
    {SQL_API_SQLENDTRAN, "SQLEndTran"},
    {SQL_API_SQLEXECDIRECT, "SQLExecDirect"},
    {SQL_API_SQLEXECUTE, "SQLExecute"},
    {SQL_API_SQLEXTENDEDFETCH, "SQLExtendedFetch"},
    {SQL_API_SQLFETCH, "SQLFetch"},
    {SQL_API_SQLFETCHSCROLL, "SQLFetchScroll"},
    {SQL_API_SQLFOREIGNKEYS, "SQLForeignKeys"},
    {SQL_API_SQLFREEHANDLE, "SQLFreeHandle"},
    {SQL_API_SQLFREESTMT, "SQLFreeStmt"},
    {SQL_API_SQLGETCONNECTATTR, "SQLGetConnectAttr"},
    {SQL_API_SQLGETCURSORNAME, "SQLGetCursorName"},
    {SQL_API_SQLGETDATA, "SQLGetData"},
    {SQL_API_SQLGETDESCFIELD, "SQLGetDescField"},
    {SQL_API_SQLGETDESCREC, "SQLGetDescRec"},
    {SQL_API_SQLGETDIAGFIELD, "SQLGetDiagField"},
    {SQL_API_SQLGETDIAGREC, "SQLGetDiagRec"},
    {SQL_API_SQLGETENVATTR, "SQLGetEnvAttr"},
    {SQL_API_SQLGETFUNCTIONS, "SQLGetFunctions"},
    {SQL_API_SQLGETINFO, "SQLGetInfo"},
    {SQL_API_SQLGETSTMTATTR, "SQLGetStmtAttr"},
    {SQL_API_SQLGETTYPEINFO, "SQLGetTypeInfo"},
    {SQL_API_SQLMORERESULTS, "SQLMoreResults"},
    {SQL_API_SQLNATIVESQL, "SQLNativeSql"},
    {SQL_API_SQLNUMPARAMS, "SQLNumParams"},
    {SQL_API_SQLNUMRESULTCOLS, "SQLNumResultCols"},
    {SQL_API_SQLPARAMDATA, "SQLParamData"},
    {SQL_API_SQLPREPARE, "SQLPrepare"},
    {SQL_API_SQLPRIMARYKEYS, "SQLPrimaryKeys"},
    {SQL_API_SQLPROCEDURECOLUMNS, "SQLProcedureColumns"},
    {SQL_API_SQLPROCEDURES, "SQLProcedures"},
    {SQL_API_SQLPUTDATA, "SQLPutData"},
    {SQL_API_SQLROWCOUNT, "SQLRowCount"},
    {SQL_API_SQLSETCONNECTATTR, "SQLSetConnectAttr"},
    {SQL_API_SQLSETCURSORNAME, "SQLSetCursorName"},
    {SQL_API_SQLSETDESCFIELD, "SQLSetDescField"},
    {SQL_API_SQLSETDESCREC, "SQLSetDescRec"},
    {SQL_API_SQLSETENVATTR, "SQLSetEnvAttr"},
    {SQL_API_SQLSETPOS, "SQLSetPos"},
    {SQL_API_SQLSETSTMTATTR, "SQLSetStmtAttr"},
    {SQL_API_SQLSPECIALCOLUMNS, "SQLSpecialColumns"},
    {SQL_API_SQLSTATISTICS, "SQLStatistics"},
    {SQL_API_SQLTABLEPRIVILEGES, "SQLTablePrivileges"},
    {SQL_API_SQLTABLES, "SQLTables"},
};

// A function the driver does not export is no failure here, as long as SQLGetFunctions says so
// too. An application trusts that answer, so exporting or removing a function means changing the
// report with it.
TEST_F(EntryPoints, SQLGetFunctionsReportsExactlyTheExportedFunctions) {
  SQLUSMALLINT bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
  ASSERT_EQ(FN(SQLGetFunctions)(dbc_, SQL_API_ODBC3_ALL_FUNCTIONS, bits),
            SQL_SUCCESS);
  for (const Api& api : kDriverFunctions) {
    SCOPED_TRACE(api.name);
    // The bitmap has 16 functions to a word: the id divided by 16 picks the word and the remainder
    // the bit. SQLAllocHandle, id 1001, is bit 9 of word 62.
    bool reported = SQL_FUNC_EXISTS(bits, api.id);
    bool exported = driver_.Find(api.name) != nullptr;
    EXPECT_EQ(reported, exported);
    // 99 is neither SQL_TRUE nor SQL_FALSE, so a call that leaves the output untouched is caught.
    SQLUSMALLINT one = 99;
    FN(SQLGetFunctions)(dbc_, api.id, &one);
    EXPECT_EQ(one, exported ? SQL_TRUE : SQL_FALSE);
  }
}

// The wide form has the same name with a W at its end, such as SQLConnectW. A driver manager finds
// it by that name, so both spellings must be exported.
TEST_F(EntryPoints, EveryFunctionWithTextsHasItsWideForm) {
  const char* kTextFunctions[] = {
      "SQLConnect",        "SQLDriverConnect", "SQLExecDirect",
      "SQLPrepare",        "SQLDescribeCol",   "SQLColAttribute",
      "SQLGetInfo",        "SQLGetDiagRec",    "SQLGetDiagField",
      "SQLTables",         "SQLColumns",       "SQLGetConnectAttr",
      "SQLSetConnectAttr", "SQLGetStmtAttr",   "SQLSetStmtAttr",
      "SQLNativeSql",      "SQLGetTypeInfo"};
  for (const char* name : kTextFunctions) {
    SCOPED_TRACE(name);
    EXPECT_NE(driver_.Find(name), nullptr);
    EXPECT_NE(driver_.Find((std::string(name) + "W").c_str()), nullptr);
  }
}

TEST_F(EntryPoints, SQLGetInfoGivesTextsAndCutsThemWith01004) {
  char name[64];
  SQLSMALLINT length = 0;
  ASSERT_EQ(FN(SQLGetInfo)(dbc_, SQL_DRIVER_NAME, name, sizeof name, &length),
            SQL_SUCCESS);
  EXPECT_STREQ(name, "libdozododbc.so");
  // The length leaves out the NUL.
  EXPECT_EQ(length, 15);

  // Five bytes hold four characters and the NUL. The length reported is still that of the whole
  // text, 15, from which a caller can tell that it needs 16 bytes.
  char small[5];
  EXPECT_EQ(FN(SQLGetInfo)(dbc_, SQL_DRIVER_NAME, small, sizeof small, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(small, "libd");
  EXPECT_EQ(length, 15);
  EXPECT_EQ(Diag(SQL_HANDLE_DBC, dbc_).first, "01004");

  SQLWCHAR wide[64];
  // SQLGetInfoW measures both the buffer and the length it gives in bytes, hence sizeof.
  ASSERT_EQ(
      FN(SQLGetInfoW)(dbc_, SQL_DRIVER_ODBC_VER, wide, sizeof wide, &length),
      SQL_SUCCESS);
  EXPECT_EQ(length, 10);  // bytes: five UTF-16 characters
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)), u"03.51");

  SQLUSMALLINT most = 0;
  // This answer is a 16-bit integer, not a text, so the caller needs no length back and passes
  // nullptr for it.
  ASSERT_EQ(FN(SQLGetInfo)(dbc_, SQL_MAX_DRIVER_CONNECTIONS, &most, sizeof most,
                           nullptr),
            SQL_SUCCESS);
#ifdef __SANITIZE_ADDRESS__
  EXPECT_EQ(most, 1);  // AddressSanitizer's runtime allows no further copy
#else
  EXPECT_EQ(most, 16);  // one instance of the module a connection, at most
                        // glibc's 16 link-map namespaces
#endif
}

TEST_F(EntryPoints, DiagnosticsReadInBothFormsAndInPieces) {
  SQLHANDLE stmt = SQL_NULL_HANDLE;
  // A statement needs an open connection. As no statement handle comes of this, the error is
  // recorded on the connection, where the rest of the test reads it.
  ASSERT_EQ(FN(SQLAllocHandle)(SQL_HANDLE_STMT, dbc_, &stmt), SQL_ERROR);

  SQLWCHAR state[6];
  SQLWCHAR message[256];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  // Unlike SQLGetInfoW, this call counts in characters, so it is given 256 and not sizeof message.
  // The length 47 below is 21 characters of prefix and 26 of text.
  ASSERT_EQ(FN(SQLGetDiagRecW)(SQL_HANDLE_DBC, dbc_, 1, state, &native, message,
                               256, &length),
            SQL_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(state)), u"08003");
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(message)),
            u"[Norbeck][DoZod-ODBC]the connection is not open");
  EXPECT_EQ(length, 47);

  SQLCHAR cut[10];
  // Ten bytes hold the nine characters of "[Norbeck]" and the NUL. It is the same record again,
  // since reading a record does not remove it.
  EXPECT_EQ(FN(SQLGetDiagRec)(SQL_HANDLE_DBC, dbc_, 1, nullptr, nullptr, cut,
                              sizeof cut, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(cut), "[Norbeck]");
  // Records are numbered from 1 and there is just one. The cut read above returned
  // SQL_SUCCESS_WITH_INFO without adding a record of its own.
  EXPECT_EQ(FN(SQLGetDiagRec)(SQL_HANDLE_DBC, dbc_, 2, nullptr, nullptr, cut,
                              sizeof cut, &length),
            SQL_NO_DATA);

  SQLINTEGER count = 0;
  // Record 0 is the header, which holds the number of records. An integer field needs no buffer
  // length.
  ASSERT_EQ(FN(SQLGetDiagField)(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_NUMBER,
                                &count, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(count, 1);
  char origin[32];
  ASSERT_EQ(FN(SQLGetDiagField)(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_CLASS_ORIGIN,
                                origin, sizeof origin, &length),
            SQL_SUCCESS);
  EXPECT_STREQ(origin, "ISO 9075");
}

// The connection attribute is set and read back with no connection open, so the driver has to
// remember it on the handle. The environment's version is the one SetUp set.
TEST_F(EntryPoints, AttributesKeepWhatIsSet) {
  ASSERT_EQ(FN(SQLSetConnectAttr)(
                dbc_, SQL_ATTR_AUTOCOMMIT,
                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  SQLUINTEGER autocommit = 99;
  ASSERT_EQ(
      FN(SQLGetConnectAttr)(dbc_, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr),
      SQL_SUCCESS);
  EXPECT_EQ(autocommit, SQL_AUTOCOMMIT_OFF);
  SQLINTEGER version = 0;
  ASSERT_EQ(
      FN(SQLGetEnvAttr)(env_, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr),
      SQL_SUCCESS);
  EXPECT_EQ(version, SQL_OV_ODBC3);
}

// --- Error paths -------------------------------------------------------------

TEST_F(EntryPoints, CallsOutOfOrderOrWithBadArgumentsSayWhy) {
  // The call is stored and runs only in the loop below. Its lambda captures by reference, so the
  // texts it uses must live as long as the table.
  struct Case {
    const char* name;
    std::function<SQLRETURN()> call;
    SQLSMALLINT type;
    const char* state;
    const char* message;  // "" when only the state is checked
  };
  // Non-const arrays, because the ODBC prototypes take SQLCHAR* without const. The brace after
  // PWD= opens a quoted value, which only a closing brace would end.
  SQLCHAR broken[] = "DSN=DoZod;PWD={abc";
  SQLCHAR plain[] = "DSN=DoZod";
  const Case kCases[] = {
      {"disconnect without a connection",
       [&] { return FN(SQLDisconnect)(dbc_); }, SQL_HANDLE_DBC, "08003", ""},
      {"commit without a connection",
       [&] { return FN(SQLEndTran)(SQL_HANDLE_DBC, dbc_, SQL_COMMIT); },
       SQL_HANDLE_DBC, "08003", ""},
      {"an unknown transaction operation",
       [&] { return FN(SQLEndTran)(SQL_HANDLE_DBC, dbc_, 7); }, SQL_HANDLE_DBC,
       "HY012", ""},
      {"a brace that never closes",
       [&] {
         // Parsing fails before any connection is tried, and the message names the keyword but not
         // its value, which is a password.
         return FN(SQLDriverConnect)(dbc_, nullptr, broken, SQL_NTS, nullptr, 0,
                                     nullptr, SQL_DRIVER_NOPROMPT);
       },
       SQL_HANDLE_DBC, "HY000",
       "[Norbeck][DoZod-ODBC]invalid connection string: the value of PWD "
       "opens a brace it never closes"},
      {"an unknown driver completion",
       [&] {
         return FN(SQLDriverConnect)(dbc_, nullptr, plain, SQL_NTS, nullptr, 0,
                                     nullptr, 77);
       },
       SQL_HANDLE_DBC, "HY110", ""},
      {"a negative text length",
       [&] { return FN(SQLConnect)(dbc_, plain, -7, nullptr, 0, nullptr, 0); },
       SQL_HANDLE_DBC, "HY090", ""},
      {"an unknown connection attribute",
       [&] { return FN(SQLSetConnectAttr)(dbc_, 12345, nullptr, 0); },
       SQL_HANDLE_DBC, "HY092", ""},
      {"an unknown information type",
       [&] { return FN(SQLGetInfo)(dbc_, 9999, nullptr, 0, nullptr); },
       SQL_HANDLE_DBC, "HY096", ""},
      {"an ODBC version that does not exist",
       [&] {
         return FN(SQLSetEnvAttr)(env_, SQL_ATTR_ODBC_VERSION,
                                  reinterpret_cast<SQLPOINTER>(5), 0);
       },
       SQL_HANDLE_ENV, "HY024", ""},
      {"freeing an environment that has a connection",
       [&] { return FN(SQLFreeHandle)(SQL_HANDLE_ENV, env_); }, SQL_HANDLE_ENV,
       "HY010", ""},
  };
  // The cases share two handles and Diag reads record 1, so each failing call has to replace the
  // records of the one before. Otherwise an earlier SQLSTATE would show up here.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), SQL_ERROR);
    auto [state, message] =
        Diag(c.type, c.type == SQL_HANDLE_ENV ? env_ : dbc_);
    EXPECT_EQ(state, c.state);
    if (*c.message) {
      EXPECT_EQ(message, c.message);
    }
  }
}

// Uses no fixture, since that loads the driver from its build path. dir is declared before driver,
// so the copy is unloaded before dir is destroyed.
TEST(EntryPointsWithoutModule, ConnectSaysTheModuleCannotBeLoaded) {
  // A copy of the driver in a folder without LoginDialog.so.
  lm::test::TempDir dir;
  std::string copy = dir.File("libdozododbc.so");
  std::filesystem::copy_file(DOZOD_DRIVER_PATH, copy);
  Driver driver(copy);
  auto alloc = driver.Get<decltype(::SQLAllocHandle)>("SQLAllocHandle");
  auto connect = driver.Get<decltype(::SQLConnect)>("SQLConnect");
  auto diag = driver.Get<decltype(::SQLGetDiagRec)>("SQLGetDiagRec");
  SQLHANDLE env, dbc;
  ASSERT_EQ(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  ASSERT_EQ(alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  SQLCHAR dsn[] = "DoZod";
  // Null user and password with length 0 mean that neither is given. Loading the module is the
  // step that fails, and it fails as a connection error, 08001.
  EXPECT_EQ(connect(dbc, dsn, SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  SQLCHAR state[6], message[512];
  ASSERT_EQ(diag(SQL_HANDLE_DBC, dbc, 1, state, nullptr, message,
                 sizeof message, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "08001");
  std::string text = reinterpret_cast<char*>(message);
  // The path in the message lies beside the copy, so the driver looks for the module in its own
  // folder. Only the beginning is compared; the whole text is printed if it differs.
  EXPECT_EQ(
      text.rfind(
          "[Norbeck][DoZod-ODBC]cannot load " + dir.File("LoginDialog.so"), 0),
      0u)
      << text;
  // A failed connect leaves a handle that can still be freed, connection before environment, and
  // both while the driver is loaded.
  driver.Get<decltype(::SQLFreeHandle)>("SQLFreeHandle")(SQL_HANDLE_DBC, dbc);
  driver.Get<decltype(::SQLFreeHandle)>("SQLFreeHandle")(SQL_HANDLE_ENV, env);
}

}  // namespace
