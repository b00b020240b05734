"""Long values through pyodbc and the DoZod driver, one session per run of
this script: `python3 long_values_scenarios.py NAME TABLE MAX_VALUE_BYTES`
inside a Site's environment (dozod_site.py). Prints one JSON object that
long_values_test.py checks; errors are [sqlstate, message].
"""
import json
import sys

import pyodbc

from dozod_site import PASSWORD, USER

CONNECT = "DSN=DoZod;UID=%s;PWD={%s}" % (USER, PASSWORD.replace("}", "}}"))
MEGABYTE = 1024 * 1024


def error_of(e):
    return [e.args[0], e.args[1]] if len(e.args) > 1 else ["", str(e)]


def text_of(size):
    """A text of size bytes in UTF-8: ASCII, the characters the row text
    escapes (tab, newline, backslash), and two- and three-byte characters,
    so that pieces are cut beside escapes and inside sequences' reach."""
    unit = "a\tb\\c\nd\u00e9\u20ac "  # 14 bytes
    count = size // len(unit.encode())
    return unit * count + "x" * (size - count * len(unit.encode()))


def bytes_of(size):
    """size bytes of every value, the ones the row text escapes among them."""
    return bytes((i * 7 + i // 256) % 256 for i in range(size))


def round_trips(table, max_value_bytes):
    """Each size is written through a parameter and read back through a
    plain fetch, a text and a blob column, with a short row on each side;
    then a value one byte over the limit, and the session afterwards."""
    out = {"sizes": {}}
    c = pyodbc.connect(CONNECT, autocommit=True)
    cur = c.cursor()
    blob = "bytea" if "PostgreSQL" in c.getinfo(pyodbc.SQL_DBMS_NAME) \
        else "blob"
    cur.execute("create table %s(id integer, t text, b %s)" % (table, blob))
    sizes = [25001, MEGABYTE, max_value_bytes]
    for i, size in enumerate(sizes):
        cur.execute("insert into %s values (?, ?, ?)" % table, i + 10,
                    text_of(size), bytes_of(size))
    # Bytes that begin as a hex form does, in a row that comes in pieces
    # (in base64 where the gateway writes it): bytes, never read as hex.
    looks_hex = b"\\x41" + bytes_of(29996)
    cur.execute("insert into %s values (50, 'looks hex', ?)" % table,
                looks_hex)
    cur.execute("insert into %s values (1, 'first', NULL)" % table)
    cur.execute("insert into %s values (99, 'last', NULL)" % table)
    rows = cur.execute("select id, t, b from %s order by id" % table) \
        .fetchall()
    out["ids"] = [r[0] for r in rows]
    out["looks_hex_equal"] = [bytes(r[2]) == looks_hex for r in rows
                              if r[0] == 50] == [True]
    for i, size in enumerate(sizes):
        row = [r for r in rows if r[0] == i + 10][0]
        out["sizes"][str(size)] = {
            "text_equal": row[1] == text_of(size),
            "text_bytes": len(row[1].encode()),
            "bytes_equal": bytes(row[2]) == bytes_of(size),
            "bytes_length": len(row[2]),
        }
    # One byte over: refused where it is made or stored (SQLite) or where it
    # is read (PostgreSQL), with the limit named; the rows before it come.
    over = max_value_bytes + 1
    try:
        cur.execute("insert into %s values (200, ?, NULL)" % table,
                    "y" * over)
        out["over_written"] = True
    except pyodbc.Error as e:
        out["over_written"] = False
        out["over_write_error"] = error_of(e)
    try:
        got = cur.execute("select id, length(t) from %s where id in (1, 200) "
                          "order by id" % table)
        out["over_rows_before"] = [list(got.fetchone())]
        out["over_rows_after"] = [list(r) for r in got.fetchall()]
    except pyodbc.Error as e:
        out["over_read_error"] = error_of(e)
    try:
        cur.execute("select id, t from %s where id in (1, 200) order by id"
                    % table)
        out["over_first"] = list(cur.fetchone())
        out["over_rest"] = [list(r) for r in cur.fetchall()]
    except pyodbc.Error as e:
        out["over_read_error"] = error_of(e)
    out["after"] = cur.execute("select count(*) from %s" % table).fetchone()[0]
    c.close()
    print(json.dumps(out))


SQL_C_CHAR, SQL_C_BINARY = 1, -2
SQL_NO_DATA, SQL_NO_TOTAL = 100, -4
SQL_ATTR_MAX_LENGTH = 3


class Odbc:
    """The ODBC API of the driver manager through ctypes, for what pyodbc
    does not show: the pieces of SQLGetData, a bound buffer too short, and
    SQL_ATTR_MAX_LENGTH."""

    def __init__(self):
        import ctypes
        self.c = ctypes
        o = self.lib = ctypes.CDLL("libodbc.so.2")
        o.SQLGetData.argtypes = [ctypes.c_void_p, ctypes.c_ushort,
                                 ctypes.c_short, ctypes.c_void_p,
                                 ctypes.c_ssize_t,
                                 ctypes.POINTER(ctypes.c_ssize_t)]
        o.SQLBindCol.argtypes = o.SQLGetData.argtypes
        o.SQLSetStmtAttr.argtypes = [ctypes.c_void_p, ctypes.c_int,
                                     ctypes.c_void_p, ctypes.c_int]
        self.env, self.dbc = ctypes.c_void_p(), ctypes.c_void_p()
        o.SQLAllocHandle(1, None, ctypes.byref(self.env))
        o.SQLSetEnvAttr(self.env, 200, ctypes.c_void_p(3), 0)
        o.SQLAllocHandle(2, self.env, ctypes.byref(self.dbc))
        text = CONNECT.encode()
        rc = o.SQLDriverConnect(self.dbc, None, text, len(text), None, 0,
                                None, 0)
        assert rc in (0, 1), rc

    def statement(self, sql, max_length=0):
        stmt = self.c.c_void_p()
        self.lib.SQLAllocHandle(3, self.dbc, self.c.byref(stmt))
        if max_length:
            self.lib.SQLSetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH,
                                    self.c.c_void_p(max_length), 0)
        sql = sql.encode()
        assert self.lib.SQLExecDirect(stmt, sql, len(sql)) == 0
        return stmt

    def state(self, stmt):
        state = self.c.create_string_buffer(6)
        self.lib.SQLGetDiagRec(3, stmt, 1, state, None, None, 0, None)
        return state.value.decode()

    def pieces(self, stmt, c_type, size):
        """SQLGetData of column 1 in pieces of a size-byte buffer: each
        call's [result, indicator, SQLSTATE], and the bytes joined."""
        buffer = self.c.create_string_buffer(size)
        indicator = self.c.c_ssize_t()
        calls, joined = [], b""
        while len(calls) < 10000:
            rc = self.lib.SQLGetData(stmt, 1, c_type, buffer, size,
                                     self.c.byref(indicator))
            calls.append([rc, indicator.value,
                          self.state(stmt) if rc == 1 else ""])
            if rc not in (0, 1):
                break
            got = size - (1 if c_type == SQL_C_CHAR else 0)
            if rc == 0:
                got = indicator.value
            joined += buffer.raw[:got]
        return calls, joined

    def close(self, stmt):
        self.lib.SQLFreeHandle(3, stmt)


def long_data(table, max_value_bytes):
    """A value of 1 MiB read through the ODBC API: SQLGetData in pieces of
    text and binary, a bound buffer too short for it, and
    SQL_ATTR_MAX_LENGTH; each case's calls and whether the bytes are the
    value's."""
    size = MEGABYTE
    c = pyodbc.connect(CONNECT, autocommit=True)
    cur = c.cursor()
    blob = "bytea" if "PostgreSQL" in c.getinfo(pyodbc.SQL_DBMS_NAME) \
        else "blob"
    cur.execute("create table %s(t text, b %s)" % (table, blob))
    text, data = text_of(size).encode(), bytes_of(size)
    cur.execute("insert into %s values (?, ?)" % table, text_of(size), data)
    c.close()
    odbc = Odbc()
    out = {}
    piece = 100000
    for name, column, c_type, value in (
            ("text in pieces", "t", SQL_C_CHAR, text),
            ("binary in pieces", "b", SQL_C_BINARY, data)):
        stmt = odbc.statement("select %s from %s" % (column, table))
        assert odbc.lib.SQLFetch(stmt) == 0
        calls, joined = odbc.pieces(stmt, c_type, piece)
        out[name] = {"calls": calls, "equal": joined == value}
        odbc.close(stmt)
    # A bound buffer of 1,000 bytes: 999 bytes and the NUL, 01004, the
    # whole length in the indicator.
    stmt = odbc.statement("select t from %s" % table)
    bound = odbc.c.create_string_buffer(1000)
    indicator = odbc.c.c_ssize_t()
    odbc.lib.SQLBindCol(stmt, 1, SQL_C_CHAR, bound, 1000,
                        odbc.c.byref(indicator))
    rc = odbc.lib.SQLFetch(stmt)
    out["bound"] = {"rc": rc, "state": odbc.state(stmt),
                    "indicator": indicator.value,
                    "equal": bound.raw == text[:999] + b"\0"}
    odbc.close(stmt)
    # SQL_ATTR_MAX_LENGTH of 5,000: the value is cut there without a
    # warning, in one piece, then no data.
    for name, column, c_type, value in (
            ("max_length text", "t", SQL_C_CHAR, text),
            ("max_length binary", "b", SQL_C_BINARY, data)):
        stmt = odbc.statement("select %s from %s" % (column, table),
                              max_length=5000)
        assert odbc.lib.SQLFetch(stmt) == 0
        calls, joined = odbc.pieces(stmt, c_type, piece)
        out[name] = {"calls": calls, "equal": joined == value[:5000]}
        odbc.close(stmt)
    print(json.dumps(out))


if __name__ == "__main__":
    {"round_trips": round_trips, "long_data": long_data}[sys.argv[1]](
        sys.argv[2], int(sys.argv[3]))
