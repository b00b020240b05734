"""Catalog sessions through the DoZod driver with pyodbc (and one with the
ODBC API itself through ctypes), one per run of this script.

Run as `python3 catalog_scenarios.py NAME` inside a Site's environment (see
dozod_site.py); prints one JSON object with what the session saw, which
catalog_e2e_test.py compares with what the database's own catalog says.
The tables are the same on SQLite and PostgreSQL.
"""
import ctypes
import json
import sys

import pyodbc

from dozod_site import PASSWORD, USER

CONNECT = "DSN=DoZod;UID=%s;PWD={%s}" % (USER, PASSWORD.replace("}", "}}"))

# A name no catalog query may take for SQL.
HOSTILE = "it's; --%_x"
HOSTILE_COLUMN = "c'ol; --"
# A name beyond ASCII.
FOREIGN = "Gr\u00f6\u00dfe \u20ac"

TABLES = [
    "create table owners (id integer primary key, "
    "name varchar(40) not null unique)",
    "create table parts (maker integer not null, code varchar(20) not null, "
    "label text, weight real, owner integer references owners(id) "
    "on delete cascade, primary key (maker, code))",
    "create index parts_by_weight on parts (weight desc, label)",
    "create table orders (id integer primary key, maker integer, "
    "code varchar(20), foreign key (maker, code) references parts "
    "(maker, code) on update set null)",
    "create table loose (a integer, b text)",
    'create table "%s" ("%s" integer primary key, other text)'
    % (HOSTILE.replace('"', '""'), HOSTILE_COLUMN.replace('"', '""')),
    "create table notes (id integer primary key, note text)",
    'create table "%s" (nr integer not null, "\u00e4" text not null, '
    'primary key ("\u00e4", nr))' % FOREIGN,
    'create unique index "\u00fcber" on "%s" (nr)' % FOREIGN,
]

# PostgreSQL's functions and procedures (SQLite has none).
PROCEDURES = [
    "create function add_one(n integer) returns integer language sql "
    "as 'select n + 1'",
    "create function halves(whole numeric, out half numeric, "
    "out rest numeric) language sql as 'select whole / 2, whole % 2'",
    "create procedure note_it(t text, n bigint) language sql "
    "as $$insert into loose values (n, t)$$",
]

# A note of 20,000 characters, written in each engine's own way (the
# statement itself stays short).
NOTE = {"SQLite": "replace(hex(zeroblob(10000)), '0', 'n')",
        "PostgreSQL": "repeat('n', 20000)"}


def error_of(e):
    return [e.args[0], e.args[1]] if len(e.args) > 1 else ["", str(e)]


def rows(cursor_rows):
    return [list(r) for r in cursor_rows]


def connect():
    return pyodbc.connect(CONNECT, autocommit=True)


def setup():
    c = connect()
    cur = c.cursor()
    for sql in TABLES:
        cur.execute(sql)
    engine = c.getinfo(pyodbc.SQL_DBMS_NAME)
    cur.execute("insert into notes values (1, %s)" % NOTE[engine])
    if engine == "PostgreSQL":
        for sql in PROCEDURES:
            cur.execute(sql)
    return {"engine": engine}


def columns_of(cur):
    return [[d[0], d[1].__name__] for d in cur.description]


def call(cur, fn):
    try:
        result = fn()
        return {"columns": columns_of(cur), "rows": rows(result.fetchall())}
    except pyodbc.Error as e:
        return {"error": error_of(e)}


def catalog():
    """Every catalog function on the tables of setup()."""
    c = connect()
    cur = c.cursor()
    out = {}
    for table in ("owners", "parts", "orders", "loose", HOSTILE, FOREIGN):
        out["pk " + table] = call(cur, lambda: cur.primaryKeys(table))
        out["fk of " + table] = call(cur, lambda: cur.foreignKeys(
            foreignTable=table))
        out["fk to " + table] = call(cur, lambda: cur.foreignKeys(table))
        out["statistics " + table] = call(cur, lambda: cur.statistics(table))
        out["unique statistics " + table] = call(
            cur, lambda: cur.statistics(table, unique=True))
        out["rowid " + table] = call(cur, lambda: cur.rowIdColumns(table))
        out["rowver " + table] = call(cur, lambda: cur.rowVerColumns(table))
    out["procedures"] = call(cur, lambda: cur.procedures())
    out["procedure columns"] = call(cur, lambda: cur.procedureColumns())
    # A name in upper case, as a statement writes it unquoted.
    out["tables PARTS"] = call(cur, lambda: cur.tables("PARTS"))
    out["tables PART_"] = call(cur, lambda: cur.tables("PART_"))
    out["columns PARTS"] = call(cur, lambda: cur.columns("PARTS"))
    out["columns parts"] = call(cur, lambda: cur.columns("parts"))
    out["columns PARTS.LABEL"] = call(
        cur, lambda: cur.columns("PARTS", column="LABEL"))
    return out


def hostile():
    """Names that are not names of this database, and none of which may
    change what a catalog query does."""
    c = connect()
    cur = c.cursor()
    out = {}
    for name in ("x' or '1'='1", "x'; drop table owners; --", "%", "_",
                 "parts' --", "owners\\", "\\'", "parts;", "PARTS%"):
        out[name] = {
            "pk": call(cur, lambda: cur.primaryKeys(name)),
            "fk": call(cur, lambda: cur.foreignKeys(name)),
            "fk of": call(cur, lambda: cur.foreignKeys(foreignTable=name)),
            "statistics": call(cur, lambda: cur.statistics(name)),
            "rowid": call(cur, lambda: cur.rowIdColumns(name)),
            "procedures": call(cur, lambda: cur.procedures(name)),
            "procedure columns": call(
                cur, lambda: cur.procedureColumns(procedure=name)),
            "pk in that schema": call(
                cur, lambda: cur.primaryKeys("parts", schema=name)),
            "pk in that catalog": call(
                cur, lambda: cur.primaryKeys("parts", catalog=name)),
            "statistics in that schema": call(
                cur, lambda: cur.statistics("parts", schema=name)),
        }
    cur.execute("select count(*) from owners")
    out["owners still there"] = cur.fetchone()[0] == 0
    return out


def type_info():
    c = connect()
    cur = c.cursor()
    listed = rows(cur.getTypeInfo().fetchall())
    out = {"columns": columns_of(cur), "types": listed, "made": []}
    samples = {-7: "(1 = 1)", -6: "7", -5: "9007199254740993", -4: None, -3: None,
               -1: "'long text'", 1: "'ab'", 2: "12.5", 3: "12.5", 4: "42",
               5: "7", 6: "0.5", 7: "0.5", 8: "0.5", 12: "'text'",
               91: "'2024-02-29'", 93: "'2024-02-29 23:59:58'",
               -10: "'long text'", -9: "'text'", -8: "'ab'"}
    for i, t in enumerate(listed):
        name, code, params = t[0], t[1], t[5]
        declared = name
        if params == "length" or params == "max length":
            declared += "(10)"
        elif params == "precision,scale":
            declared += "(10,2)"
        table = "made_%d" % i
        try:
            cur.execute("create table %s (v %s)" % (table, declared))
            sample = samples.get(code)
            if sample is None:  # a binary literal of the type's own form
                sample = t[3] + "00ff" + t[4]
            cur.execute("insert into %s values (%s)" % (table, sample))
            cur.execute("select v from %s" % table)
            value = cur.fetchone()[0]
            if isinstance(value, (bytes, bytearray)):
                value = "bytes:" + bytes(value).hex()
            out["made"].append([name, code, str(value)])
        except pyodbc.Error as e:
            out["made"].append([name, code, error_of(e)])
    return out


class Api:
    """The ODBC API of the driver manager through ctypes, for what pyodbc
    does not reach: cursor names, SQLTablePrivileges, bound buffers."""
    NTS = -3

    def __init__(self, version=3):
        self.odbc = ctypes.CDLL("libodbc.so.2")
        o = self.odbc
        o.SQLBindCol.argtypes = [ctypes.c_void_p, ctypes.c_ushort,
                                 ctypes.c_short, ctypes.c_void_p,
                                 ctypes.c_ssize_t,
                                 ctypes.POINTER(ctypes.c_ssize_t)]
        o.SQLDescribeCol.argtypes = [
            ctypes.c_void_p, ctypes.c_ushort, ctypes.c_char_p, ctypes.c_short,
            ctypes.POINTER(ctypes.c_short), ctypes.POINTER(ctypes.c_short),
            ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_short),
            ctypes.POINTER(ctypes.c_short)]
        o.SQLGetData.argtypes = [ctypes.c_void_p, ctypes.c_ushort,
                                 ctypes.c_short, ctypes.c_void_p,
                                 ctypes.c_ssize_t,
                                 ctypes.POINTER(ctypes.c_ssize_t)]
        o.SQLColAttribute.argtypes = [
            ctypes.c_void_p, ctypes.c_ushort, ctypes.c_ushort,
            ctypes.c_void_p, ctypes.c_short, ctypes.POINTER(ctypes.c_short),
            ctypes.POINTER(ctypes.c_ssize_t)]
        for name in ("SQLAllocHandle", "SQLSetEnvAttr", "SQLDriverConnect",
                     "SQLExecDirect", "SQLFetch", "SQLNumResultCols",
                     "SQLGetCursorName", "SQLSetCursorName", "SQLGetDiagRec",
                     "SQLTablePrivileges", "SQLFreeStmt", "SQLCloseCursor",
                     "SQLPrimaryKeys", "SQLStatistics", "SQLSpecialColumns",
                     "SQLForeignKeys", "SQLSetStmtAttr", "SQLGetData",
                     "SQLBindCol"):
            getattr(o, name).restype = ctypes.c_short
        self.env = ctypes.c_void_p()
        o.SQLAllocHandle(1, None, ctypes.byref(self.env))
        o.SQLSetEnvAttr(self.env, 200, ctypes.c_void_p(version), 0)
        self.dbc = ctypes.c_void_p()
        o.SQLAllocHandle(2, self.env, ctypes.byref(self.dbc))
        rc = o.SQLDriverConnect(self.dbc, None, CONNECT.encode(), self.NTS,
                                None, 0, None, 0)
        if rc not in (0, 1):
            raise RuntimeError("connect: %s" % self.state(2, self.dbc))

    def close(self):
        self.odbc.SQLDisconnect(self.dbc)
        self.odbc.SQLFreeHandle(2, self.dbc)
        self.odbc.SQLFreeHandle(1, self.env)

    def statement(self):
        stmt = ctypes.c_void_p()
        self.odbc.SQLAllocHandle(3, self.dbc, ctypes.byref(stmt))
        return stmt

    def state(self, kind, handle):
        sqlstate = ctypes.create_string_buffer(6)
        native = ctypes.c_int()
        text = ctypes.create_string_buffer(1024)
        length = ctypes.c_short()
        if self.odbc.SQLGetDiagRec(kind, handle, 1, sqlstate,
                                   ctypes.byref(native), text, 1024,
                                   ctypes.byref(length)) != 0:
            return ""
        return sqlstate.value.decode()

    def fetch_all(self, stmt):
        count = ctypes.c_short()
        self.odbc.SQLNumResultCols(stmt, ctypes.byref(count))
        names = []
        for i in range(1, count.value + 1):
            name = ctypes.create_string_buffer(128)
            length, kind, digits, nullable = (ctypes.c_short()
                                              for _ in range(4))
            size = ctypes.c_size_t()
            self.odbc.SQLDescribeCol(stmt, i, name, 128, ctypes.byref(length),
                                     ctypes.byref(kind), ctypes.byref(size),
                                     ctypes.byref(digits),
                                     ctypes.byref(nullable))
            names.append(name.value.decode())
        found = []
        while self.odbc.SQLFetch(stmt) in (0, 1):
            row = []
            for i in range(1, count.value + 1):
                value = ctypes.create_string_buffer(512)
                indicator = ctypes.c_ssize_t()
                self.odbc.SQLGetData(stmt, i, 1, value, 512,
                                     ctypes.byref(indicator))
                row.append(None if indicator.value == -1
                           else value.value.decode())
            found.append(row)
        self.odbc.SQLFreeStmt(stmt, 0)
        return {"columns": names, "rows": found}


def api():
    a = Api()
    o = a.odbc
    out = {}
    # Cursor names.
    first, second = a.statement(), a.statement()
    name = ctypes.create_string_buffer(64)
    length = ctypes.c_short()
    o.SQLGetCursorName(first, name, 64, ctypes.byref(length))
    out["default name"] = [name.value.decode(), length.value]
    out["set name"] = o.SQLSetCursorName(first, b"orders_cursor", a.NTS)
    o.SQLGetCursorName(first, name, 64, ctypes.byref(length))
    out["name after set"] = name.value.decode()
    short = ctypes.create_string_buffer(5)
    rc = o.SQLGetCursorName(first, short, 5, ctypes.byref(length))
    out["name cut"] = [rc, a.state(3, first), short.value.decode(),
                       length.value]
    o.SQLGetCursorNameW.restype = ctypes.c_short
    wide = (ctypes.c_uint16 * 5)()
    rc = o.SQLGetCursorNameW(first, wide, 5, ctypes.byref(length))
    out["wide name cut"] = [rc, a.state(3, first),
                            "".join(chr(u) for u in wide if u), length.value]
    out["same name twice"] = [o.SQLSetCursorName(second, b"ORDERS_cursor",
                                                 a.NTS), a.state(3, second)]
    out["reserved prefix"] = [o.SQLSetCursorName(second, b"SQL_CUR7", a.NTS),
                              a.state(3, second)]
    out["empty name"] = [o.SQLSetCursorName(second, b"", a.NTS),
                         a.state(3, second)]
    # Table privileges.
    stmt = a.statement()
    rc = o.SQLTablePrivileges(stmt, None, 0, None, 0, b"%", a.NTS)
    out["privileges"] = dict(a.fetch_all(stmt), rc=rc)
    rc = o.SQLTablePrivileges(stmt, None, 0, None, 0,
                              HOSTILE.replace("_", "\\_").encode(), a.NTS)
    out["privileges of the hostile table"] = dict(a.fetch_all(stmt), rc=rc)
    # SQL_ATTR_METADATA_ID: the pattern arguments are names.
    o.SQLSetStmtAttr(stmt, 10014, ctypes.c_void_p(1), 0)
    o.SQLTablePrivileges(stmt, None, 0, None, 0, b"%", a.NTS)
    out["privileges of the name %"] = a.fetch_all(stmt)["rows"]
    o.SQLTablePrivileges(stmt, None, 0, None, 0, b"parts", a.NTS)
    out["privileges of parts by name"] = sorted(
        {r[2] for r in a.fetch_all(stmt)["rows"]})
    o.SQLSetStmtAttr(stmt, 10014, ctypes.c_void_p(0), 0)
    # Arguments out of their range.
    faults = {}

    def fault(name, rc):
        faults[name] = [rc, a.state(3, stmt)]

    fault("primary keys of no table", o.SQLPrimaryKeys(
        stmt, None, 0, None, 0, None, 0))
    fault("foreign keys of no table at all", o.SQLForeignKeys(
        stmt, None, 0, None, 0, None, 0, None, 0, None, 0, None, 0))
    fault("statistics with unique 7", o.SQLStatistics(
        stmt, None, 0, None, 0, b"parts", a.NTS, 7, 0))
    fault("statistics with accuracy 7", o.SQLStatistics(
        stmt, None, 0, None, 0, b"parts", a.NTS, 1, 7))
    fault("special columns of identifier 9", o.SQLSpecialColumns(
        stmt, 9, None, 0, None, 0, b"parts", a.NTS, 0, 1))
    fault("special columns of scope 9", o.SQLSpecialColumns(
        stmt, 1, None, 0, None, 0, b"parts", a.NTS, 9, 1))
    fault("special columns with nullable 9", o.SQLSpecialColumns(
        stmt, 1, None, 0, None, 0, b"parts", a.NTS, 0, 9))
    out["faults"] = faults
    # A text longer than its column's described size, bound with a buffer
    # of that size: cut with 01004, nothing written past the buffer.
    o.SQLExecDirect(stmt, b"select note from notes", a.NTS)
    size, kind = ctypes.c_size_t(), ctypes.c_short()
    dummy = ctypes.c_short()
    o.SQLDescribeCol(stmt, 1, None, 0, ctypes.byref(dummy),
                     ctypes.byref(kind), ctypes.byref(size),
                     ctypes.byref(dummy), ctypes.byref(dummy))
    display = ctypes.c_ssize_t()
    o.SQLColAttribute(stmt, 1, 6, None, 0, None, ctypes.byref(display))
    guard = 64
    block = ctypes.create_string_buffer(b"\xab" * (size.value + 1 + guard))
    indicator = ctypes.c_ssize_t()
    o.SQLBindCol(stmt, 1, 1, block, size.value + 1, ctypes.byref(indicator))
    rc = o.SQLFetch(stmt)
    raw = block.raw
    out["long text"] = {
        "type": kind.value, "size": size.value, "display": display.value,
        "fetch": rc, "state": a.state(3, stmt), "indicator": indicator.value,
        "kept": len(raw[:size.value + 1].split(b"\0")[0]),
        "guard intact": raw[size.value + 1:size.value + 1 + guard]
        == b"\xab" * guard}
    # An ODBC 2 application sees the ODBC 2 column names.
    a.close()
    old = Api(version=2)
    stmt = old.statement()
    old.odbc.SQLPrimaryKeys(stmt, None, 0, None, 0, b"parts", old.NTS)
    out["odbc2 primary keys"] = old.fetch_all(stmt)
    old.odbc.SQLStatistics(stmt, None, 0, None, 0, b"parts", old.NTS, 1, 0)
    out["odbc2 statistics"] = old.fetch_all(stmt)["columns"]
    return out


def info(*types):
    """SQLGetInfo of each information type (numbers): [return code, the
    value's first bytes in hex, its length]."""
    a = Api()
    a.odbc.SQLGetInfo.restype = ctypes.c_short
    out = {}
    for t in types:
        value = ctypes.create_string_buffer(512)
        length = ctypes.c_short()
        rc = a.odbc.SQLGetInfo(a.dbc, int(t), value, 512, ctypes.byref(length))
        out[t] = [rc, value.raw[:max(0, min(length.value, 64))].hex(),
                  length.value]
    return out


SCENARIOS = {f.__name__: f for f in (setup, catalog, hostile, type_info, api,
                                     info)}

if __name__ == "__main__":
    print(json.dumps(SCENARIOS[sys.argv[1]](*sys.argv[2:]), default=str))
