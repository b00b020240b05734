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
    cur.execute("insert into %s values (1, 'first', NULL)" % table)
    cur.execute("insert into %s values (99, 'last', NULL)" % table)
    rows = cur.execute("select id, t, b from %s order by id" % table) \
        .fetchall()
    out["ids"] = [r[0] for r in rows]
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


if __name__ == "__main__":
    {"round_trips": round_trips}[sys.argv[1]](sys.argv[2], int(sys.argv[3]))
