#!/usr/bin/env python3
"""Fetching 100,000 rows with pyodbc: through the DoZod driver (unixODBC,
libdozododbc.so, LoginDialog.so, IIOP, the reference gateway on SQLite)
against Debian's SQLite ODBC driver reading the same database file directly.

Run explicitly (not part of the test suite), from a build:
    cmake --build build/plain --target driver_fetch_bench
or by hand with the DOZOD_* variables that dozod_site.py describes:
    python3 driver/bench/fetch_bench.py [--rows N] [--repeat K]

Each side runs in a process of its own, connects once, then executes the
same SELECT and fetches every row K times; the best time counts. Prints
both times, the rows per second and the ratio.
"""
import argparse
import json
import os
import sqlite3
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from dozod_site import PASSWORD, USER, Site  # noqa: E402

SQLITE_ODBC = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"
QUERY = "select id, name, price, born, note from bench order by id"

# The child: connects with the given string, runs the query `repeat` times,
# prints the best time and the row count as JSON.
CHILD = r"""
import json, sys, time
import pyodbc
connect, query, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3])
c = pyodbc.connect(connect, autocommit=True)
cur = c.cursor()
best, count, check = None, 0, 0
for _ in range(repeat):
    start = time.perf_counter()
    rows = cur.execute(query).fetchall()
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
    count = len(rows)
    check = sum(r[0] for r in rows)
c.close()
print(json.dumps({"seconds": best, "rows": count, "check": check}))
"""


def make_database(path, rows):
    db = sqlite3.connect(path)
    db.execute("create table bench(id integer primary key, name varchar(40), "
               "price real, born date, note text)")
    db.executemany("insert into bench values (?, ?, ?, ?, ?)",
                   ((i, "name %d" % i, i * 0.25, "2024-01-%02d" % (i % 28 + 1),
                     "row %d of the benchmark" % i) for i in range(1, rows + 1)))
    db.commit()
    db.close()


def measure(site, connect, repeat, python):
    done = site.run([python, "-c", CHILD, connect, QUERY, str(repeat)],
                    timeout=1200)
    if done.returncode != 0:
        sys.exit("benchmark child failed:\n" + done.stdout + done.stderr)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=100000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    python = os.environ.get("DOZOD_PYTHON", "/usr/bin/python3")
    site = Site()
    try:
        make_database(site.database, args.rows)
        dozod = measure(site, "DSN=DoZod;UID=%s;PWD={%s}"
                        % (USER, PASSWORD.replace("}", "}}")),
                        args.repeat, python)
        direct = measure(site, "Driver=%s;Database=%s"
                         % (SQLITE_ODBC, site.database), args.repeat, python)
    finally:
        site.close()
    expected = args.rows * (args.rows + 1) // 2
    for name, r in (("DoZod driver", dozod), ("SQLite ODBC driver", direct)):
        if r["rows"] != args.rows or r["check"] != expected:
            sys.exit("%s fetched %d rows (check %d)" % (name, r["rows"],
                                                        r["check"]))
    print("rows fetched per run: %d (best of %d runs)" % (args.rows,
                                                          args.repeat))
    for name, r in (("DoZod driver (gateway)", dozod),
                    ("SQLite ODBC driver (direct)", direct)):
        print("%-28s %8.3f s  %10.0f rows/s" % (name, r["seconds"],
                                               args.rows / r["seconds"]))
    print("ratio DoZod / direct: %.2f" % (dozod["seconds"] / direct["seconds"]))


if __name__ == "__main__":
    main()
