"""End to end: SQLCancel from another thread of the client (pyodbc's
cursor.cancel()) stops an endless statement in the reference gateway, on
SQLite and on PostgreSQL (a database of its own in the suite's throw-away
cluster); the call gets HY008 and the connection serves on.
"""
import json
import os
import unittest

from dozod_site import Site

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = os.environ.get("DOZOD_PYTHON", "/usr/bin/python3")


class CancelCases:
    """The cases, run once per backend (BACKEND)."""
    BACKEND = None

    def setUp(self):
        self.site = Site(backend=self.BACKEND)

    def tearDown(self):
        self.site.close()

    def test_a_cancel_from_another_thread_stops_the_statement_with_hy008(self):
        done = self.site.run([PYTHON, os.path.join(HERE, "cancel_scenarios.py"),
                              self.BACKEND, str(self.site.port)])
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        out = json.loads(done.stdout.strip().splitlines()[-1])
        self.assertTrue(out["ended"], "the cancel did not stop the statement")
        self.assertEqual(out.get("state"), "HY008", out)
        self.assertIn("Operation canceled", out["message"])
        if self.BACKEND == "postgresql":
            self.assertIn("canceling statement due to user request",
                          out["message"])
            self.assertEqual(out["active_after"], 0)
        else:
            self.assertIn("canceled at its client's request", out["message"])
            self.assertTrue(out["computing_stopped"],
                            "the gateway went on computing")
        self.assertEqual(out["after"], 1)
        self.assertEqual(out["again"], 2)


class CancelSqliteTest(CancelCases, unittest.TestCase):
    BACKEND = "sqlite"


class CancelPostgresqlTest(CancelCases, unittest.TestCase):
    BACKEND = "postgresql"


if __name__ == "__main__":
    unittest.main()
