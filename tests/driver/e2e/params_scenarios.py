"""pyodbc and plain ODBC calls with statement parameters and escape
clauses, one session per run: `python3 params_scenarios.py NAME BACKEND`
inside a Site's environment (dozod_site.py), BACKEND sqlite or postgresql.
Prints one JSON object with what the session saw; params_e2e_test.py
checks it. Errors are reported as [sqlstate, message].
"""
import ctypes
import datetime
import decimal
import json
import sys
import uuid

import pyodbc

from dozod_site import PASSWORD, USER

CONNECT = "DSN=DoZod;UID=%s;PWD={%s}" % (USER, PASSWORD.replace("}", "}}"))
BACKEND = sys.argv[2] if len(sys.argv) > 2 else "sqlite"
PG = BACKEND == "postgresql"
BLOB = "bytea" if PG else "blob"


def error_of(e):
    return [e.args[0], e.args[1]] if len(e.args) > 1 else ["", str(e)]


def plain(value):
    if isinstance(value, (bytes, bytearray)):
        return "bytes:" + bytes(value).hex()
    if isinstance(value, (datetime.date, datetime.datetime, datetime.time)):
        return value.isoformat()
    if isinstance(value, decimal.Decimal):
        return "decimal:" + str(value.normalize())
    return value


def table_count(cur):
    if PG:
        cur.execute("select count(*) from information_schema.tables "
                    "where table_schema = 'public'")
    else:
        cur.execute("select count(*) from sqlite_master where type = 'table'")
    return cur.fetchone()[0]


# The values of every parameter type: NULL, empty, long, non-ASCII and
# every byte of a blob.
ROUND_TRIPS = [
    ("nulls", None, None, None, None, None, None, None),
    ("empties", "", b"", 0, 0.0, None, None, None),
    ("long", "x" * 1200, b"\xff" * 300, 2 ** 63 - 1, 1e308,
     datetime.date(9999, 12, 31), datetime.datetime(2024, 2, 29, 23, 59, 58,
                                                    250000),
     decimal.Decimal("12345678901234567.1234")),
    ("non-ascii", "Gr\u00fc\u00dfe \u20ac \U0001f600 \u65e5\u672c", b"\x00",
     -2 ** 63, -0.1, datetime.date(1, 1, 1),
     datetime.datetime(1970, 1, 1, 0, 0, 0), decimal.Decimal("-0.0001")),
    ("every byte", "\t\n\\'\"", bytes(range(256)), -1, 2.5,
     datetime.date(2024, 1, 31), datetime.datetime(2024, 1, 31, 10, 0, 5),
     decimal.Decimal("-12.5")),
]


def round_trips():
    out = {}
    c = pyodbc.connect(CONNECT, autocommit=True)
    cur = c.cursor()
    cur.execute("create table p(k varchar(20), t text, b %s, i bigint, "
                "r double precision, d date, ts timestamp, n numeric(40,4))"
                % BLOB)
    for row in ROUND_TRIPS:
        cur.execute("insert into p values (?, ?, ?, ?, ?, ?, ?, ?)", *row)
        out["inserted " + row[0]] = cur.rowcount
        cur.execute("select k, t, b, i, r, d, ts, n from p where k = ?",
                    row[0])
        got = cur.fetchall()
        out["rows " + row[0]] = len(got)
        out["back " + row[0]] = [plain(v) for v in got[0]] if got else None
        out["sent " + row[0]] = [plain(v) for v in row]
    # A text longer than one request goes whole (in parts); one longer than
    # the driver sends is refused, never cut.
    cur.execute("insert into p(k, t) values (?, ?)", "in parts", "y" * 4000)
    cur.execute("select length(t) from p where k = 'in parts'")
    out["long_length"] = cur.fetchone()[0]
    try:
        cur.execute("insert into p(k, t) values (?, ?)", "too long",
                    "y" * (16 * 1024 * 1024 + 1))
        out["too_long"] = "ran"
    except pyodbc.Error as e:
        out["too_long"] = error_of(e)
    cur.execute("select count(*) from p where k = 'too long'")
    out["too_long_rows"] = cur.fetchone()[0]
    return out


HOSTILE = [
    "'", "''", "\\", "\\'", "'; drop table h; --", "x' or '1'='1",
    "-- a comment", "/* an open comment", "*/", ";", "; select 1;", "?",
    "'?'", "$1", "$$ $x$", "E'\\''", "{d '2024-01-31'}", "{fn UCASE('a')}",
    "\r\n\t", "\x01\x7f", "\ufffe", "nul \x00 inside", "a" * 1000,
]


def hostile():
    out = {"values": [], "errors": {}}
    c = pyodbc.connect(CONNECT, autocommit=True)
    cur = c.cursor()
    cur.execute("create table h(id integer, v text, i bigint)")
    tables = table_count(cur)
    stored = 0
    for n, value in enumerate(HOSTILE):
        try:
            cur.execute("insert into h(id, v) values (?, ?)", n, value)
            stored += 1
        except pyodbc.Error as e:
            out["errors"][str(n)] = error_of(e)[0]
            continue
        cur.execute("select v from h where id = ?", n)
        rows = cur.fetchall()
        out["values"].append([n, len(rows) == 1 and rows[0][0] == value])
        # The value in a select list and in a comparison keeps its shape.
        cur.execute("select ?, count(*) from h where v = ?", value, value)
        row = cur.fetchone()
        out["values"].append([n, row[0] == value and row[1] == 1])
    for number in (2 ** 63 - 1, -2 ** 63, -1, 0):
        cur.execute("insert into h(id, i) values (?, ?)", 1000, number)
        cur.execute("select 0.5 - ?, i from h where id = 1000 and i = ?",
                    number, number)
        row = cur.fetchone()
        out.setdefault("numbers", []).append(
            [str(number), row is not None and row[1] == number])
        cur.execute("delete from h where id = 1000")
    cur.execute("select count(*) from h")
    out["count"] = cur.fetchone()[0]
    out["stored"] = stored
    out["tables_before"] = tables
    out["tables_after"] = table_count(cur)
    return out


def executemany():
    out = {}
    c = pyodbc.connect(CONNECT, autocommit=True)
    cur = c.cursor()
    cur.execute("create table m(id integer primary key, name varchar(40))")
    rows = [(i, "name %d" % i) for i in range(1, 201)]
    cur.executemany("insert into m values (?, ?)", rows)
    cur.execute("select count(*), sum(id) from m")
    out["after_plain"] = list(cur.fetchone())
    cur.fast_executemany = True
    cur.executemany("insert into m values (?, ?)",
                    [(i, "fast %d" % i) for i in range(201, 301)])
    cur.execute("select count(*), min(name), max(name) from m where id > 200")
    out["after_fast"] = list(cur.fetchone())
    cur.execute("update m set name = ? where id between ? and ?", "u", 1, 10)
    out["updated"] = cur.rowcount
    cur.execute("select id from m where name like ? order by id", "fast 29_")
    out["like"] = [r[0] for r in cur.fetchall()]
    return out


def decimal_column():
    """Values far longer than a decimal column's precision, and what no
    reader can take as a number: each comes as a Decimal or as the ODBC
    error, and no client buffer is overrun (pyodbc copies a decimal's
    characters into 100 bytes). Each column is read alone, so that one's
    error does not hide another's value."""
    out = {}
    c = pyodbc.connect(CONNECT, autocommit=True)
    cur = c.cursor()
    long_number = "9" * 400
    if PG:
        cur.execute("create table d(x numeric(50,2), y numeric, z numeric)")
        cur.execute("insert into d values (%s.25, %s, 1.5)"
                    % ("9" * 48, long_number))
    else:
        cur.execute("create table d(x decimal(50,2), y numeric, z numeric)")
        cur.execute("insert into d values ('%s', '%s', 1e20)"
                    % ("a" * 400, long_number + "x"))
    for name in ("x", "y", "z"):
        cur.execute("select %s from d" % name)
        out["type_" + name] = cur.description[0][1].__name__
        try:
            value = cur.fetchone()[0]
            out[name] = [type(value).__name__, str(value)]
        except pyodbc.Error as e:
            out[name] = ["error", e.args[0]]
    if PG:
        # What PostgreSQL gives an unconstrained numeric for.
        cur.execute("select sum(z), avg(z), sum(2::bigint) from d")
        out["aggregates"] = [[d[1].__name__, d[4], d[5]]
                             for d in cur.description]
        out["aggregate_values"] = [str(v) for v in cur.fetchone()]
    out["columns"] = [[r.column_name, r.data_type]
                      for r in cur.columns(table="d")]
    cur.execute("select x, y, z from d")
    out["described"] = [d[1].__name__ for d in cur.description]
    return out


# --- Plain ODBC through ctypes: arrays of parameters and data at execution.

SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT = 1, 2, 3
SQL_C_CHAR, SQL_C_SLONG, SQL_C_BINARY = 1, 4, -2
SQL_VARCHAR, SQL_INTEGER, SQL_LONGVARCHAR, SQL_VARBINARY = 12, 4, -1, -3
SQL_PARAM_INPUT = 1
SQL_ATTR_PARAMSET_SIZE = 22
SQL_ATTR_PARAM_STATUS_PTR = 20
SQL_ATTR_PARAMS_PROCESSED_PTR = 21
SQL_ATTR_PARAM_OPERATION_PTR = 19
SQL_NTS = -3
SQL_NULL_DATA = -1
SQL_DATA_AT_EXEC = -2


class Odbc:
    def __init__(self):
        self.lib = ctypes.CDLL("libodbc.so.2")
        self.lib.SQLBindParameter.argtypes = [
            ctypes.c_void_p, ctypes.c_ushort, ctypes.c_short, ctypes.c_short,
            ctypes.c_short, ctypes.c_ulong, ctypes.c_short, ctypes.c_void_p,
            ctypes.c_long, ctypes.c_void_p]
        self.lib.SQLSetStmtAttr.argtypes = [ctypes.c_void_p, ctypes.c_int,
                                            ctypes.c_void_p, ctypes.c_int]
        self.lib.SQLPutData.argtypes = [ctypes.c_void_p, ctypes.c_void_p,
                                        ctypes.c_long]
        self.lib.SQLParamData.argtypes = [ctypes.c_void_p,
                                          ctypes.POINTER(ctypes.c_void_p)]
        self.env, self.dbc = ctypes.c_void_p(), ctypes.c_void_p()
        self.lib.SQLAllocHandle(SQL_HANDLE_ENV, None, ctypes.byref(self.env))
        self.lib.SQLSetEnvAttr(self.env, 200, ctypes.c_void_p(3), 0)
        self.lib.SQLAllocHandle(SQL_HANDLE_DBC, self.env,
                                ctypes.byref(self.dbc))
        text = CONNECT.encode()
        rc = self.lib.SQLDriverConnect(self.dbc, None, text, len(text), None,
                                       0, None, 0)
        assert rc in (0, 1), "connect: %d %s" % (rc, self.diag(SQL_HANDLE_DBC,
                                                               self.dbc))

    def stmt(self):
        s = ctypes.c_void_p()
        self.lib.SQLAllocHandle(SQL_HANDLE_STMT, self.dbc, ctypes.byref(s))
        return s

    def run(self, stmt, sql):
        text = sql.encode()
        return self.lib.SQLExecDirect(stmt, text, len(text))

    def diag(self, kind, handle):
        state = ctypes.create_string_buffer(6)
        message = ctypes.create_string_buffer(1024)
        native = ctypes.c_int()
        length = ctypes.c_short()
        rc = self.lib.SQLGetDiagRec(kind, handle, 1, state, ctypes.byref(native),
                                    message, len(message), ctypes.byref(length))
        if rc not in (0, 1):
            return None
        return [state.value.decode(), message.value.decode(errors="replace")]

    def rows(self, stmt, sql):
        assert self.run(stmt, sql) in (0, 1), self.diag(SQL_HANDLE_STMT, stmt)
        result = []
        value = ctypes.create_string_buffer(4096)
        ind = ctypes.c_long()
        columns = ctypes.c_short()
        self.lib.SQLNumResultCols(stmt, ctypes.byref(columns))
        while self.lib.SQLFetch(stmt) == 0:
            row = []
            for i in range(1, columns.value + 1):
                self.lib.SQLGetData(stmt, i, SQL_C_CHAR, value, len(value),
                                    ctypes.byref(ind))
                row.append(None if ind.value == SQL_NULL_DATA
                           else value.value.decode())
            result.append(row)
        self.lib.SQLCloseCursor(stmt)
        return result


def arrays():
    out = {}
    o = Odbc()
    s = o.stmt()
    o.run(s, "create table a(id integer primary key, name varchar(40))")
    o.run(s, "insert into a values (3, 'there before')")
    n = 6
    ids = (ctypes.c_int * n)(1, 2, 3, 4, 5, 6)
    names = ctypes.create_string_buffer(n * 16)
    for i, name in enumerate(["one", "two", "three", "it's four", "", "six"]):
        names[i * 16:i * 16 + len(name) + 1] = name.encode() + b"\0"
    name_ind = (ctypes.c_long * n)(SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS, 0,
                                   SQL_NULL_DATA)
    status = (ctypes.c_ushort * n)()
    operations = (ctypes.c_ushort * n)(0, 0, 0, 0, 0, 1)  # the sixth ignored
    processed = ctypes.c_ulong()
    o.lib.SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, ctypes.c_void_p(n), 0)
    o.lib.SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR,
                         ctypes.cast(status, ctypes.c_void_p), 0)
    o.lib.SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR,
                         ctypes.cast(ctypes.byref(processed), ctypes.c_void_p),
                         0)
    o.lib.SQLSetStmtAttr(s, SQL_ATTR_PARAM_OPERATION_PTR,
                         ctypes.cast(operations, ctypes.c_void_p), 0)
    o.lib.SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0,
                           0, ctypes.cast(ids, ctypes.c_void_p), 0, None)
    o.lib.SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40,
                           0, ctypes.cast(names, ctypes.c_void_p), 16,
                           ctypes.cast(name_ind, ctypes.c_void_p))
    sql = b"insert into a values (?, ?)"
    out["prepare"] = o.lib.SQLPrepare(s, sql, len(sql))
    count = ctypes.c_short()
    o.lib.SQLNumParams(s, ctypes.byref(count))
    out["num_params"] = count.value
    out["execute"] = o.lib.SQLExecute(s)
    out["execute_diag"] = o.diag(SQL_HANDLE_STMT, s)
    out["status"] = list(status)
    out["processed"] = processed.value
    rows = ctypes.c_long()
    o.lib.SQLRowCount(s, ctypes.byref(rows))
    out["row_count"] = rows.value
    t = o.stmt()
    out["table"] = o.rows(t, "select id, name from a order by id")
    # The same statement once more, every set an update of one row.
    u = o.stmt()
    o.lib.SQLSetStmtAttr(u, SQL_ATTR_PARAMSET_SIZE, ctypes.c_void_p(3), 0)
    o.lib.SQLBindParameter(u, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0,
                           0, ctypes.cast(ids, ctypes.c_void_p), 0, None)
    sql = b"update a set name = name || '!' where id = ?"
    out["update"] = o.lib.SQLExecDirect(u, sql, len(sql))
    o.lib.SQLRowCount(u, ctypes.byref(rows))
    out["update_row_count"] = rows.value
    return out


def data_at_execution():
    out = {}
    o = Odbc()
    s = o.stmt()
    o.run(s, "create table e(id integer, t text, b %s)" % BLOB)
    ind_id = ctypes.c_long(0)
    ind_t = ctypes.c_long(SQL_DATA_AT_EXEC)
    ind_b = ctypes.c_long(-100 - 300)  # SQL_LEN_DATA_AT_EXEC(300)
    the_id = ctypes.c_int(7)
    o.lib.SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0,
                           0, ctypes.byref(the_id), 0, ctypes.byref(ind_id))
    o.lib.SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR,
                           0, 0, ctypes.c_void_p(1002), 0, ctypes.byref(ind_t))
    o.lib.SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY,
                           0, 0, ctypes.c_void_p(1003), 0, ctypes.byref(ind_b))
    sql = b"insert into e values (?, ?, ?)"
    out["execute"] = o.lib.SQLExecDirect(s, sql, len(sql))
    tokens = []
    token = ctypes.c_void_p()
    rc = o.lib.SQLParamData(s, ctypes.byref(token))
    while rc == 99:  # SQL_NEED_DATA
        tokens.append(token.value)
        if token.value == 1002:
            for piece in (b"first piece, ", b"it's the second; -- ", b"end"):
                o.lib.SQLPutData(s, piece, len(piece))
        else:
            blob = bytes(range(256)) + b"\x00'"
            o.lib.SQLPutData(s, blob[:100], 100)
            o.lib.SQLPutData(s, blob[100:], len(blob) - 100)
        rc = o.lib.SQLParamData(s, ctypes.byref(token))
    out["tokens"] = tokens
    out["final"] = rc
    out["final_diag"] = o.diag(SQL_HANDLE_STMT, s)
    t = o.stmt()
    out["table"] = o.rows(t, "select id, t, b from e")
    # A NULL through SQLPutData, then an out-of-order call.
    ind_t.value = SQL_DATA_AT_EXEC
    ind_b.value = SQL_NULL_DATA
    the_id.value = 8
    out["execute_null"] = o.lib.SQLExecDirect(s, sql, len(sql))
    o.lib.SQLParamData(s, ctypes.byref(token))
    o.lib.SQLPutData(s, None, SQL_NULL_DATA)
    out["final_null"] = o.lib.SQLParamData(s, ctypes.byref(token))
    out["null_row"] = o.rows(t, "select t, b from e where id = 8")
    # SQLCancel ends an execution that waits for data: nothing runs.
    ind_b.value = -100 - 10
    out["execute_cancelled"] = o.lib.SQLExecDirect(s, sql, len(sql))
    out["cancel"] = o.lib.SQLCancel(s)
    out["param_data_after_cancel"] = o.lib.SQLParamData(s, ctypes.byref(token))
    out["rows_after_cancel"] = o.rows(t, "select count(*) from e")
    out["put_without_need"] = o.lib.SQLPutData(s, b"x", 1)
    out["put_without_need_diag"] = o.diag(SQL_HANDLE_STMT, s)
    return out


# Texts as raw bytes (SQL_C_CHAR with their length), the numbers as texts
# bound to a NUMERIC parameter.
HOSTILE_BYTES = [
    b"invalid \xff\xfe UTF-8 ' --", b"cut \xe2\x82", b"nul \x00 ' ; --",
    b"\\x27 ' \\' \\", b"\xc0\xaf overlong",
]
HOSTILE_NUMBERS = [
    "9" * 60, "-" + "9" * 60 + ".5", "1e300", "-0.000000000000000000001",
]


def hostile_bytes():
    out = {"texts": [], "numbers": []}
    o = Odbc()
    s = o.stmt()
    o.run(s, "create table hb(id integer, v %s, n numeric)"
          % ("bytea" if PG else "text"))
    # The bytes go into a text column on SQLite; PostgreSQL refuses texts
    # that are not UTF-8, so there they are compared as what the driver
    # reported.
    o.run(s, "create table ht(id integer, v text)")
    length = ctypes.c_long()
    the_id = ctypes.c_int()
    for n, raw in enumerate(HOSTILE_BYTES):
        buffer = ctypes.create_string_buffer(raw, len(raw))
        length.value = len(raw)
        the_id.value = n
        i = o.stmt()
        o.lib.SQLBindParameter(i, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER,
                               0, 0, ctypes.byref(the_id), 0, None)
        o.lib.SQLBindParameter(i, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                               0, 0, buffer, len(raw), ctypes.byref(length))
        sql = b"insert into ht values (?, ?)"
        rc = o.lib.SQLExecDirect(i, sql, len(sql))
        diag = o.diag(SQL_HANDLE_STMT, i)
        back = o.rows(o.stmt(), "select hex(v) from ht where id = %d" % n) \
            if not PG else []
        out["texts"].append([n, rc, diag[0] if diag else None,
                             back == [[raw.hex().upper()]]])
    for n, number in enumerate(HOSTILE_NUMBERS):
        raw = number.encode()
        buffer = ctypes.create_string_buffer(raw, len(raw))
        length.value = len(raw)
        i = o.stmt()
        o.lib.SQLBindParameter(i, 1, SQL_PARAM_INPUT, SQL_C_CHAR, 2, 100, 0,
                               buffer, len(raw), ctypes.byref(length))
        sql = b"insert into hb(id, n) values (%d, ?)" % n
        rc = o.lib.SQLExecDirect(i, sql, len(sql))
        diag = o.diag(SQL_HANDLE_STMT, i)
        # Read back as a text: 1e300 has more digits than a decimal
        # column hands any reader (22003, the decimal_column scenario).
        back = o.rows(o.stmt(),
                      "select cast(n as text) from hb where id = %d" % n)
        out["numbers"].append([number, rc, diag, back])
    # A text that is no number, bound as one, is refused before it runs.
    raw = b"1); drop table hb; --"
    buffer = ctypes.create_string_buffer(raw, len(raw))
    length.value = len(raw)
    i = o.stmt()
    o.lib.SQLBindParameter(i, 1, SQL_PARAM_INPUT, SQL_C_CHAR, 2, 100, 0,
                           buffer, len(raw), ctypes.byref(length))
    sql = b"insert into hb(id, n) values (99, ?)"
    out["not_a_number"] = [o.lib.SQLExecDirect(i, sql, len(sql)),
                           o.diag(SQL_HANDLE_STMT, i)]
    out["rows"] = o.rows(o.stmt(), "select count(*) from hb")
    out["text_rows"] = o.rows(o.stmt(), "select count(*) from ht")
    return out


class Date(ctypes.Structure):
    _fields_ = [("year", ctypes.c_short), ("month", ctypes.c_ushort),
                ("day", ctypes.c_ushort)]


class Time(ctypes.Structure):
    _fields_ = [("hour", ctypes.c_ushort), ("minute", ctypes.c_ushort),
                ("second", ctypes.c_ushort)]


class Timestamp(ctypes.Structure):
    _fields_ = [("year", ctypes.c_short), ("month", ctypes.c_ushort),
                ("day", ctypes.c_ushort), ("hour", ctypes.c_ushort),
                ("minute", ctypes.c_ushort), ("second", ctypes.c_ushort),
                ("fraction", ctypes.c_uint)]


def wide(text):
    data = text.encode("utf-16-le")
    return ctypes.create_string_buffer(data, len(data) + 2), len(data)


# Every C type the driver converts, bound to `select ?` and read back as
# text: (name, C type, SQL type, value, the text that comes back).
C_TYPES = [
    ("SQL_C_CHAR", 1, 12, "it's", "it's"),
    ("SQL_C_WCHAR", -8, -9, "ü€😀", "ü€😀"),
    ("SQL_C_BIT", -7, -7, ctypes.c_ubyte(1), "1"),
    ("SQL_C_STINYINT", -26, -6, ctypes.c_byte(-128), "-128"),
    ("SQL_C_UTINYINT", -28, -6, ctypes.c_ubyte(255), "255"),
    ("SQL_C_SSHORT", -15, 5, ctypes.c_short(-32768), "-32768"),
    ("SQL_C_USHORT", -17, 5, ctypes.c_ushort(65535), "65535"),
    ("SQL_C_SLONG", -16, 4, ctypes.c_int(-2147483648), "-2147483648"),
    ("SQL_C_ULONG", -18, 4, ctypes.c_uint(4294967295), "4294967295"),
    ("SQL_C_SBIGINT", -25, -5, ctypes.c_longlong(-2 ** 63),
     "-9223372036854775808"),
    ("SQL_C_UBIGINT", -27, -5, ctypes.c_ulonglong(2 ** 63 - 1),
     "9223372036854775807"),
    ("SQL_C_FLOAT", 7, 7, ctypes.c_float(0.25), "0.25"),
    ("SQL_C_DOUBLE", 8, 8, ctypes.c_double(-1.5e-7), "-1.5e-07"),
    ("SQL_C_TYPE_DATE", 91, 91, Date(2024, 2, 29), "2024-02-29"),
    ("SQL_C_TYPE_TIME", 92, 92, Time(23, 59, 58), "23:59:58"),
    ("SQL_C_TYPE_TIMESTAMP", 93, 93,
     Timestamp(2024, 1, 31, 10, 11, 12, 500000000), "2024-01-31 10:11:12.5"),
    ("SQL_C_BINARY", -2, -3, b"\x00\xff'", "00FF27"),
]


def c_types():
    out = {}
    o = Odbc()
    for name, c_type, sql_type, value, _ in C_TYPES:
        s = o.stmt()
        if isinstance(value, str):
            if c_type == -8:
                buffer, length = wide(value)
            else:
                raw = value.encode()
                buffer, length = ctypes.create_string_buffer(raw), len(raw)
            ind = ctypes.c_long(length)
            pointer, size = buffer, length
        elif isinstance(value, bytes):
            buffer = ctypes.create_string_buffer(value, len(value))
            ind = ctypes.c_long(len(value))
            pointer, size = buffer, len(value)
        else:
            ind = ctypes.c_long(0)
            pointer, size = ctypes.byref(value), ctypes.sizeof(value)
        o.lib.SQLBindParameter(s, 1, SQL_PARAM_INPUT, c_type, sql_type, 0, 0,
                               ctypes.cast(pointer, ctypes.c_void_p), size,
                               ctypes.byref(ind))
        try:
            rows = o.rows(s, "select ?")
            out[name] = rows[0][0] if c_type != -8 else rows[0][0]
        except AssertionError as e:
            out[name] = ["failed", str(e)]
    return out


ESCAPES = [
    ("date", "select {d '2024-01-31'}", "2024-01-31"),
    ("timestamp", "select {ts '2024-01-31 10:11:12'}", "2024-01-31 10:11:12"),
    ("ucase", "select {fn UCASE('abc')}", "ABC"),
    ("concat", "select {fn CONCAT('a', {fn LCASE('B')})}", "ab"),
    ("length", "select {fn LENGTH('abc  ')}", "3"),
    ("left", "select {fn LEFT('abcdef', 2)}", "ab"),
    ("locate", "select {fn LOCATE('c', 'abcd')}", "3"),
    ("abs", "select {fn ABS(-4)}", "4"),
    ("mod", "select {fn MOD(10, 3)}", "1"),
    ("year", "select {fn YEAR({d '2024-01-31'})}", "2024"),
    ("month", "select {fn MONTH({ts '2024-02-29 01:02:03'})}", "2"),
    ("ifnull", "select {fn IFNULL(NULL, 'x')}", "x"),
    ("oj", "select count(*) from {oj o1 left outer join o2 on o1.i = o2.i}",
     "2"),
    ("escape", "select count(*) from o1 where s like 'a\\_%' {escape '\\'}",
     "1"),
    ("literal left alone", "select '{fn UCASE(x)}'", "{fn UCASE(x)}"),
]


def escapes():
    out = {}
    c = pyodbc.connect(CONNECT, autocommit=True)
    cur = c.cursor()
    cur.execute("create table o1(i integer, s varchar(10))")
    cur.execute("create table o2(i integer)")
    cur.execute("insert into o1 values (1, 'a_b'), (2, 'ab')")
    cur.execute("insert into o2 values (1)")
    for name, sql, _ in ESCAPES:
        try:
            value = cur.execute(sql).fetchone()[0]
            out[name] = str(plain(value))
        except pyodbc.Error as e:
            out[name] = error_of(e)
    try:
        cur.execute("select {fn SOUNDEX('a')}")
        out["missing"] = "ran"
    except pyodbc.Error as e:
        out["missing"] = error_of(e)
    c.close()
    # SQLNativeSql shows the translation; SQL_ATTR_NOSCAN sends it as it is.
    o = Odbc()
    native = ctypes.create_string_buffer(512)
    length = ctypes.c_int()
    sql = b"select {d '2024-01-31'}, {fn UCASE(x)}"
    o.lib.SQLNativeSql(o.dbc, sql, len(sql), native, len(native),
                       ctypes.byref(length))
    out["native"] = native.value.decode()
    s = o.stmt()
    o.lib.SQLSetStmtAttr(s, 2, ctypes.c_void_p(1), 0)  # SQL_ATTR_NOSCAN on
    out["noscan"] = o.run(s, "select {fn UCASE('abc')}")
    out["noscan_diag"] = o.diag(SQL_HANDLE_STMT, s)
    return out


# Doubles that must come back as the same double: the shortest decimal
# that reads back as each.
EXACT_DOUBLES = [0.1, 1 / 3, -2.5e-7, 5e-324, 1.7976931348623157e308,
                 123456789.125]
GUID = "0e2f7c1a-5b3d-4e8f-9a6b-1c2d3e4f5a6b"


def faults():
    """What applications met: a double into money, doubles kept exactly,
    GUID parameters, the catalog's empty patterns and the table types."""
    out = {}
    c = pyodbc.connect(CONNECT, autocommit=True)
    cur = c.cursor()
    cur.execute("create table fr(k integer, x double precision)")
    back = []
    for k, x in enumerate(EXACT_DOUBLES):
        cur.execute("insert into fr values (?, ?)", k, x)
        cur.execute("select x from fr where k = ? and x = ?", k, x)
        row = cur.fetchone()
        back.append(row is not None and float(row[0]) == x)
    out["exact_doubles"] = back
    if BACKEND == "postgresql":
        cur.execute("create table fm(v money)")
        try:
            cur.execute("insert into fm values (?)", 1234.56)
            out["money"] = cur.execute(
                "select v::numeric::text from fm").fetchone()[0]
        except pyodbc.Error as e:
            out["money"] = error_of(e)
    cur.execute("create table fg(u %s)" %
                ("uuid" if BACKEND == "postgresql" else "text"))
    try:
        cur.execute("insert into fg values (?)", uuid.UUID(GUID))
        out["guid"] = str(cur.execute("select u from fg").fetchone()[0])
    except pyodbc.Error as e:
        out["guid"] = error_of(e)
    cur.execute("create table ft(i integer)")
    out["tables_empty_name"] = len(cur.tables(table="").fetchall())
    out["tables_named"] = len(cur.tables(table="ft").fetchall())
    out["columns_empty_name"] = len(
        cur.columns(table="ft", column="").fetchall())
    out["table_types"] = sorted(
        r[3] for r in cur.tables(catalog="", schema="", table="",
                                 tableType="%").fetchall())
    return out


def on_error():
    """OnError=transaction: the session setting at connect. A gateway that
    knows it takes it (a failed statement then aborts the transaction); one
    that does not refuses it, and the connect warns (01000) and goes on."""
    lib = ctypes.CDLL("libodbc.so.2")
    env, dbc = ctypes.c_void_p(), ctypes.c_void_p()
    lib.SQLAllocHandle(SQL_HANDLE_ENV, None, ctypes.byref(env))
    lib.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)
    lib.SQLAllocHandle(SQL_HANDLE_DBC, env, ctypes.byref(dbc))
    text = (CONNECT + ";OnError=transaction").encode()
    rc = lib.SQLDriverConnect(dbc, None, text, len(text), None, 0, None, 0)
    state = ctypes.create_string_buffer(6)
    message = ctypes.create_string_buffer(1024)
    native = ctypes.c_int()
    length = ctypes.c_short()
    got = lib.SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state,
                            ctypes.byref(native), message, len(message),
                            ctypes.byref(length))
    out = {"rc": rc, "diag": [state.value.decode(),
                              message.value.decode(errors="replace")]
           if got in (0, 1) else None}
    if rc in (0, 1):
        # The connection serves on either way.
        s = ctypes.c_void_p()
        lib.SQLAllocHandle(SQL_HANDLE_STMT, dbc, ctypes.byref(s))
        sql = b"select 1"
        out["serves"] = lib.SQLExecDirect(s, sql, len(sql))
        lib.SQLFreeStmt(s, 0)
        # In a transaction, the statement after a failed one.
        lib.SQLSetConnectAttr(dbc, 102, ctypes.c_void_p(0), 0)
        bad = b"select 1/0"
        lib.SQLExecDirect(s, bad, len(bad))
        out["after_failure"] = lib.SQLExecDirect(s, sql, len(sql))
        got = lib.SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state,
                                ctypes.byref(native), message, len(message),
                                ctypes.byref(length))
        out["after_failure_state"] = state.value.decode() if got in (0, 1) \
            else None
        lib.SQLEndTran(SQL_HANDLE_DBC, dbc, 1)
    return out


def narrow_statement():
    """A connection through the narrow entry points with a statement on it,
    made with the plain ODBC calls: (the driver manager, env, dbc, stmt)."""
    lib = ctypes.CDLL("libodbc.so.2")
    env, dbc, s = ctypes.c_void_p(), ctypes.c_void_p(), ctypes.c_void_p()
    lib.SQLAllocHandle(SQL_HANDLE_ENV, None, ctypes.byref(env))
    lib.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)
    lib.SQLAllocHandle(SQL_HANDLE_DBC, env, ctypes.byref(dbc))
    text = CONNECT.encode()
    lib.SQLDriverConnect(dbc, None, text, len(text), None, 0, None, 0)
    lib.SQLAllocHandle(SQL_HANDLE_STMT, dbc, ctypes.byref(s))
    return lib, env, dbc, s


def end_narrow(lib, env, dbc, s):
    """Frees what narrow_statement made."""
    lib.SQLFreeHandle(SQL_HANDLE_STMT, s)
    lib.SQLDisconnect(dbc)
    lib.SQLFreeHandle(SQL_HANDLE_DBC, dbc)
    lib.SQLFreeHandle(SQL_HANDLE_ENV, env)


def narrow_type_of(sql):
    """The SQL type SQLDescribeCol gives column 1 of sql to an application
    of the narrow entry points."""
    lib, env, dbc, s = narrow_statement()
    lib.SQLExecDirect(s, sql.encode(), SQL_NTS)
    name = ctypes.create_string_buffer(64)
    length, kind, digits, nullable = (ctypes.c_short() for _ in range(4))
    size = ctypes.c_ulong()
    lib.SQLDescribeCol(s, 1, name, 64, ctypes.byref(length), ctypes.byref(kind),
                       ctypes.byref(size), ctypes.byref(digits),
                       ctypes.byref(nullable))
    end_narrow(lib, env, dbc, s)
    return kind.value


def described():
    """What an application learns of a result: its row count after the
    execute, the types and type names of its columns (through pyodbc, an
    application of the wide entry points, and through the narrow ones),
    money and a GUID as pyodbc reads them."""
    out = {}
    c = pyodbc.connect(CONNECT, autocommit=True)
    cur = c.cursor()
    cur.execute("create table dr(i integer, v varchar(10))")
    for i in range(4):
        cur.execute("insert into dr values (?, 'v')", i)
    cur.execute("select * from dr")
    out["rowcount_select"] = cur.rowcount
    cur.execute("select * from dr where i >= ?", 0)
    out["rowcount_prepared"] = cur.rowcount
    cur.execute("select * from dr where i > 9")
    out["rowcount_empty"] = cur.rowcount
    # Far more rows than one trip carries: not counted at the execute.
    cur.execute("with recursive r(n) as (select 1 union all select n + 1 "
                "from r where n < 20000) select n from r")
    out["rowcount_long"] = cur.rowcount
    out["long_rows"] = len(cur.fetchall())
    # pyodbc hands a column to the converter of its SQL type.
    for code in (pyodbc.SQL_VARCHAR, pyodbc.SQL_WVARCHAR):
        c.add_output_converter(code, lambda v, code=code: [code, v.decode()])
    out["varchar_read_as"] = cur.execute(
        "select v from dr where i = 0").fetchone()[0]
    c.clear_output_converters()
    out["columns"] = [[r.column_name, r.type_name, r.data_type]
                      for r in cur.columns(table="dr")]
    out["type_info_varchar"] = [[r.type_name, r.data_type] for r in
                                cur.getTypeInfo(pyodbc.SQL_VARCHAR)]
    if PG:
        cur.execute("create table dm(m money, u uuid)")
        cur.execute("insert into dm values (-1234.56, ?)", uuid.UUID(GUID))
        pyodbc.native_uuid = False
        m, u = cur.execute("select m, u from dm").fetchone()
        out["money"] = [type(m).__name__, m]
        out["uuid_text"] = u
        # A notice far longer than a statement reply's 500 bytes.
        cur.execute("create procedure dr_say() language plpgsql as $$ begin "
                    "raise info '%', repeat('ABCDEFGHIJ', 800); "
                    "raise notice 'second'; end; $$")
        cur.execute("call dr_say()")
        out["messages"] = [[m[0], m[1][-40:], len(m[1])]
                           for m in cur.messages]
    c.close()
    # After the close: a process under AddressSanitizer holds one
    # connection at a time.
    out["narrow_varchar"] = narrow_type_of("select v from dr")
    return out


class Numeric(ctypes.Structure):
    _fields_ = [("precision", ctypes.c_ubyte), ("scale", ctypes.c_byte),
                ("sign", ctypes.c_ubyte), ("val", ctypes.c_ubyte * 16)]


SQL_C_NUMERIC, SQL_NUMERIC = 2, 2
SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC = 10010, 10011
SQL_DESC_TYPE, SQL_DESC_PRECISION, SQL_DESC_SCALE = 1002, 1005, 1006
SQL_DESC_DATA_PTR, SQL_DESC_COUNT = 1010, 1001


def descriptors():
    """SQL_C_NUMERIC at the precision and scale an application sets in the
    application descriptors (SQLSetDescField), through plain ODBC calls, and
    pyodbc's fast executemany of decimals, which sets them too."""
    out = {}
    lib, env, dbc, s = narrow_statement()
    lib.SQLSetDescField.argtypes = [ctypes.c_void_p, ctypes.c_short,
                                    ctypes.c_short, ctypes.c_void_p,
                                    ctypes.c_int]
    lib.SQLGetDescField.argtypes = [ctypes.c_void_p, ctypes.c_short,
                                    ctypes.c_short, ctypes.c_void_p,
                                    ctypes.c_int, ctypes.c_void_p]

    def run(sql):
        return lib.SQLExecDirect(s, sql.encode(), SQL_NTS)

    def desc(attribute):
        h = ctypes.c_void_p()
        rc = lib.SQLGetStmtAttr(s, attribute, ctypes.byref(h), 8, None)
        return rc, h

    run("create table dn(n numeric(10,3))")
    # A parameter: 12.345 as digits 12345 at scale 3.
    value = Numeric(10, 3, 1)
    value.val[0], value.val[1] = 12345 & 0xFF, 12345 >> 8
    ind = ctypes.c_long(ctypes.sizeof(Numeric))
    lib.SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_NUMERIC, SQL_NUMERIC,
                         10, 3, ctypes.byref(value), ctypes.sizeof(value),
                         ctypes.byref(ind))
    rc, apd = desc(SQL_ATTR_APP_PARAM_DESC)
    out["apd"] = rc
    out["apd_set"] = [
        lib.SQLSetDescField(apd, 1, SQL_DESC_TYPE, SQL_C_NUMERIC, 0),
        lib.SQLSetDescField(apd, 1, SQL_DESC_PRECISION, 10, 0),
        lib.SQLSetDescField(apd, 1, SQL_DESC_SCALE, 3, 0),
        lib.SQLSetDescField(apd, 1, SQL_DESC_DATA_PTR,
                            ctypes.addressof(value), 0)]
    out["insert"] = run("insert into dn values (?)")
    lib.SQLFreeStmt(s, 3)  # SQL_RESET_PARAMS
    # A column read into the struct at scale 3: the digits 12345.
    back = Numeric()
    back_ind = ctypes.c_long()
    lib.SQLBindCol(s, 1, SQL_C_NUMERIC, ctypes.byref(back),
                   ctypes.sizeof(back), ctypes.byref(back_ind))
    rc, ard = desc(SQL_ATTR_APP_ROW_DESC)
    out["ard"] = rc
    out["ard_set"] = [
        lib.SQLSetDescField(ard, 1, SQL_DESC_TYPE, SQL_C_NUMERIC, 0),
        lib.SQLSetDescField(ard, 1, SQL_DESC_PRECISION, 10, 0),
        lib.SQLSetDescField(ard, 1, SQL_DESC_SCALE, 3, 0),
        lib.SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR,
                            ctypes.addressof(back), 0)]
    scale = ctypes.c_short()
    count = ctypes.c_short()
    out["ard_get"] = [
        lib.SQLGetDescField(ard, 1, SQL_DESC_SCALE, ctypes.byref(scale), 2,
                            None),
        lib.SQLGetDescField(ard, 0, SQL_DESC_COUNT, ctypes.byref(count), 2,
                            None)]
    out["ard_fields"] = [scale.value, count.value]
    run("select n from dn")
    out["fetch"] = lib.SQLFetch(s)
    out["read"] = [back.precision, back.scale, back.sign,
                   back.val[0] | back.val[1] << 8]
    end_narrow(lib, env, dbc, s)

    c = pyodbc.connect(CONNECT, autocommit=True)
    cur = c.cursor()
    # pyodbc takes the scale from SQLDescribeParam, which knows no more
    # than a text parameter (digits 0): whole decimals.
    cur.execute("create table df(k integer, d numeric(12,4))")
    values = [(k, decimal.Decimal(v)) for k, v in
              enumerate(["12", "-1", "99999999", "0"])]
    cur.fast_executemany = True
    cur.executemany("insert into df values (?, ?)", values)
    out["fast"] = [str(v) for _, v in cur.execute(
        "select k, cast(d as varchar(30)) from df order by k").fetchall()]
    c.close()
    return out


SCENARIOS = {f.__name__: f for f in (
    described, descriptors,
    round_trips, c_types, hostile, hostile_bytes, executemany, decimal_column, arrays,
    data_at_execution, escapes, faults, on_error)}

if __name__ == "__main__":
    print(json.dumps(SCENARIOS[sys.argv[1]]()))
