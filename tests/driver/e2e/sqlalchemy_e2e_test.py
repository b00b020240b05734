"""SQLAlchemy and pandas through the DoZod driver, against the engine's
direct ODBC driver (Debian's SQLite ODBC driver, psqlODBC) on a database of
the same engine: the session of sqlalchemy_scenarios.py runs once through
each, and what each saw is compared value for value, types included, and
with what the session wrote. Needs Debian's python3-sqlalchemy,
python3-pandas, libsqliteodbc and odbc-postgresql; fails without them.
"""
import json
import os
import subprocess
import time
import unittest

import dozod_site
from dozod_site import PASSWORD, USER, Site

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = os.environ.get("DOZOD_PYTHON", "/usr/bin/python3")
ODBC_DIR = "/usr/lib/x86_64-linux-gnu/odbc"
DOZOD = "DSN=DoZod;UID=%s;PWD={%s}" % (USER, PASSWORD.replace("}", "}}"))


def typed_rows(*rows):
    """Rows as the scenario writes them: each value [type, text]."""
    return [[list(v) for v in row] for row in rows]


class SessionCases:
    """The cases; a subclass makes the site (`site`) and the direct
    driver's connection string (`direct`) on an empty database."""

    @classmethod
    def setUpClass(cls):
        cls.site = None
        try:
            cls.direct = cls.make_site()
            cls.seen = {"dozod": cls.session(DOZOD),
                        "direct": cls.session(cls.direct)}
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.site is not None:
            cls.site.close()

    @classmethod
    def session(cls, connect):
        done = cls.site.run([PYTHON, os.path.join(HERE,
                                                  "sqlalchemy_scenarios.py"),
                             cls.engine, connect])
        if done.returncode != 0:
            raise RuntimeError("the session through %r failed:\n%s\n%s"
                               % (connect.split(";")[0], done.stderr,
                                  cls.site.gateway_log()[-3000:]))
        return json.loads(done.stdout.strip().splitlines()[-1])

    def test_every_step_sees_what_it_sees_through_the_direct_driver(self):
        ours, direct = self.seen["dozod"], self.seen["direct"]
        self.assertGreaterEqual(len(direct), 20, direct)
        for key in sorted(set(ours) | set(direct)):
            with self.subTest(key):
                self.assertEqual(ours.get(key), direct.get(key))

    def test_inserted_rows_come_back_with_their_decimals_and_timestamps(self):
        for driver, seen in sorted(self.seen.items()):
            with self.subTest(driver=driver):
                self.assertEqual(seen["rows"], typed_rows(
                    [("int", "1"), ("int", "1"), ("Decimal", "12.34"),
                     ("datetime", "2024-02-29 10:11:12"), ("str", "it's one")],
                    [("int", "2"), ("int", "2"), ("Decimal", "-0.05"),
                     ("datetime", "1999-12-31 23:59:59"), ("NoneType", None)],
                    [("int", "3"), ("int", "1"), ("Decimal", "9999999999.99"),
                     ("datetime", "2000-01-01 00:00:00"),
                     ("str", "\u00fcml\u00e4ut \u20ac")]))
                self.assertEqual(seen["after update"],
                                 typed_rows([("Decimal", "0.10")]))

    def test_parameters_select_the_rows_they_name(self):
        for driver, seen in sorted(self.seen.items()):
            with self.subTest(driver=driver):
                self.assertEqual(seen["by timestamp"],
                                 typed_rows([("int", "1")]))
                self.assertEqual(seen["by amount"],
                                 typed_rows([("int", "1")], [("int", "3")]))
                self.assertEqual(seen["by text"], typed_rows([("int", "3")]))
                self.assertEqual(seen["updated"], 1)
                self.assertEqual(seen["after rollback"],
                                 typed_rows([("int", "0")]))

    def test_a_sum_of_decimals_is_a_decimal(self):
        for driver, seen in sorted(self.seen.items()):
            with self.subTest(driver=driver):
                self.assertEqual(seen["joined"], typed_rows(
                    [("str", "first"), ("int", "2"),
                     ("Decimal", "10000000012.33")],
                    [("str", "sec'ond"), ("int", "1"), ("Decimal", "-0.05")]))

    def test_the_inspector_reflects_the_keys_and_index_it_made(self):
        for driver, seen in sorted(self.seen.items()):
            with self.subTest(driver=driver):
                self.assertEqual(seen["tables"], ["children", "parents"])
                self.assertEqual([c[0] for c in seen["columns children"]],
                                 ["id", "parent_id", "amount", "at", "note"])
                self.assertEqual(seen["columns children"][2],
                                 ["amount", "NUMERIC(12, 2)", True])
                self.assertEqual(seen["columns parents"],
                                 [["id", "INTEGER", False],
                                  ["name", "VARCHAR(40)", False]])
                self.assertEqual(seen["primary key children"], ["id"])
                self.assertEqual(seen["primary key parents"], ["id"])
                self.assertEqual(seen["foreign keys children"],
                                 [[["parent_id"], "parents", ["id"]]])
                self.assertEqual(seen["foreign keys parents"], [])
                self.assertEqual(
                    seen["indexes children"],
                    [["children_by_at", ["at", "parent_id"], False]])

    def test_pandas_reads_and_writes_frames(self):
        for driver, seen in sorted(self.seen.items()):
            with self.subTest(driver=driver):
                self.assertEqual(seen["read_sql columns"],
                                 ["id", "amount", "at", "note"])
                self.assertEqual(
                    seen["read_sql dtypes"],
                    ["int64", "float64", "datetime64[ns]", "object"])
                self.assertEqual([r[1] for r in seen["read_sql rows"]],
                                 [["float", "12.34"], ["float", "0.1"],
                                  ["float", "9999999999.99"]])
                self.assertEqual(
                    seen["to_sql back dtypes"],
                    ["int64", "object", "float64", "datetime64[ns]"])
                self.assertEqual(seen["to_sql back rows"], typed_rows(
                    [("int", "1"), ("str", "a"), ("float", "0.5"),
                     ("Timestamp", "2024-01-31 10:00:00")],
                    [("int", "2"), ("str", "b'c"), ("float", "-1.25"),
                     ("Timestamp", "2024-02-29 00:00:01")],
                    [("int", "3"), ("NoneType", None),
                     ("float", "10000000000.0"),
                     ("Timestamp", "1970-01-01 00:00:00")]))


def direct_driver(name):
    path = os.path.join(ODBC_DIR, name)
    if not os.path.exists(path):
        raise RuntimeError("no %s: the direct driver the session is compared "
                           "with is not installed (tools/debian-packages.txt)"
                           % path)
    return path


class SqlalchemySqliteTest(SessionCases, unittest.TestCase):
    engine = "sqlite"

    @classmethod
    def make_site(cls):
        cls.site = Site()
        return "Driver=%s;Database=%s" % (
            direct_driver("libsqlite3odbc.so"),
            os.path.join(cls.site.dir, "direct.db"))


class SqlalchemyPostgresqlTest(SessionCases, unittest.TestCase):
    engine = "postgresql"

    @classmethod
    def make_site(cls):
        driver = direct_driver("psqlodbcw.so")
        cls.site = Site(backend="postgresql")
        with open(os.environ["DOZOD_PG_CLUSTER_FILE"]) as f:
            options = dict(o.split("=", 1) for o in f.read().split())
        name = "dozod_direct_%d_%d" % (os.getpid(), int(time.time() * 1000))
        subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d",
                        "host=%s port=%s user=%s dbname=postgres"
                        % (options["host"], options["port"], options["user"]),
                        "-c", "CREATE DATABASE %s" % name],
                       check=True, stdout=subprocess.DEVNULL,
                       env=dozod_site.tool_environment(), timeout=120)
        # BoolsAsChar=0: psqlODBC gives a boolean as a boolean, not as the
        # text '1' or '0', which the dialect's reflection would read as true.
        return ("Driver=%s;Servername=%s;Port=%s;Database=%s;UID=%s;"
                "BoolsAsChar=0" % (driver, options["host"], options["port"],
                                   name, options["user"]))


if __name__ == "__main__":
    unittest.main()
