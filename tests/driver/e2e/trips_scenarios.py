"""What a statement costs in calls to the gateway, and where a prepared
statement's errors come: one session per run, `python3 trips_scenarios.py
NAME BACKEND` inside a Site's environment (dozod_site.py) whose saved
reference leads through a GiopRelay. Between the parts of a run the session
sends a marker of its own (`update points set name = name where id = -N`,
one SQLExecute), so that the relay's log can be cut at them. Prints one
JSON object; trips_e2e_test.py checks it with the relay's log.
"""
import ctypes
import json
import sys

import pyodbc

from params_scenarios import CONNECT, SQL_HANDLE_STMT, Odbc

SQL_DESC_COUNT = 1001
SQL_DESC_NAME = 1011


def marker(number):
    return "update points set name = name where id = -%d" % number


def setup(cur):
    cur.execute("create table points (id integer primary key, "
                "name varchar(20))")
    cur.execute("insert into points values (1, 'one')")
    cur.execute("insert into points values (2, 'two')")


def point_selects():
    """Through pyodbc: a point select with its key as a parameter (pyodbc
    prepares it, then executes it), one without parameters
    (SQLExecDirect), and a result of no rows."""
    con = pyodbc.connect(CONNECT, autocommit=True)
    cur = con.cursor()
    setup(cur)
    out = {}
    cur.execute(marker(1))
    out["by key"] = [list(r) for r in cur.execute(
        "select id, name from points where id = ?", 2).fetchall()]
    cur.execute(marker(2))
    out["by key again"] = [list(r) for r in cur.execute(
        "select id, name from points where id = ?", 1).fetchall()]
    cur.execute(marker(3))
    out["direct"] = [list(r) for r in cur.execute(
        "select id, name from points where id = 1").fetchall()]
    cur.execute(marker(4))
    out["none"] = [list(r) for r in cur.execute(
        "select id, name from points where id = ?", 7).fetchall()]
    cur.execute(marker(5))
    con.close()
    return out


def prepared():
    """Plain ODBC: SQLPrepare and what asks for the description before
    SQLExecute (it goes to the gateway then), or nothing (SQLExecute's reply
    describes the statement); and a text the gateway refuses, whose error
    comes with the first call that reaches the gateway."""
    out = {}

    def run(sql):  # a marker changes no row: SQL_NO_DATA
        assert o.run(s, sql) in (0, 1, 100), o.diag(SQL_HANDLE_STMT, s)

    def prepare(sql):
        text = sql.encode()
        return lib.SQLPrepare(s, text, len(text))

    def fetch_all():
        rows = 0
        while lib.SQLFetch(s) == 0:
            rows += 1
        lib.SQLCloseCursor(s)
        return rows

    cur = pyodbc.connect(CONNECT, autocommit=True).cursor()
    setup(cur)
    cur.connection.close()
    # After the close: a process under AddressSanitizer holds one
    # connection at a time.
    o = Odbc()
    s = o.stmt()
    lib = o.lib
    count = ctypes.c_short()
    run(marker(1))
    # Described before it runs: one SQLPrepare, then SQLExecute.
    out["prepare"] = prepare("select id, name from points where id = 1")
    out["columns rc"] = lib.SQLNumResultCols(s, ctypes.byref(count))
    out["columns"] = count.value
    name = ctypes.create_string_buffer(64)
    length = ctypes.c_short()
    out["name rc"] = lib.SQLColAttribute(s, 2, SQL_DESC_NAME, name,
                                         len(name), ctypes.byref(length),
                                         None)
    out["name"] = name.value.decode()
    out["execute"] = lib.SQLExecute(s)
    out["rows"] = fetch_all()
    run(marker(2))
    # Not described before it runs: SQLExecute alone.
    prepare("select id, name from points where id = 2")
    out["execute undescribed"] = lib.SQLExecute(s)
    lib.SQLNumResultCols(s, ctypes.byref(count))
    out["columns after execute"] = count.value
    out["rows undescribed"] = fetch_all()
    run(marker(3))

    # The errors of a text the gateway refuses, by the call that first
    # reaches it.
    bad = "select * from no_such_table"
    out["direct error"] = [o.run(s, bad),
                           o.diag(SQL_HANDLE_STMT, s)]
    ask = {
        "SQLExecute": lambda: lib.SQLExecute(s),
        "SQLNumResultCols": lambda: lib.SQLNumResultCols(
            s, ctypes.byref(count)),
        "SQLDescribeCol": lambda: lib.SQLDescribeCol(
            s, 1, name, len(name), ctypes.byref(length), None, None, None,
            None),
        "SQLColAttribute": lambda: lib.SQLColAttribute(
            s, 0, SQL_DESC_COUNT, None, 0, None, ctypes.byref(ctypes.c_long())),
    }
    for call, ask_it in ask.items():
        rc = prepare(bad)
        out["error by " + call] = [rc, ask_it(), o.diag(SQL_HANDLE_STMT, s)]
    # The statement is still prepared after the refusal, and a good text
    # prepared on it runs.
    out["again"] = lib.SQLExecute(s)
    prepare("select id from points where id = 1")
    out["good after bad"] = [lib.SQLExecute(s), fetch_all()]
    return out


SCENARIOS = {f.__name__: f for f in (point_selects, prepared)}

if __name__ == "__main__":
    print(json.dumps(SCENARIOS[sys.argv[1]]()))
