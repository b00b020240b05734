"""End to end: values longer than one fetch trip (25,000 bytes of row
text), which the reference gateway sends in pieces and the driver joins
(docs/information_format.md), through pyodbc on SQLite and PostgreSQL:
25,001 bytes, 1 MiB and max_value_bytes come back byte for byte, as text and
as bytes; one byte over is a clear error and the session goes on.

PostgreSQL needs the build's throw-away cluster (DOZOD_PG_CLUSTER_FILE names
its state file, the gateway_pg fixture); without it that test fails.
"""
import json
import os
import unittest

from dozod_site import Site

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = os.environ.get("DOZOD_PYTHON", "/usr/bin/python3")
MEGABYTE = 1024 * 1024
MAX_VALUE_BYTES = 2097152  # the gateway's default


def with_database(site, database=None):
    """Rewrites the site's gateway.conf with another [database] group when
    given; the statement limits stay the defaults, which must let a value of
    max_value_bytes be written through a parameter."""
    conf = os.path.join(site.site, "gateway.conf")
    with open(conf) as f:
        text = f.read()
    if database is not None:
        text = text[:text.index("[database]")] + "[database]\n" + database
    with open(conf, "w") as f:
        f.write(text)


class LongValuesTest(unittest.TestCase):
    def run_on(self, database):
        site = Site()
        self.addCleanup(site.close)
        with_database(site, database)
        done = site.run([PYTHON, os.path.join(HERE, "long_values_scenarios.py"),
                         "round_trips", "long_rt_%d" % os.getpid(),
                         str(MAX_VALUE_BYTES)])
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        out = json.loads(done.stdout.strip().splitlines()[-1])
        self.assertEqual(out["ids"], [1, 10, 11, 12, 50, 99])
        self.assertTrue(out["looks_hex_equal"])
        for size in (25001, MEGABYTE, MAX_VALUE_BYTES):
            got = out["sizes"][str(size)]
            self.assertEqual(got, {"text_equal": True, "text_bytes": size,
                                   "bytes_equal": True, "bytes_length": size},
                             "value of %d bytes" % size)
        # One byte over the limit: refused, with the limit named, where the
        # engine meets it; the row before it and the session are not lost.
        if out["over_written"]:
            state, message = out["over_read_error"]
            self.assertEqual(out["over_first"], [1, "first"])
        else:
            state, message = out["over_write_error"]
        self.assertIn("max_value_bytes", message)
        self.assertIn(state, ("54000", "HY000"))
        self.assertEqual(out["after"], 7 if out["over_written"] else 6)
        return out

    def long_data_on(self, database):
        site = Site()
        self.addCleanup(site.close)
        with_database(site, database)
        done = site.run([PYTHON, os.path.join(HERE, "long_values_scenarios.py"),
                         "long_data", "long_ld_%d" % os.getpid(),
                         str(MAX_VALUE_BYTES)])
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        out = json.loads(done.stdout.strip().splitlines()[-1])
        text_bytes = MEGABYTE
        # Each case: the calls of SQLGetData, [result, indicator, SQLSTATE].
        # A piece of a 100,000-byte buffer: 99,999 bytes of text and its
        # NUL, or 100,000 of binary; each indicator the length left from
        # its start (or SQL_NO_TOTAL); the last piece SQL_SUCCESS, then
        # SQL_NO_DATA.
        for name, per_piece in (("text in pieces", 99999),
                                ("binary in pieces", 100000)):
            with self.subTest(name):
                got = out[name]
                self.assertTrue(got["equal"], name)
                calls = got["calls"]
                self.assertEqual(calls[-1][0], 100)
                self.assertEqual(calls[-2][0], 0)
                left = text_bytes
                for rc, indicator, state in calls[:-2]:
                    self.assertEqual([rc, state], [1, "01004"])
                    self.assertIn(indicator, (left, -4))
                    left -= per_piece
                self.assertEqual(calls[-2][1], left)
                self.assertEqual(len(calls), 2 + (text_bytes - 1) // per_piece)
        self.assertEqual(out["bound"], {"rc": 1, "state": "01004",
                                        "indicator": text_bytes,
                                        "equal": True})
        for name in ("max_length text", "max_length binary"):
            with self.subTest(name):
                self.assertEqual(out[name]["calls"], [[0, 5000, ""],
                                                      [100, 5000, ""]])
                self.assertTrue(out[name]["equal"])

    def test_long_data_through_the_odbc_api_on_sqlite(self):
        self.long_data_on(None)

    def test_long_data_through_the_odbc_api_on_postgresql(self):
        self.long_data_on(self.postgresql())

    def postgresql(self):
        path = os.environ.get("DOZOD_PG_CLUSTER_FILE", "")
        self.assertTrue(path and os.path.exists(path),
                        "no PostgreSQL cluster of the build "
                        "(DOZOD_PG_CLUSTER_FILE)")
        with open(path) as f:
            connection = f.read().strip() + " dbname=postgres"
        return "backend = postgresql\nconnection = %s\n" % connection

    def test_long_values_round_trip_on_sqlite(self):
        self.run_on(None)

    def test_long_values_round_trip_on_postgresql(self):
        self.run_on(self.postgresql())


if __name__ == "__main__":
    unittest.main()
