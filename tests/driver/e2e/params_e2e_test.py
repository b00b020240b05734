"""End to end: statement parameters, arrays of parameters, data at
execution, the hostile-value table and the escape clauses, through pyodbc,
plain ODBC calls (ctypes) and Perl's DBI with DBD::ODBC, on the reference
gateway over IIOP on 127.0.0.1, with SQLite and with PostgreSQL (a database
of its own in the suite's throw-away cluster).
"""
import json
import os
import subprocess
import unittest

from dozod_site import PASSWORD, USER, Site
import params_scenarios

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = os.environ.get("DOZOD_PYTHON", "/usr/bin/python3")


class ParamsCases:
    """The cases, run once per backend (BACKEND)."""
    BACKEND = None

    @classmethod
    def setUpClass(cls):
        cls.site = Site(backend=cls.BACKEND)

    @classmethod
    def tearDownClass(cls):
        cls.site.close()

    def scenario(self, name):
        """The scenario's output; each runs once per class (its tables stay
        in the class's database)."""
        cache = self.__class__.__dict__.get("_done")
        if cache is None:
            cache = {}
            setattr(self.__class__, "_done", cache)
        if name not in cache:
            cache[name] = self.run_scenario(name)
        return cache[name]

    def run_scenario(self, name):
        done = self.site.run([PYTHON, os.path.join(HERE, "params_scenarios.py"),
                              name, self.BACKEND])
        self.assertEqual(done.returncode, 0,
                         "scenario %s: %s" % (name, done.stderr[-3000:]))
        return json.loads(done.stdout.strip().splitlines()[-1])

    @property
    def pg(self):
        return self.BACKEND == "postgresql"

    def test_every_parameter_type_makes_the_round_trip(self):
        out = self.scenario("round_trips")
        for row in params_scenarios.ROUND_TRIPS:
            with self.subTest(row=row[0]):
                self.assertEqual(out["inserted " + row[0]], 1)
                self.assertEqual(out["rows " + row[0]], 1)
                sent, back = out["sent " + row[0]], out["back " + row[0]]
                # k, t, b, i, d, ts come back exactly.
                for i in (0, 1, 2, 3, 5, 6):
                    self.assertEqual(back[i], sent[i], "column %d" % i)
                self.assertEqual(back[4], sent[4])
                if sent[7] is None:
                    self.assertIsNone(back[7])
                else:
                    # SQLite keeps a number as it sees fit; PostgreSQL as
                    # numeric(40,4).
                    got = back[7].replace("decimal:", "")
                    want = sent[7].replace("decimal:", "")
                    self.assertEqual(float(got), float(want))
                    if self.pg:
                        self.assertEqual(back[7], sent[7])

    def test_every_c_type_the_driver_converts_travels_as_its_literal(self):
        out = self.scenario("c_types")
        for name, _, _, _, want in params_scenarios.C_TYPES:
            with self.subTest(c_type=name):
                got = out[name]
                if name == "SQL_C_BINARY" and self.pg:
                    got = got.upper().replace("\\X", "")
                if name == "SQL_C_DOUBLE" and self.pg:
                    # An untyped number: numeric in a select list, written
                    # without an exponent; the same value.
                    self.assertEqual(float(got), float(want))
                    continue
                self.assertEqual(got, want)

    def test_a_statement_too_long_for_the_driver_is_refused_never_cut(self):
        out = self.scenario("round_trips")
        self.assertEqual(out["long_length"], 4000)
        self.assertEqual(out["too_long"][0], "HY000")
        self.assertIn("bytes", out["too_long"][1])
        self.assertEqual(out["too_long_rows"], 0)

    def test_no_hostile_value_changes_the_shape_of_the_statement(self):
        out = self.scenario("hostile")
        refused = {str(n) for n, v in enumerate(params_scenarios.HOSTILE)
                   if self.pg and "\x00" in v}
        self.assertEqual(set(out["errors"]), refused, out["errors"])
        for n in refused:
            self.assertEqual(out["errors"][n], "22021")
        for n, same in out["values"]:
            with self.subTest(value=params_scenarios.HOSTILE[n]):
                self.assertTrue(same)
        for number, same in out["numbers"]:
            with self.subTest(number=number):
                self.assertTrue(same)
        self.assertEqual(out["count"], len(params_scenarios.HOSTILE) -
                         len(refused))
        self.assertEqual(out["stored"], out["count"])
        self.assertEqual(out["tables_after"], out["tables_before"])

    def test_no_hostile_byte_or_number_changes_the_shape_of_the_statement(self):
        out = self.scenario("hostile_bytes")
        for n, rc, state, same in out["texts"]:
            raw = params_scenarios.HOSTILE_BYTES[n]
            with self.subTest(text=raw):
                valid = True
                try:
                    raw.decode("utf-8")
                except UnicodeDecodeError:
                    valid = False
                if self.pg and (not valid or b"\x00" in raw):
                    self.assertEqual([rc, state], [-1, "22021"])
                else:
                    self.assertEqual(rc, 0, state)
                    if not self.pg:
                        self.assertTrue(same)
        stored = sum(1 for t in out["texts"] if t[1] == 0)
        self.assertEqual(out["text_rows"], [[str(stored)]])
        for number, rc, diag, back in out["numbers"]:
            with self.subTest(number=number):
                self.assertEqual(rc, 0, diag)
                self.assertEqual(len(back), 1)
                self.assertAlmostEqual(float(back[0][0]) / float(number), 1.0)
        self.assertEqual(out["not_a_number"][0], -1)
        self.assertEqual(out["not_a_number"][1][0], "22018")
        self.assertEqual(out["rows"], [[str(len(params_scenarios.HOSTILE_NUMBERS))]])

    def test_executemany_inserts_every_row_plain_and_fast(self):
        out = self.scenario("executemany")
        self.assertEqual(out["after_plain"], [200, 20100])
        self.assertEqual(out["after_fast"], [100, "fast 201", "fast 300"])
        self.assertEqual(out["updated"], 10)
        self.assertEqual(out["like"], list(range(290, 300)))

    def test_no_stored_value_overruns_a_readers_buffer_of_a_decimal_column(self):
        out = self.scenario("decimal_column")
        # Decimal columns are described as the catalog has them, NUMERIC (2)
        # or DECIMAL (3), so pyodbc gives Decimal values.
        self.assertEqual([t for _, t in out["columns"]],
                         [2, 2, 2], out["columns"])
        self.assertEqual(out["described"], ["Decimal"] * 3)
        if self.pg:
            self.assertEqual(out["x"], ["Decimal", "9" * 48 + ".25"])
            # 400 digits fit no reader's buffer: out of range, not a crash.
            self.assertEqual(out["y"], ["error", "22003"])
            self.assertEqual(out["z"], ["Decimal", "1.5"])
            self.assertEqual(out["aggregates"],
                             [["Decimal", 28, 6]] * 3)
            self.assertEqual(out["aggregate_values"],
                             ["1.5", "1.50000000000000000000", "2"])
        else:
            # SQLite keeps the texts as they are: no number, 22018.
            self.assertEqual(out["x"], ["error", "22018"])
            self.assertEqual(out["y"], ["error", "22018"])
            # A real in the column comes as the plain decimal.
            self.assertEqual(out["z"], ["Decimal", "1" + "0" * 20])

    def test_arrays_of_parameters_give_statuses_and_row_counts(self):
        out = self.scenario("arrays")
        self.assertEqual(out["prepare"], 0)
        self.assertEqual(out["num_params"], 2)
        # The third set meets the row with id 3; the sixth is ignored.
        self.assertEqual(out["execute"], 1, out["execute_diag"])
        self.assertEqual(out["execute_diag"][0], "23505")
        self.assertEqual(out["status"], [0, 0, 5, 0, 0, 7])
        self.assertEqual(out["processed"], 5)
        self.assertEqual(out["row_count"], 4)
        self.assertEqual(out["table"], [["1", "one"], ["2", "two"],
                                        ["3", "there before"],
                                        ["4", "it's four"], ["5", ""]])
        self.assertEqual(out["update"], 0)
        self.assertEqual(out["update_row_count"], 3)

    def test_data_at_execution_comes_in_pieces(self):
        out = self.scenario("data_at_execution")
        self.assertEqual(out["execute"], 99)
        self.assertEqual(out["tokens"], [1002, 1003])
        self.assertEqual(out["final"], 0, out["final_diag"])
        blob = bytes(range(256)) + b"\x00'"
        self.assertEqual(out["table"], [["7", "first piece, it's the second; -- end",
                                         blob.hex().upper()]])
        self.assertEqual(out["execute_null"], 99)
        self.assertEqual(out["final_null"], 0)
        self.assertEqual(out["null_row"], [[None, None]])
        self.assertEqual(out["execute_cancelled"], 99)
        self.assertEqual(out["cancel"], 0)
        self.assertEqual(out["param_data_after_cancel"], -1)
        self.assertEqual(out["rows_after_cancel"], [["2"]])
        self.assertEqual(out["put_without_need"], -1)
        self.assertEqual(out["put_without_need_diag"][0], "HY010")

    def test_each_escape_clause_runs_on_the_backend(self):
        out = self.scenario("escapes")
        for name, _, want in params_scenarios.ESCAPES:
            with self.subTest(clause=name):
                got = out[name]
                if name in ("date",):
                    got = got[:10]
                if name == "timestamp":
                    got = got.replace("T", " ")
                self.assertEqual(got, want)
        self.assertEqual(out["missing"][0], "HYC00")
        self.assertIn("SOUNDEX", out["missing"][1])
        self.assertEqual(out["native"],
                         "select DATE '2024-01-31', upper((x))" if self.pg
                         else "select '2024-01-31', upper((x))")
        self.assertEqual(out["noscan"], -1)
        self.assertEqual(out["noscan_diag"][0], "42601" if self.pg else "42000")

    def test_what_applications_met_works(self):
        out = self.scenario("faults")
        with self.subTest("a double parameter keeps its exact value"):
            self.assertEqual(out["exact_doubles"],
                             [True] * len(params_scenarios.EXACT_DOUBLES))
        if self.pg:
            with self.subTest("a double parameter is assigned to money"):
                self.assertEqual(out["money"], "1234.56")
        with self.subTest("a SQL_C_GUID parameter"):
            # A uuid column read as text is upper case; SQLite's is text.
            self.assertEqual(out["guid"], params_scenarios.GUID.upper()
                             if self.pg else params_scenarios.GUID)
        with self.subTest("an empty table name pattern matches no table"):
            self.assertEqual(out["tables_empty_name"], 0)
            self.assertEqual(out["tables_named"], 1)
            self.assertEqual(out["columns_empty_name"], 0)
        with self.subTest("SQL_ALL_TABLE_TYPES lists the engine's types"):
            for t in ("TABLE", "VIEW"):
                self.assertIn(t, out["table_types"])
            self.assertEqual(len(out["table_types"]),
                             len(set(out["table_types"])))

    def test_a_result_that_fits_one_trip_is_counted_at_execute(self):
        out = self.scenario("described")
        self.assertEqual(out["rowcount_select"], 4)
        self.assertEqual(out["rowcount_prepared"], 4)
        self.assertEqual(out["rowcount_empty"], 0)
        self.assertEqual(out["rowcount_long"], -1)
        self.assertEqual(out["long_rows"], 20000)

    def test_text_is_wide_on_postgresql_to_a_wide_application(self):
        out = self.scenario("described")
        # pyodbc connects through the wide entry points.
        wvarchar, varchar = -9, 12
        code = wvarchar if self.pg else varchar
        self.assertEqual(out["varchar_read_as"], [code, "v"])
        self.assertEqual(out["columns"][1][2], code)
        self.assertEqual(out["type_info_varchar"][0][1], code)
        self.assertEqual(out["narrow_varchar"], varchar)

    def test_type_names_are_the_ones_the_engines_clients_know(self):
        out = self.scenario("described")
        names = [r[1] for r in out["columns"]]
        self.assertEqual(names, ["int4", "varchar"] if self.pg
                         else ["INTEGER", "varchar(10)"])
        self.assertEqual(out["type_info_varchar"][0][0],
                         "varchar" if self.pg else "VARCHAR")

    def test_money_reads_as_a_float_and_a_guid_as_upper_case_text(self):
        out = self.scenario("described")
        if not self.pg:
            self.assertNotIn("money", out)  # SQLite has neither type
            return
        self.assertEqual(out["money"], ["float", -1234.56])
        self.assertEqual(out["uuid_text"], params_scenarios.GUID.upper())

    def test_a_long_notice_reaches_the_application_whole(self):
        out = self.scenario("described")
        if not self.pg:
            self.assertNotIn("messages", out)  # SQLite has no notices
            return
        prefix = "[Norbeck][DoZod-ODBC]"
        self.assertEqual(out["messages"], [
            ["[01000] (-1)", "ABCDEFGHIJ" * 4, len(prefix + "INFO:  ") + 8000],
            ["[01000] (-1)", prefix + "NOTICE:  second",
             len(prefix + "NOTICE:  second")]])

    def test_numeric_takes_the_precision_and_scale_set_in_the_descriptors(self):
        out = self.scenario("descriptors")
        self.assertEqual([out["apd"], out["ard"]], [0, 0], out)
        self.assertEqual(out["apd_set"], [0, 0, 0, 0], out)
        self.assertEqual(out["insert"], 0, out)
        self.assertEqual(out["ard_set"], [0, 0, 0, 0], out)
        self.assertEqual(out["ard_get"], [0, 0], out)
        self.assertEqual(out["ard_fields"], [3, 1])
        self.assertEqual(out["fetch"], 0, out)
        self.assertEqual(out["read"], [10, 3, 1, 12345])
        # pyodbc's fast executemany binds decimals so, through the
        # descriptors.
        self.assertEqual([float(v) for v in out["fast"]],
                         [12, -1, 99999999, 0])

    def test_on_error_transaction_is_set_or_warned_at_connect(self):
        out = self.scenario("on_error")
        self.assertEqual(out["serves"], 0, out)
        if not self.pg:
            # SQLite's failed statement never aborts a transaction: nothing
            # to set, nothing to warn.
            self.assertEqual(out["rc"], 0, out)
            return
        if out["rc"] == 1:
            # A gateway that does not know the setting.
            self.assertEqual(out["diag"][0], "01000", out)
            self.assertIn("on_error=transaction", out["diag"][1])
        else:
            # One that took it: the failed statement aborted the
            # transaction, as the server has it.
            self.assertEqual(out["rc"], 0, out)
            self.assertEqual(out["after_failure_state"], "25P02", out)

    def test_perl_dbi_runs_placeholders_and_date_literals(self):
        done = self.site.run(["perl", os.path.join(HERE, "dbi_scenario.pl"),
                              USER, PASSWORD, self.BACKEND])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        lines = done.stdout.strip().splitlines()
        self.assertEqual(lines, [
            "inserted 3",
            "row 1|it's one|2024-01-31",
            "row 2||2024-02-29",
            "row 3|\u00fcml\u00e4ut \u20ac|1999-12-31",
            "by placeholder 2",
            "date literal 2024-01-31",
            "timestamp literal 2024-01-31 10:11:12",
            "rows since 2000 2",
        ])


class ParamsSqliteTest(ParamsCases, unittest.TestCase):
    BACKEND = "sqlite"


class ParamsPostgresqlTest(ParamsCases, unittest.TestCase):
    BACKEND = "postgresql"


if __name__ == "__main__":
    unittest.main()
