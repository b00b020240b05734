"""End to end: statements longer than the module's record (2,503 bytes),
sent by the driver in parts and joined by the reference gateway
(docs/statement_parts.md), through pyodbc on SQLite and PostgreSQL; and a
gateway that does not join parts refusing them.

PostgreSQL runs when the build's throw-away cluster is up
(DOZOD_PG_CLUSTER_FILE names its state file, the gateway_pg fixture).
"""
import json
import os
import unittest

from dozod_site import Site

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = os.environ.get("DOZOD_PYTHON", "/usr/bin/python3")
MEGABYTE = 1024 * 1024


def postgresql_connection():
    path = os.environ.get("DOZOD_PG_CLUSTER_FILE", "")
    if not path or not os.path.exists(path):
        return None
    with open(path) as f:
        return f.read().strip() + " dbname=postgres"


def with_settings(site, database=None, statement_parts=None):
    """Rewrites the site's gateway.conf with another [database] group and
    a [statement_parts] group."""
    conf = os.path.join(site.site, "gateway.conf")
    with open(conf) as f:
        text = f.read()
    if database is not None:
        text = text[:text.index("[database]")] + "[database]\n" + database
    if statement_parts is not None:
        text += "[statement_parts]\n" + statement_parts
    with open(conf, "w") as f:
        f.write(text)


class LongStatementsTest(unittest.TestCase):
    def scenario(self, site, name):
        done = site.run([PYTHON, os.path.join(HERE,
                                              "long_statements_scenarios.py"),
                         name, "long_%d" % os.getpid()])
        self.assertEqual(done.returncode, 0,
                         "scenario %s: %s" % (name, done.stderr[-3000:]))
        return json.loads(done.stdout.strip().splitlines()[-1])

    def check_megabyte(self, site):
        out = self.scenario(site, "megabyte_insert")
        self.assertGreater(out["statement_bytes"], MEGABYTE)
        self.assertEqual(out["inserted"], 1)
        self.assertEqual(out["rows"], 3)
        self.assertEqual(out["shortest"], out["characters"])
        self.assertEqual(out["longest"], out["characters"])
        self.assertTrue(out["read_back_equal"])
        self.assertTrue(out["ends_equal"])
        self.assertEqual(out["query"], 4000)
        self.assertGreaterEqual(out["max_statement_len"], MEGABYTE)

    def test_a_megabyte_insert_runs_whole_on_sqlite(self):
        site = Site()
        self.addCleanup(site.close)
        self.check_megabyte(site)

    def test_a_megabyte_insert_runs_whole_on_postgresql(self):
        connection = postgresql_connection()
        if connection is None:
            self.skipTest("no PostgreSQL cluster of the build")
        site = Site()
        self.addCleanup(site.close)
        with_settings(site, database="backend = postgresql\n"
                      "connection = %s\n" % connection)
        self.check_megabyte(site)

    def test_a_gateway_that_does_not_join_parts_refuses_them(self):
        site = Site()
        self.addCleanup(site.close)
        with_settings(site, statement_parts="enabled = no\n")
        out = self.scenario(site, "refused_by_the_gateway")
        self.assertEqual(out["long"][0], "42000", out["long"])
        self.assertIn('"@', out["long"][1])  # the database's refusal of the
        # part's first character (SQLite: unrecognized token "@")
        self.assertEqual(out["rows"], 0)
        self.assertEqual(out["short"], 1)

    def test_a_text_of_the_application_that_looks_like_a_part_is_not_sent(self):
        site = Site()
        self.addCleanup(site.close)
        out = self.scenario(site, "marker_from_the_application")
        self.assertEqual(out["marker"][0], "42000")
        self.assertIn("marks the parts of long statements", out["marker"][1])
