"""Long statements through pyodbc and the DoZod driver, one session per run
of this script: `python3 long_statements_scenarios.py NAME TABLE` inside a
Site's environment (dozod_site.py). Prints one JSON object that
long_statements_test.py checks; errors are [sqlstate, message].
"""
import hashlib
import json
import sys

import pyodbc

from dozod_site import PASSWORD, USER

CONNECT = "DSN=DoZod;UID=%s;PWD={%s}" % (USER, PASSWORD.replace("}", "}}"))
MEGABYTE = 1024 * 1024


def error_of(e):
    return [e.args[0], e.args[1]] if len(e.args) > 1 else ["", str(e)]


def text_of(size):
    """A text of size bytes: ASCII, quotes doubled in the literal, and a
    three-byte character every so often (never cut between parts)."""
    unit = "It's a long text \u20ac "  # 21 bytes in UTF-8
    count = size // len(unit.encode())
    return unit * count + "x" * (size - count * len(unit.encode()))


def literal(text):
    return "'" + text.replace("'", "''") + "'"


def digest(text):
    return hashlib.sha256(text.encode()).hexdigest()


def megabyte_insert(table):
    out = {}
    c = pyodbc.connect(CONNECT, autocommit=True)
    cur = c.cursor()
    cur.execute("create table %s(id integer, v text)" % table)
    value = text_of(MEGABYTE)
    sql = "insert into %s(id, v) values (1, %s)" % (table, literal(value))
    out["statement_bytes"] = len(sql.encode())
    cur.execute(sql)
    out["inserted"] = cur.rowcount
    # The same statement prepared once, executed twice (SQLPrepare, then
    # SQLExecute of the prepared text, each in parts).
    second = sql.replace("values (1,", "values (2,", 1)
    cur.execute(second)
    cur.execute(second)
    row = cur.execute("select count(*), min(length(v)), max(length(v)) "
                      "from %s" % table).fetchone()
    out["rows"], out["shortest"], out["longest"] = list(row)
    # Stored exactly: compared in the database with the same literal (one
    # more long statement), and its two ends read back (a row of a trip
    # holds at most 25,000 bytes).
    out["read_back_equal"] = cur.execute(
        "select count(*) from %s where id = 1 and v = %s"
        % (table, literal(value))).fetchone()[0] == 1
    ends = cur.execute("select substr(v, 1, 1000), substr(v, %d) from %s "
                       "where id = 1" % (len(value) - 999, table)).fetchone()
    out["ends_equal"] = [ends[0], ends[1]] == [value[:1000], value[-1000:]]
    out["characters"] = len(value)
    # A long query: a select whose text is over 2,503 bytes.
    query = "select '%s' as v" % ("ab" * 2000)
    out["query"] = len(cur.execute(query).fetchone()[0])
    out["max_statement_len"] = c.getinfo(pyodbc.SQL_MAX_STATEMENT_LEN)
    cur.execute("drop table %s" % table)
    c.close()
    return out


def refused_by_the_gateway(table):
    """A gateway that does not join parts: the statement fails as its first
    part's syntax error and nothing runs."""
    out = {}
    c = pyodbc.connect(CONNECT, autocommit=True)
    cur = c.cursor()
    cur.execute("create table %s(v text)" % table)
    try:
        cur.execute("insert into %s values (%s)" % (table,
                                                    literal("y" * 10000)))
        out["long"] = None
    except pyodbc.Error as e:
        out["long"] = error_of(e)
    out["rows"] = cur.execute("select count(*) from %s" % table).fetchone()[0]
    cur.execute("insert into %s values ('short')" % table)
    out["short"] = cur.rowcount
    c.close()
    return out


def marker_from_the_application(table):
    """A text of the application's that begins like a part is refused by the
    driver and never sent."""
    c = pyodbc.connect(CONNECT, autocommit=True)
    try:
        c.cursor().execute("@@DOZOD-PART 2/2 1 1\nx")
        out = {"marker": None}
    except pyodbc.Error as e:
        out = {"marker": error_of(e)}
    c.close()
    return out


SCENARIOS = {f.__name__: f for f in (megabyte_insert, refused_by_the_gateway,
                                     marker_from_the_application)}

if __name__ == "__main__":
    print(json.dumps(SCENARIOS[sys.argv[1]](sys.argv[2])))
