// The ODBC entry points of libdozododbc.so, narrow and wide.
//
// Each entry point is a few lines: check the handle, hold its EntryLock, turn
// the caller's texts into narrow host texts (the wide ones from UTF-16), run
// one operation of the connection, statement, column, cursor or diagnostics
// files, and write its texts back into the caller's buffers, cut with 01004
// where they do not fit. Nothing thrown ever leaves
// an entry point: the last guard turns it into SQL_ERROR with HY001 or HY000.
//
// A narrow function and its wide (W) twin share one body, a template over the
// caller's character unit (SQLCHAR or SQLWCHAR): each of the two is written
// out under its own name and only passes its arguments on, so that the two
// never differ but in their unit. The conversions of the caller's buffers
// are in text_buffers.h.
//
// Lengths follow ODBC: the wide functions count texts in characters, except
// SQLGetInfoW, SQLGetConnectAttrW, SQLGetStmtAttrW, SQLColAttributeW and
// SQLGetDiagFieldW, which count bytes.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <array>
#include <new>
#include <tuple>
#include <type_traits>

#include "driver/bindings.h"
#include "driver/catalog.h"
#include "driver/cursor.h"
#include "driver/describe_col.h"
#include "driver/descriptors.h"
#include "driver/get_diag.h"
#include "driver/statement.h"
#include "driver/text_buffers.h"

#define DOZOD_EXPORT extern "C" __attribute__((visibility("default")))

using namespace lm::driver;  // NOLINT: the entry points are the driver's face

namespace {

// --- Guards --------------------------------------------------------------

template <typename Body>
SQLRETURN Guarded(Handle* h, Body body) noexcept {
  try {
    EntryLock lock(h);
    return body();
  } catch (const std::bad_alloc&) {
    if (h) {
      h->diag.Clear();
      h->diag.Add("HY001", "out of memory");
    }
  } catch (...) {
    if (h) {
      h->diag.Clear();
      h->diag.Add("HY000", "internal error");
    }
  }
  return SQL_ERROR;
}

template <typename T>
constexpr SQLSMALLINT kKindOf =
    std::is_same_v<T, Environment>  ? SQL_HANDLE_ENV
    : std::is_same_v<T, Connection> ? SQL_HANDLE_DBC
    : std::is_same_v<T, Descriptor> ? SQL_HANDLE_DESC
                                    : SQL_HANDLE_STMT;

// Runs body(h) under the guard, h being `handle` as a live T (whose
// diagnostics receive a failure the guard catches); SQL_INVALID_HANDLE,
// without the lock, when it is not one.
template <typename T, typename Body>
SQLRETURN On(SQLHANDLE handle, Body body) noexcept {
  T* h = AsHandle<T>(handle, kKindOf<T>);
  if (h == nullptr) return SQL_INVALID_HANDLE;
  if constexpr (std::is_same_v<T, Statement>) {
    // A SQLCancel from another thread may reach what runs for a statement.
    return Guarded(h, [&]() -> SQLRETURN {
      return RunCancellable(h, [&] { return body(h); });
    });
  } else {
    return Guarded(h, [&]() -> SQLRETURN { return body(h); });
  }
}

Handle* AnyHandle(SQLSMALLINT type, SQLHANDLE h) {
  switch (type) {
    case SQL_HANDLE_ENV:
      return AsHandle<Environment>(h, SQL_HANDLE_ENV);
    case SQL_HANDLE_DBC:
      return AsHandle<Connection>(h, SQL_HANDLE_DBC);
    case SQL_HANDLE_STMT:
      return AsHandle<Statement>(h, SQL_HANDLE_STMT);
    case SQL_HANDLE_DESC:
      return AsHandle<Descriptor>(h, SQL_HANDLE_DESC);
    default:
      return nullptr;
  }
}

// --- Values out ----------------------------------------------------------

// The body of the attribute and information getters: get(h, key, &value)
// on a live T, then the value written for a caller of character unit Char.
template <typename Char, typename T, typename Key, typename Length>
SQLRETURN GetValue(SQLHANDLE handle, SQLRETURN (*get)(T*, Key, AttrValue*),
                   Key key, SQLPOINTER buffer, SQLLEN capacity,
                   Length* length) {
  return On<T>(handle, [&](T* h) {
    AttrValue v;
    SQLRETURN rc = get(h, key, &v);
    return ValueOut(h, rc, v, buffer, capacity, kWide<Char>, length);
  });
}

// --- Connection ----------------------------------------------------------

template <typename Char>
SQLRETURN DoConnect(SQLHDBC handle, Char* dsn, SQLSMALLINT dsn_length,
                    Char* uid, SQLSMALLINT uid_length, Char* pwd,
                    SQLSMALLINT pwd_length) {
  return On<Connection>(handle, [&](Connection* dbc) -> SQLRETURN {
    dbc->diag.Clear();
    Arg d, u, p;
    if (!TextIn(dbc, dsn, dsn_length, &d) ||
        !TextIn(dbc, uid, uid_length, &u) ||
        !TextIn(dbc, pwd, pwd_length, &p)) {
      return SQL_ERROR;
    }
    SQLRETURN rc =
        ConnectToDsn(dbc, OrEmpty(d), OrEmpty(u), OrEmpty(p), kWide<Char>);
    Wipe(&p);
    return rc;
  });
}

template <typename Char>
SQLRETURN DoDriverConnect(SQLHDBC handle, Char* in, SQLSMALLINT in_length,
                          Char* out, SQLSMALLINT capacity,
                          SQLSMALLINT* out_length, SQLUSMALLINT completion) {
  return On<Connection>(handle, [&](Connection* dbc) -> SQLRETURN {
    dbc->diag.Clear();
    Arg text;
    if (!TextIn(dbc, in, in_length, &text)) return SQL_ERROR;
    std::string done;
    std::string_view given = text ? std::string_view(*text) : "";
    SQLRETURN rc = DriverConnect(dbc, given, completion, kWide<Char>, &done);
    Wipe(&text);
    if (!SQL_SUCCEEDED(rc)) return rc;
    return Cut(dbc, rc,
               TextOut(done, out, capacity, kWide<Char>, false, out_length));
  });
}

// The text attributes come as texts of the caller's unit; their length (for
// the wide form in bytes) is read only for them.
template <typename Char>
SQLRETURN DoSetConnectAttr(SQLHDBC handle, SQLINTEGER attribute,
                           SQLPOINTER value, SQLINTEGER length) {
  return On<Connection>(handle, [&](Connection* dbc) -> SQLRETURN {
    dbc->diag.Clear();
    if (!IsTextConnectAttr(attribute)) {
      return SetConnectAttr(dbc, attribute, value, nullptr);
    }
    SQLINTEGER units = kWide<Char> && length != SQL_NTS
                           ? length / static_cast<SQLINTEGER>(sizeof(Char))
                           : length;
    Arg text;
    if (!TextIn(dbc, static_cast<const Char*>(value), units, &text)) {
      return SQL_ERROR;
    }
    std::string s = OrEmpty(text);
    return SetConnectAttr(dbc, attribute, value, &s);
  });
}

template <typename Char>
SQLRETURN DoNativeSql(SQLHDBC handle, Char* in, SQLINTEGER in_length, Char* out,
                      SQLINTEGER capacity, SQLINTEGER* length) {
  return On<Connection>(handle, [&](Connection* dbc) -> SQLRETURN {
    dbc->diag.Clear();
    Arg text;
    if (!TextIn(dbc, in, in_length, &text)) return SQL_ERROR;
    std::string native;
    SQLRETURN rc = NativeSql(dbc, OrEmpty(text), &native);
    return Cut(dbc, rc,
               TextOut(native, out, capacity, kWide<Char>, false, length));
  });
}

// --- Descriptors ---------------------------------------------------------

DOZOD_EXPORT SQLRETURN SQLSetDescField(SQLHDESC handle, SQLSMALLINT record,
                                       SQLSMALLINT field, SQLPOINTER value,
                                       SQLINTEGER) {
  return On<Descriptor>(handle, [&](Descriptor* d) {
    return SetDescField(d, record, field, value);
  });
}

DOZOD_EXPORT SQLRETURN SQLSetDescFieldW(SQLHDESC handle, SQLSMALLINT record,
                                        SQLSMALLINT field, SQLPOINTER value,
                                        SQLINTEGER length) {
  return SQLSetDescField(handle, record, field, value, length);
}

template <typename Char>
SQLRETURN DoGetDescField(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT field,
                         SQLPOINTER value, SQLINTEGER capacity,
                         SQLINTEGER* length) {
  return On<Descriptor>(handle, [&](Descriptor* d) {
    AttrValue v;
    SQLRETURN rc = GetDescField(d, record, field, &v);
    return ValueOut(d, rc, v, value, capacity, kWide<Char>, length);
  });
}

DOZOD_EXPORT SQLRETURN SQLGetDescField(SQLHDESC handle, SQLSMALLINT record,
                                       SQLSMALLINT field, SQLPOINTER value,
                                       SQLINTEGER capacity,
                                       SQLINTEGER* length) {
  return DoGetDescField<SQLCHAR>(handle, record, field, value, capacity,
                                 length);
}

DOZOD_EXPORT SQLRETURN SQLGetDescFieldW(SQLHDESC handle, SQLSMALLINT record,
                                        SQLSMALLINT field, SQLPOINTER value,
                                        SQLINTEGER capacity,
                                        SQLINTEGER* length) {
  return DoGetDescField<SQLWCHAR>(handle, record, field, value, capacity,
                                  length);
}

// --- Statements ----------------------------------------------------------
//
// A narrow and a wide form without texts share a body too, rather than one
// calling the other: an exported name called from inside the driver could
// bind to the driver manager's function of that name.

// No statement attribute is a text.
SQLRETURN DoSetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute,
                        SQLPOINTER value) {
  return On<Statement>(handle, [&](Statement* stmt) {
    return SetStmtAttr(stmt, attribute, value);
  });
}

// SQLPrepare and SQLExecDirect: run(stmt, sql) with the statement's text.
template <typename Char, typename Run>
SQLRETURN WithSql(SQLHSTMT handle, Char* text, SQLINTEGER length, Run run) {
  return On<Statement>(handle, [&](Statement* stmt) -> SQLRETURN {
    stmt->diag.Clear();
    Arg sql;
    if (!TextIn(stmt, text, length, &sql)) return SQL_ERROR;
    return run(stmt, OrEmpty(sql));
  });
}

template <typename Char>
SQLRETURN DoDescribeCol(SQLHSTMT handle, SQLUSMALLINT column, Char* name,
                        SQLSMALLINT capacity, SQLSMALLINT* name_length,
                        SQLSMALLINT* data_type, SQLULEN* column_size,
                        SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable) {
  return On<Statement>(handle, [&](Statement* stmt) {
    return WriteColumnDescription(stmt, column, name, capacity, name_length,
                                  data_type, column_size, decimal_digits,
                                  nullable, kWide<Char>);
  });
}

template <typename Char>
SQLRETURN DoColAttribute(SQLHSTMT handle, SQLUSMALLINT column,
                         SQLUSMALLINT field, SQLPOINTER text,
                         SQLSMALLINT capacity, SQLSMALLINT* length,
                         SQLLEN* numeric) {
  return On<Statement>(handle, [&](Statement* stmt) {
    return WriteColumnAttribute(stmt, column, field, text, capacity, length,
                                numeric, kWide<Char>);
  });
}

DOZOD_EXPORT SQLRETURN SQLBindParameter(SQLHSTMT handle, SQLUSMALLINT number,
                                        SQLSMALLINT io_type, SQLSMALLINT c_type,
                                        SQLSMALLINT sql_type,
                                        SQLULEN column_size,
                                        SQLSMALLINT decimal_digits,
                                        SQLPOINTER buffer, SQLLEN buffer_length,
                                        SQLLEN* indicator) {
  return On<Statement>(handle, [&](Statement* stmt) {
    return BindParameter(stmt, number, io_type, c_type, sql_type, column_size,
                         decimal_digits, buffer, buffer_length, indicator);
  });
}

DOZOD_EXPORT SQLRETURN SQLDescribeParam(SQLHSTMT handle, SQLUSMALLINT number,
                                        SQLSMALLINT* sql_type,
                                        SQLULEN* column_size,
                                        SQLSMALLINT* decimal_digits,
                                        SQLSMALLINT* nullable) {
  return On<Statement>(handle, [&](Statement* stmt) {
    return DescribeParam(stmt, number, sql_type, column_size, decimal_digits,
                         nullable);
  });
}

DOZOD_EXPORT SQLRETURN SQLParamData(SQLHSTMT handle, SQLPOINTER* value) {
  return On<Statement>(handle,
                       [&](Statement* stmt) { return ParamData(stmt, value); });
}

DOZOD_EXPORT SQLRETURN SQLPutData(SQLHSTMT handle, SQLPOINTER data,
                                  SQLLEN length) {
  return On<Statement>(
      handle, [&](Statement* stmt) { return PutData(stmt, data, length); });
}

// --- Catalog -------------------------------------------------------------

// The catalog functions: run(stmt, name...) with the caller's names, given
// as texts and their lengths, read in order; SQL_ERROR (with the record
// added) when one cannot be read.
template <typename Char, size_t N, typename Run>
SQLRETURN WithNames(SQLHSTMT handle, Char* const (&texts)[N],
                    const SQLSMALLINT (&lengths)[N], Run run) {
  return On<Statement>(handle, [&](Statement* stmt) -> SQLRETURN {
    stmt->diag.Clear();
    std::array<Arg, N> names;
    for (size_t i = 0; i < N; ++i) {
      if (!TextIn(stmt, texts[i], lengths[i], &names[i])) return SQL_ERROR;
    }
    return std::apply([&](const auto&... name) { return run(stmt, name...); },
                      names);
  });
}

// The data type argument is a number.
SQLRETURN DoGetTypeInfo(SQLHSTMT handle, SQLSMALLINT type) {
  return On<Statement>(
      handle, [&](Statement* stmt) { return GetTypeInfo(stmt, type); });
}

template <typename Char>
SQLRETURN DoGetCursorName(SQLHSTMT handle, Char* out, SQLSMALLINT capacity,
                          SQLSMALLINT* length) {
  return On<Statement>(handle, [&](Statement* stmt) -> SQLRETURN {
    std::string name;
    SQLRETURN rc = GetCursorName(stmt, &name);
    return Cut(stmt, rc,
               TextOut(name, out, capacity, kWide<Char>, false, length));
  });
}

template <typename Char>
SQLRETURN DoSetCursorName(SQLHSTMT handle, Char* name, SQLSMALLINT length) {
  return On<Statement>(handle, [&](Statement* stmt) -> SQLRETURN {
    stmt->diag.Clear();
    Arg text;
    if (!TextIn(stmt, name, length, &text)) return SQL_ERROR;
    if (!text) {
      stmt->diag.Add("HY009", "the cursor name is a null pointer");
      return SQL_ERROR;
    }
    return SetCursorName(stmt, *text);
  });
}

// --- Diagnostics ---------------------------------------------------------

// Runs body(h) for any kind of handle. The guard leaves the handle's records
// alone: they are what is being read.
template <typename Body>
SQLRETURN OnDiagnostics(SQLSMALLINT type, SQLHANDLE handle, Body body) {
  Handle* h = AnyHandle(type, handle);
  if (h == nullptr) return SQL_INVALID_HANDLE;
  return Guarded(nullptr, [&]() -> SQLRETURN {
    EntryLock lock(h);
    return body(h);
  });
}

template <typename Char>
SQLRETURN DoGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                       Char* sqlstate, SQLINTEGER* native, Char* message,
                       SQLSMALLINT capacity, SQLSMALLINT* length) {
  return OnDiagnostics(type, handle, [&](Handle* h) {
    return GetDiagRec(h, record, sqlstate, native, message, capacity, length,
                      kWide<Char>);
  });
}

template <typename Char>
SQLRETURN DoGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                         SQLSMALLINT field, SQLPOINTER info,
                         SQLSMALLINT capacity, SQLSMALLINT* length) {
  return OnDiagnostics(type, handle, [&](Handle* h) {
    return GetDiagField(type, h, record, field, info, capacity, length,
                        kWide<Char>);
  });
}

}  // namespace

// --- Handles -------------------------------------------------------------

DOZOD_EXPORT SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input,
                                      SQLHANDLE* output) {
  if (output == nullptr) return SQL_ERROR;
  switch (type) {
    case SQL_HANDLE_ENV: {
      Environment* env = nullptr;
      SQLRETURN rc = AllocEnvironment(&env);
      *output = env;
      return rc;
    }
    case SQL_HANDLE_DBC:
      return On<Environment>(input, [&](Environment* env) {
        Connection* dbc = nullptr;
        SQLRETURN rc = AllocConnection(env, &dbc);
        *output = dbc;
        return rc;
      });
    case SQL_HANDLE_STMT:
      return On<Connection>(input, [&](Connection* dbc) {
        Statement* stmt = nullptr;
        SQLRETURN rc = AllocStatement(dbc, &stmt);
        *output = stmt;
        return rc;
      });
    case SQL_HANDLE_DESC:
      return On<Connection>(
          input, [&](Connection* dbc) { return AllocDescriptor(dbc, output); });
    default:
      return SQL_ERROR;
  }
}

DOZOD_EXPORT SQLRETURN SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  Handle* h = AnyHandle(type, handle);
  if (h == nullptr) return SQL_INVALID_HANDLE;
  return Guarded(h, [&]() -> SQLRETURN {
    switch (type) {
      case SQL_HANDLE_ENV:
        return FreeEnvironment(static_cast<Environment*>(h));
      case SQL_HANDLE_DBC:
        return FreeConnection(static_cast<Connection*>(h));
      case SQL_HANDLE_DESC:
        // The implicit descriptors go with their statement.
        h->diag.Clear();
        h->diag.Add("HY017",
                    "an implicit descriptor is freed with its statement");
        return SQL_ERROR;
      default:
        return FreeStatement(static_cast<Statement*>(h), SQL_DROP);
    }
  });
}

DOZOD_EXPORT SQLRETURN SQLFreeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
  return On<Statement>(
      handle, [&](Statement* stmt) { return FreeStatement(stmt, option); });
}

// --- Environment ---------------------------------------------------------

DOZOD_EXPORT SQLRETURN SQLSetEnvAttr(SQLHENV handle, SQLINTEGER attribute,
                                     SQLPOINTER value, SQLINTEGER) {
  return On<Environment>(handle, [&](Environment* env) {
    return SetEnvAttr(env, attribute, value);
  });
}

DOZOD_EXPORT SQLRETURN SQLGetEnvAttr(SQLHENV handle, SQLINTEGER attribute,
                                     SQLPOINTER value, SQLINTEGER capacity,
                                     SQLINTEGER* length) {
  return GetValue<SQLCHAR>(handle, GetEnvAttr, attribute, value, capacity,
                           length);
}

// --- Connection ----------------------------------------------------------

DOZOD_EXPORT SQLRETURN SQLConnect(SQLHDBC handle, SQLCHAR* dsn,
                                  SQLSMALLINT dsn_length, SQLCHAR* uid,
                                  SQLSMALLINT uid_length, SQLCHAR* pwd,
                                  SQLSMALLINT pwd_length) {
  return DoConnect(handle, dsn, dsn_length, uid, uid_length, pwd, pwd_length);
}

DOZOD_EXPORT SQLRETURN SQLConnectW(SQLHDBC handle, SQLWCHAR* dsn,
                                   SQLSMALLINT dsn_length, SQLWCHAR* uid,
                                   SQLSMALLINT uid_length, SQLWCHAR* pwd,
                                   SQLSMALLINT pwd_length) {
  return DoConnect(handle, dsn, dsn_length, uid, uid_length, pwd, pwd_length);
}

DOZOD_EXPORT SQLRETURN SQLDriverConnect(SQLHDBC handle, SQLHWND, SQLCHAR* in,
                                        SQLSMALLINT in_length, SQLCHAR* out,
                                        SQLSMALLINT capacity,
                                        SQLSMALLINT* out_length,
                                        SQLUSMALLINT completion) {
  return DoDriverConnect(handle, in, in_length, out, capacity, out_length,
                         completion);
}

DOZOD_EXPORT SQLRETURN SQLDriverConnectW(SQLHDBC handle, SQLHWND, SQLWCHAR* in,
                                         SQLSMALLINT in_length, SQLWCHAR* out,
                                         SQLSMALLINT capacity,
                                         SQLSMALLINT* out_length,
                                         SQLUSMALLINT completion) {
  return DoDriverConnect(handle, in, in_length, out, capacity, out_length,
                         completion);
}

DOZOD_EXPORT SQLRETURN SQLDisconnect(SQLHDBC handle) {
  return On<Connection>(handle, Disconnect);
}

DOZOD_EXPORT SQLRETURN SQLSetConnectAttr(SQLHDBC handle, SQLINTEGER attribute,
                                         SQLPOINTER value, SQLINTEGER length) {
  return DoSetConnectAttr<SQLCHAR>(handle, attribute, value, length);
}

DOZOD_EXPORT SQLRETURN SQLSetConnectAttrW(SQLHDBC handle, SQLINTEGER attribute,
                                          SQLPOINTER value, SQLINTEGER length) {
  return DoSetConnectAttr<SQLWCHAR>(handle, attribute, value, length);
}

DOZOD_EXPORT SQLRETURN SQLGetConnectAttr(SQLHDBC handle, SQLINTEGER attribute,
                                         SQLPOINTER value, SQLINTEGER capacity,
                                         SQLINTEGER* length) {
  return GetValue<SQLCHAR>(handle, GetConnectAttr, attribute, value, capacity,
                           length);
}

DOZOD_EXPORT SQLRETURN SQLGetConnectAttrW(SQLHDBC handle, SQLINTEGER attribute,
                                          SQLPOINTER value, SQLINTEGER capacity,
                                          SQLINTEGER* length) {
  return GetValue<SQLWCHAR>(handle, GetConnectAttr, attribute, value, capacity,
                            length);
}

DOZOD_EXPORT SQLRETURN SQLGetInfo(SQLHDBC handle, SQLUSMALLINT type,
                                  SQLPOINTER value, SQLSMALLINT capacity,
                                  SQLSMALLINT* length) {
  return GetValue<SQLCHAR>(handle, GetInfo, type, value, capacity, length);
}

DOZOD_EXPORT SQLRETURN SQLGetInfoW(SQLHDBC handle, SQLUSMALLINT type,
                                   SQLPOINTER value, SQLSMALLINT capacity,
                                   SQLSMALLINT* length) {
  return GetValue<SQLWCHAR>(handle, GetInfo, type, value, capacity, length);
}

DOZOD_EXPORT SQLRETURN SQLGetFunctions(SQLHDBC handle, SQLUSMALLINT function,
                                       SQLUSMALLINT* supported) {
  return On<Connection>(handle, [&](Connection* dbc) {
    return GetFunctions(dbc, function, supported);
  });
}

DOZOD_EXPORT SQLRETURN SQLEndTran(SQLSMALLINT type, SQLHANDLE handle,
                                  SQLSMALLINT completion) {
  Handle* h = AnyHandle(type, handle);
  if (h == nullptr || type == SQL_HANDLE_STMT) return SQL_INVALID_HANDLE;
  return Guarded(h, [&]() -> SQLRETURN {
    if (type == SQL_HANDLE_DBC) {
      return EndTran(static_cast<Connection*>(h), completion);
    }
    return EndTranAll(static_cast<Environment*>(h), completion);
  });
}

DOZOD_EXPORT SQLRETURN SQLNativeSql(SQLHDBC handle, SQLCHAR* in,
                                    SQLINTEGER in_length, SQLCHAR* out,
                                    SQLINTEGER capacity, SQLINTEGER* length) {
  return DoNativeSql(handle, in, in_length, out, capacity, length);
}

DOZOD_EXPORT SQLRETURN SQLNativeSqlW(SQLHDBC handle, SQLWCHAR* in,
                                     SQLINTEGER in_length, SQLWCHAR* out,
                                     SQLINTEGER capacity, SQLINTEGER* length) {
  return DoNativeSql(handle, in, in_length, out, capacity, length);
}

// --- Statement attributes ------------------------------------------------

DOZOD_EXPORT SQLRETURN SQLSetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute,
                                      SQLPOINTER value, SQLINTEGER) {
  return DoSetStmtAttr(handle, attribute, value);
}

DOZOD_EXPORT SQLRETURN SQLSetStmtAttrW(SQLHSTMT handle, SQLINTEGER attribute,
                                       SQLPOINTER value, SQLINTEGER) {
  return DoSetStmtAttr(handle, attribute, value);
}

DOZOD_EXPORT SQLRETURN SQLGetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute,
                                      SQLPOINTER value, SQLINTEGER capacity,
                                      SQLINTEGER* length) {
  return GetValue<SQLCHAR>(handle, GetStmtAttr, attribute, value, capacity,
                           length);
}

DOZOD_EXPORT SQLRETURN SQLGetStmtAttrW(SQLHSTMT handle, SQLINTEGER attribute,
                                       SQLPOINTER value, SQLINTEGER capacity,
                                       SQLINTEGER* length) {
  return GetValue<SQLWCHAR>(handle, GetStmtAttr, attribute, value, capacity,
                            length);
}

// --- Statements ----------------------------------------------------------

DOZOD_EXPORT SQLRETURN SQLPrepare(SQLHSTMT handle, SQLCHAR* text,
                                  SQLINTEGER length) {
  return WithSql(handle, text, length, Prepare);
}

DOZOD_EXPORT SQLRETURN SQLPrepareW(SQLHSTMT handle, SQLWCHAR* text,
                                   SQLINTEGER length) {
  return WithSql(handle, text, length, Prepare);
}

DOZOD_EXPORT SQLRETURN SQLExecute(SQLHSTMT handle) {
  return On<Statement>(handle, Execute);
}

DOZOD_EXPORT SQLRETURN SQLExecDirect(SQLHSTMT handle, SQLCHAR* text,
                                     SQLINTEGER length) {
  return WithSql(handle, text, length, ExecDirect);
}

DOZOD_EXPORT SQLRETURN SQLExecDirectW(SQLHSTMT handle, SQLWCHAR* text,
                                      SQLINTEGER length) {
  return WithSql(handle, text, length, ExecDirect);
}

DOZOD_EXPORT SQLRETURN SQLNumResultCols(SQLHSTMT handle, SQLSMALLINT* count) {
  return On<Statement>(
      handle, [&](Statement* stmt) { return NumResultCols(stmt, count); });
}

DOZOD_EXPORT SQLRETURN SQLDescribeCol(
    SQLHSTMT handle, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT capacity,
    SQLSMALLINT* name_length, SQLSMALLINT* data_type, SQLULEN* column_size,
    SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable) {
  return DoDescribeCol(handle, column, name, capacity, name_length, data_type,
                       column_size, decimal_digits, nullable);
}

DOZOD_EXPORT SQLRETURN SQLDescribeColW(
    SQLHSTMT handle, SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT capacity,
    SQLSMALLINT* name_length, SQLSMALLINT* data_type, SQLULEN* column_size,
    SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable) {
  return DoDescribeCol(handle, column, name, capacity, name_length, data_type,
                       column_size, decimal_digits, nullable);
}

DOZOD_EXPORT SQLRETURN SQLColAttribute(SQLHSTMT handle, SQLUSMALLINT column,
                                       SQLUSMALLINT field, SQLPOINTER text,
                                       SQLSMALLINT capacity,
                                       SQLSMALLINT* length, SQLLEN* numeric) {
  return DoColAttribute<SQLCHAR>(handle, column, field, text, capacity, length,
                                 numeric);
}

DOZOD_EXPORT SQLRETURN SQLColAttributeW(SQLHSTMT handle, SQLUSMALLINT column,
                                        SQLUSMALLINT field, SQLPOINTER text,
                                        SQLSMALLINT capacity,
                                        SQLSMALLINT* length, SQLLEN* numeric) {
  return DoColAttribute<SQLWCHAR>(handle, column, field, text, capacity, length,
                                  numeric);
}

DOZOD_EXPORT SQLRETURN SQLBindCol(SQLHSTMT handle, SQLUSMALLINT column,
                                  SQLSMALLINT c_type, SQLPOINTER buffer,
                                  SQLLEN capacity, SQLLEN* indicator) {
  return On<Statement>(handle, [&](Statement* stmt) {
    return BindCol(stmt, column, c_type, buffer, capacity, indicator);
  });
}

DOZOD_EXPORT SQLRETURN SQLFetch(SQLHSTMT handle) {
  return On<Statement>(handle, Fetch);
}

DOZOD_EXPORT SQLRETURN SQLFetchScroll(SQLHSTMT handle, SQLSMALLINT orientation,
                                      SQLLEN offset) {
  return On<Statement>(handle, [&](Statement* stmt) {
    return FetchScroll(stmt, orientation, offset);
  });
}

DOZOD_EXPORT SQLRETURN SQLGetData(SQLHSTMT handle, SQLUSMALLINT column,
                                  SQLSMALLINT c_type, SQLPOINTER buffer,
                                  SQLLEN capacity, SQLLEN* indicator) {
  return On<Statement>(handle, [&](Statement* stmt) {
    return GetData(stmt, column, c_type, buffer, capacity, indicator);
  });
}

DOZOD_EXPORT SQLRETURN SQLRowCount(SQLHSTMT handle, SQLLEN* count) {
  return On<Statement>(handle,
                       [&](Statement* stmt) { return RowCount(stmt, count); });
}

DOZOD_EXPORT SQLRETURN SQLCloseCursor(SQLHSTMT handle) {
  return On<Statement>(handle,
                       [](Statement* stmt) { return CloseCursor(stmt, true); });
}

DOZOD_EXPORT SQLRETURN SQLCancel(SQLHSTMT handle) {
  // Called from another thread while a call of the connection runs: it
  // waits for no lock and asks the gateway to stop what runs for the
  // statement, whose call then fails with HY008. Between calls it ends an
  // execution that waits for data at execution.
  auto* stmt = AsHandle<Statement>(handle, SQL_HANDLE_STMT);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  try {
    EntryLock lock(stmt, std::try_to_lock);
    if (lock.owns()) {
      CancelNeedData(stmt);
    } else {
      CancelRunning(stmt);
    }
  } catch (...) {
    // Out of memory or a lock that failed: nothing was cancelled, and the
    // running call goes on; the cancel's own diagnostics belong to that call.
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

DOZOD_EXPORT SQLRETURN SQLCancelHandle(SQLSMALLINT type, SQLHANDLE handle) {
  // A statement's is SQLCancel; a connection runs no function
  // asynchronously, so there is nothing of its own to cancel.
  if (type == SQL_HANDLE_STMT) return SQLCancel(handle);
  if (type == SQL_HANDLE_DBC) {
    return AsHandle<Connection>(handle, SQL_HANDLE_DBC) ? SQL_SUCCESS
                                                        : SQL_INVALID_HANDLE;
  }
  return SQL_INVALID_HANDLE;
}

DOZOD_EXPORT SQLRETURN SQLMoreResults(SQLHSTMT handle) {
  return On<Statement>(handle, MoreResults);
}

DOZOD_EXPORT SQLRETURN SQLNumParams(SQLHSTMT handle, SQLSMALLINT* count) {
  return On<Statement>(handle,
                       [&](Statement* stmt) { return NumParams(stmt, count); });
}

// --- Catalog -------------------------------------------------------------
//
// The catalog functions of catalog.h, with the caller's names
// as texts; SQLGetTypeInfo and the cursor names.
//
// Six catalog functions take names alone: a catalog, a schema, the name of a
// table or procedure, and for three of them a fourth name (the table types,
// or a column); WithNames passes them to the catalog function in that order.

DOZOD_EXPORT SQLRETURN SQLTables(SQLHSTMT handle, SQLCHAR* catalog,
                                 SQLSMALLINT catalog_length, SQLCHAR* schema,
                                 SQLSMALLINT schema_length, SQLCHAR* table,
                                 SQLSMALLINT table_length, SQLCHAR* table_type,
                                 SQLSMALLINT table_type_length) {
  return WithNames(
      handle, {catalog, schema, table, table_type},
      {catalog_length, schema_length, table_length, table_type_length}, Tables);
}

DOZOD_EXPORT SQLRETURN SQLTablesW(SQLHSTMT handle, SQLWCHAR* catalog,
                                  SQLSMALLINT catalog_length, SQLWCHAR* schema,
                                  SQLSMALLINT schema_length, SQLWCHAR* table,
                                  SQLSMALLINT table_length,
                                  SQLWCHAR* table_type,
                                  SQLSMALLINT table_type_length) {
  return WithNames(
      handle, {catalog, schema, table, table_type},
      {catalog_length, schema_length, table_length, table_type_length}, Tables);
}

DOZOD_EXPORT SQLRETURN SQLColumns(SQLHSTMT handle, SQLCHAR* catalog,
                                  SQLSMALLINT catalog_length, SQLCHAR* schema,
                                  SQLSMALLINT schema_length, SQLCHAR* table,
                                  SQLSMALLINT table_length, SQLCHAR* column,
                                  SQLSMALLINT column_length) {
  return WithNames(handle, {catalog, schema, table, column},
                   {catalog_length, schema_length, table_length, column_length},
                   Columns);
}

DOZOD_EXPORT SQLRETURN SQLColumnsW(SQLHSTMT handle, SQLWCHAR* catalog,
                                   SQLSMALLINT catalog_length, SQLWCHAR* schema,
                                   SQLSMALLINT schema_length, SQLWCHAR* table,
                                   SQLSMALLINT table_length, SQLWCHAR* column,
                                   SQLSMALLINT column_length) {
  return WithNames(handle, {catalog, schema, table, column},
                   {catalog_length, schema_length, table_length, column_length},
                   Columns);
}

DOZOD_EXPORT SQLRETURN SQLProcedureColumns(
    SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length,
    SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* procedure,
    SQLSMALLINT procedure_length, SQLCHAR* column, SQLSMALLINT column_length) {
  return WithNames(
      handle, {catalog, schema, procedure, column},
      {catalog_length, schema_length, procedure_length, column_length},
      ProcedureColumns);
}

DOZOD_EXPORT SQLRETURN SQLProcedureColumnsW(
    SQLHSTMT handle, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
    SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* procedure,
    SQLSMALLINT procedure_length, SQLWCHAR* column, SQLSMALLINT column_length) {
  return WithNames(
      handle, {catalog, schema, procedure, column},
      {catalog_length, schema_length, procedure_length, column_length},
      ProcedureColumns);
}

DOZOD_EXPORT SQLRETURN SQLPrimaryKeys(SQLHSTMT handle, SQLCHAR* catalog,
                                      SQLSMALLINT catalog_length,
                                      SQLCHAR* schema,
                                      SQLSMALLINT schema_length, SQLCHAR* table,
                                      SQLSMALLINT table_length) {
  return WithNames(handle, {catalog, schema, table},
                   {catalog_length, schema_length, table_length}, PrimaryKeys);
}

DOZOD_EXPORT SQLRETURN SQLPrimaryKeysW(SQLHSTMT handle, SQLWCHAR* catalog,
                                       SQLSMALLINT catalog_length,
                                       SQLWCHAR* schema,
                                       SQLSMALLINT schema_length,
                                       SQLWCHAR* table,
                                       SQLSMALLINT table_length) {
  return WithNames(handle, {catalog, schema, table},
                   {catalog_length, schema_length, table_length}, PrimaryKeys);
}

DOZOD_EXPORT SQLRETURN SQLProcedures(SQLHSTMT handle, SQLCHAR* catalog,
                                     SQLSMALLINT catalog_length,
                                     SQLCHAR* schema, SQLSMALLINT schema_length,
                                     SQLCHAR* procedure,
                                     SQLSMALLINT procedure_length) {
  return WithNames(handle, {catalog, schema, procedure},
                   {catalog_length, schema_length, procedure_length},
                   Procedures);
}

DOZOD_EXPORT SQLRETURN SQLProceduresW(SQLHSTMT handle, SQLWCHAR* catalog,
                                      SQLSMALLINT catalog_length,
                                      SQLWCHAR* schema,
                                      SQLSMALLINT schema_length,
                                      SQLWCHAR* procedure,
                                      SQLSMALLINT procedure_length) {
  return WithNames(handle, {catalog, schema, procedure},
                   {catalog_length, schema_length, procedure_length},
                   Procedures);
}

DOZOD_EXPORT SQLRETURN SQLTablePrivileges(SQLHSTMT handle, SQLCHAR* catalog,
                                          SQLSMALLINT catalog_length,
                                          SQLCHAR* schema,
                                          SQLSMALLINT schema_length,
                                          SQLCHAR* table,
                                          SQLSMALLINT table_length) {
  return WithNames(handle, {catalog, schema, table},
                   {catalog_length, schema_length, table_length},
                   TablePrivileges);
}

DOZOD_EXPORT SQLRETURN SQLTablePrivilegesW(SQLHSTMT handle, SQLWCHAR* catalog,
                                           SQLSMALLINT catalog_length,
                                           SQLWCHAR* schema,
                                           SQLSMALLINT schema_length,
                                           SQLWCHAR* table,
                                           SQLSMALLINT table_length) {
  return WithNames(handle, {catalog, schema, table},
                   {catalog_length, schema_length, table_length},
                   TablePrivileges);
}

DOZOD_EXPORT SQLRETURN SQLGetTypeInfo(SQLHSTMT handle, SQLSMALLINT type) {
  return DoGetTypeInfo(handle, type);
}

DOZOD_EXPORT SQLRETURN SQLGetTypeInfoW(SQLHSTMT handle, SQLSMALLINT type) {
  return DoGetTypeInfo(handle, type);
}

DOZOD_EXPORT SQLRETURN SQLForeignKeys(
    SQLHSTMT handle, SQLCHAR* pk_catalog, SQLSMALLINT pk_catalog_length,
    SQLCHAR* pk_schema, SQLSMALLINT pk_schema_length, SQLCHAR* pk_table,
    SQLSMALLINT pk_table_length, SQLCHAR* fk_catalog,
    SQLSMALLINT fk_catalog_length, SQLCHAR* fk_schema,
    SQLSMALLINT fk_schema_length, SQLCHAR* fk_table,
    SQLSMALLINT fk_table_length) {
  return WithNames(
      handle,
      {pk_catalog, pk_schema, pk_table, fk_catalog, fk_schema, fk_table},
      {pk_catalog_length, pk_schema_length, pk_table_length, fk_catalog_length,
       fk_schema_length, fk_table_length},
      ForeignKeys);
}

DOZOD_EXPORT SQLRETURN SQLForeignKeysW(
    SQLHSTMT handle, SQLWCHAR* pk_catalog, SQLSMALLINT pk_catalog_length,
    SQLWCHAR* pk_schema, SQLSMALLINT pk_schema_length, SQLWCHAR* pk_table,
    SQLSMALLINT pk_table_length, SQLWCHAR* fk_catalog,
    SQLSMALLINT fk_catalog_length, SQLWCHAR* fk_schema,
    SQLSMALLINT fk_schema_length, SQLWCHAR* fk_table,
    SQLSMALLINT fk_table_length) {
  return WithNames(
      handle,
      {pk_catalog, pk_schema, pk_table, fk_catalog, fk_schema, fk_table},
      {pk_catalog_length, pk_schema_length, pk_table_length, fk_catalog_length,
       fk_schema_length, fk_table_length},
      ForeignKeys);
}

DOZOD_EXPORT SQLRETURN SQLStatistics(SQLHSTMT handle, SQLCHAR* catalog,
                                     SQLSMALLINT catalog_length,
                                     SQLCHAR* schema, SQLSMALLINT schema_length,
                                     SQLCHAR* table, SQLSMALLINT table_length,
                                     SQLUSMALLINT unique,
                                     SQLUSMALLINT reserved) {
  return WithNames(
      handle, {catalog, schema, table},
      {catalog_length, schema_length, table_length},
      [&](Statement* stmt, const Arg& c, const Arg& s, const Arg& t) {
        return Statistics(stmt, c, s, t, unique, reserved);
      });
}

DOZOD_EXPORT SQLRETURN SQLStatisticsW(
    SQLHSTMT handle, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
    SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
    SQLSMALLINT table_length, SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  return WithNames(
      handle, {catalog, schema, table},
      {catalog_length, schema_length, table_length},
      [&](Statement* stmt, const Arg& c, const Arg& s, const Arg& t) {
        return Statistics(stmt, c, s, t, unique, reserved);
      });
}

DOZOD_EXPORT SQLRETURN SQLSpecialColumns(
    SQLHSTMT handle, SQLUSMALLINT identifier, SQLCHAR* catalog,
    SQLSMALLINT catalog_length, SQLCHAR* schema, SQLSMALLINT schema_length,
    SQLCHAR* table, SQLSMALLINT table_length, SQLUSMALLINT scope,
    SQLUSMALLINT nullable) {
  return WithNames(
      handle, {catalog, schema, table},
      {catalog_length, schema_length, table_length},
      [&](Statement* stmt, const Arg& c, const Arg& s, const Arg& t) {
        return SpecialColumns(stmt, identifier, c, s, t, scope, nullable);
      });
}

DOZOD_EXPORT SQLRETURN SQLSpecialColumnsW(
    SQLHSTMT handle, SQLUSMALLINT identifier, SQLWCHAR* catalog,
    SQLSMALLINT catalog_length, SQLWCHAR* schema, SQLSMALLINT schema_length,
    SQLWCHAR* table, SQLSMALLINT table_length, SQLUSMALLINT scope,
    SQLUSMALLINT nullable) {
  return WithNames(
      handle, {catalog, schema, table},
      {catalog_length, schema_length, table_length},
      [&](Statement* stmt, const Arg& c, const Arg& s, const Arg& t) {
        return SpecialColumns(stmt, identifier, c, s, t, scope, nullable);
      });
}

DOZOD_EXPORT SQLRETURN SQLGetCursorName(SQLHSTMT handle, SQLCHAR* name,
                                        SQLSMALLINT capacity,
                                        SQLSMALLINT* length) {
  return DoGetCursorName(handle, name, capacity, length);
}

DOZOD_EXPORT SQLRETURN SQLGetCursorNameW(SQLHSTMT handle, SQLWCHAR* name,
                                         SQLSMALLINT capacity,
                                         SQLSMALLINT* length) {
  return DoGetCursorName(handle, name, capacity, length);
}

DOZOD_EXPORT SQLRETURN SQLSetCursorName(SQLHSTMT handle, SQLCHAR* name,
                                        SQLSMALLINT length) {
  return DoSetCursorName(handle, name, length);
}

DOZOD_EXPORT SQLRETURN SQLSetCursorNameW(SQLHSTMT handle, SQLWCHAR* name,
                                         SQLSMALLINT length) {
  return DoSetCursorName(handle, name, length);
}

// --- Diagnostics ---------------------------------------------------------

DOZOD_EXPORT SQLRETURN SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle,
                                     SQLSMALLINT record, SQLCHAR* sqlstate,
                                     SQLINTEGER* native, SQLCHAR* message,
                                     SQLSMALLINT capacity,
                                     SQLSMALLINT* length) {
  return DoGetDiagRec(type, handle, record, sqlstate, native, message, capacity,
                      length);
}

DOZOD_EXPORT SQLRETURN SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE handle,
                                      SQLSMALLINT record, SQLWCHAR* sqlstate,
                                      SQLINTEGER* native, SQLWCHAR* message,
                                      SQLSMALLINT capacity,
                                      SQLSMALLINT* length) {
  return DoGetDiagRec(type, handle, record, sqlstate, native, message, capacity,
                      length);
}

DOZOD_EXPORT SQLRETURN SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle,
                                       SQLSMALLINT record, SQLSMALLINT field,
                                       SQLPOINTER info, SQLSMALLINT capacity,
                                       SQLSMALLINT* length) {
  return DoGetDiagField<SQLCHAR>(type, handle, record, field, info, capacity,
                                 length);
}

DOZOD_EXPORT SQLRETURN SQLGetDiagFieldW(SQLSMALLINT type, SQLHANDLE handle,
                                        SQLSMALLINT record, SQLSMALLINT field,
                                        SQLPOINTER info, SQLSMALLINT capacity,
                                        SQLSMALLINT* length) {
  return DoGetDiagField<SQLWCHAR>(type, handle, record, field, info, capacity,
                                  length);
}
