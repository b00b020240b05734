"""End to end: the calls to the gateway a statement makes, counted at the
gateway's door by a GiopRelay, and the errors of a prepared statement,
through pyodbc and plain ODBC calls on the reference gateway, with SQLite
and with PostgreSQL (a database of its own in the suite's throw-away
cluster). SQLPrepare reaches the gateway only when the description is asked
for before SQLExecute; a result's last trip says so, and no empty trip
follows it.
"""
import json
import os
import unittest

from dozod_site import OBJECT_KEY, Site
from giop_relay import GiopRelay

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = os.environ.get("DOZOD_PYTHON", "/usr/bin/python3")
MARKER = "update points set name = name where id = -%d"


class TripsCases:
    """The cases, run once per backend (BACKEND)."""
    BACKEND = None

    def setUp(self):
        self.site = Site(backend=self.BACKEND)
        self.relay = GiopRelay(self.site.port)
        # The saved reference leads through the relay.
        with open(os.path.join(self.site.config_home, "Norbeck",
                               "LoginDialog.conf"), "w") as f:
            f.write("[Login]\nLastIOR=corbaloc:iiop:127.0.0.1:%d/%s\n"
                    % (self.relay.port, OBJECT_KEY))

    def tearDown(self):
        self.relay.close()
        self.site.close()

    def scenario(self, name):
        done = self.site.run([PYTHON, os.path.join(HERE, "trips_scenarios.py"),
                              name, self.BACKEND])
        self.assertEqual(done.returncode, 0,
                         "scenario %s: %s" % (name, done.stderr[-3000:]))
        return json.loads(done.stdout.strip().splitlines()[-1])

    def between_markers(self):
        """The methods called between each marker and the next, by the
        number of the marker before them."""
        parts, number = {}, None
        for method, body in self.relay.calls():
            marked = [n for n in range(1, 10)
                      if (MARKER % n).encode() in body]
            if method == "SQLExecute" and marked:
                number = marked[0]
                parts[number] = []
            elif number is not None:
                parts[number].append(method)
        self.assertTrue(parts, "no marker reached the gateway through the "
                        "relay: %s" % [m for m, _ in self.relay.calls()])
        return parts

    def test_a_point_select_is_one_execute_and_one_trip(self):
        out = self.scenario("point_selects")
        self.assertEqual(out["by key"], [[2, "two"]])
        self.assertEqual(out["by key again"], [[1, "one"]])
        self.assertEqual(out["direct"], [[1, "one"]])
        self.assertEqual(out["none"], [])
        parts = self.between_markers()
        for number, what in ((1, "prepared and executed with its key"),
                             (2, "the same again"),
                             (3, "executed directly"),
                             (4, "a key that matches no row")):
            with self.subTest(what):
                self.assertEqual(parts.get(number),
                                 ["SQLExecute", "SQLFetch"])

    def test_a_prepared_statement_reaches_the_gateway_when_described(self):
        out = self.scenario("prepared")
        self.assertEqual(out["prepare"], 0)
        self.assertEqual([out["columns rc"], out["columns"]], [0, 2])
        self.assertEqual([out["name rc"], out["name"]], [0, "name"])
        self.assertEqual([out["execute"], out["rows"]], [0, 1])
        self.assertEqual(out["execute undescribed"], 0)
        self.assertEqual(out["columns after execute"], 2)
        self.assertEqual(out["rows undescribed"], 1)
        parts = self.between_markers()
        self.assertEqual(parts.get(1), ["SQLPrepare", "SQLExecute", "SQLFetch"])
        self.assertEqual(parts.get(2), ["SQLExecute", "SQLFetch"])

    def test_a_prepared_texts_error_comes_with_the_call_that_reaches_it(self):
        out = self.scenario("prepared")
        direct_rc, direct = out["direct error"]
        self.assertEqual(direct_rc, -1)
        self.assertIsNotNone(direct)
        # The error ExecDirect reports, as SQLExecute and every call that
        # describes the statement report it; SQLPrepare succeeds.
        for call in ("SQLExecute", "SQLNumResultCols", "SQLDescribeCol",
                     "SQLColAttribute"):
            with self.subTest(call):
                self.assertEqual(out["error by " + call], [0, -1, direct])
        self.assertEqual(out["again"], -1, "it stays prepared and refused")
        self.assertEqual(out["good after bad"], [0, 1])


class TripsSqliteTest(TripsCases, unittest.TestCase):
    BACKEND = "sqlite"


class TripsPostgresqlTest(TripsCases, unittest.TestCase):
    BACKEND = "postgresql"


if __name__ == "__main__":
    unittest.main()
