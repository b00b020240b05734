"""End to end: isql and pyodbc through unixODBC, libdozododbc.so,
LoginDialog.so and the reference gateway on SQLite, over real IIOP on
127.0.0.1, each client in a process of its own.

Each class has its own Site (folder, gateway port, database), so the classes
run in parallel as separate CTest tests.
"""
import json
import os
import re
import signal
import socket
import sys
import unittest

from dozod_site import PASSWORD, USER, SiteTestCase, wait_for
import pyodbc_scenarios

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = os.environ.get("DOZOD_PYTHON", "/usr/bin/python3")
ISQL = os.environ.get("DOZOD_ISQL", "isql")


def brief(done):
    """The head of a client's output, for a failure message."""
    text = "exit %d\n%s\n%s" % (done.returncode, done.stdout, done.stderr)
    return text if len(text) < 3000 else text[:3000] + "..."


class PyodbcTest(SiteTestCase):
    def scenario(self, name, env=None):
        done = self.site.run([PYTHON, os.path.join(HERE, "pyodbc_scenarios.py"),
                              name], env=env)
        self.assertEqual(done.returncode, 0,
                         "scenario %s: %s" % (name, done.stderr))
        return json.loads(done.stdout.strip().splitlines()[-1]), done.stderr

    def scenario_logging(self, name):
        """scenario(name), and what the site's gateways logged meanwhile."""
        before = len(self.site.gateway_log())
        out, stderr = self.scenario(name)
        return out, stderr, self.site.gateway_log()[before:]

    def test_creates_inserts_and_selects_ten_thousand_rows_with_names_and_types(self):
        out, _ = self.scenario("create_insert_select")
        self.assertEqual(out["inserted"], 10000)
        self.assertEqual(out["inserted_one"], 1)
        self.assertEqual(out["updated"], 4)  # 9998 to 10001
        self.assertEqual(out["description"], [
            ["id", "int", False], ["name", "str", True],
            ["price", "float", True], ["data", "bytearray", True],
            ["born", "date", True], ["seen", "datetime", True],
            ["note", "str", True]])
        self.assertEqual(out["count"], 10001)
        self.assertTrue(out["ids_in_order"])
        self.assertTrue(out["names_match"])
        self.assertEqual(out["first"], [1, "name 1", 0.5, None, None, None, None])
        self.assertEqual(out["last_plain"],
                         [10000, "name 10000", 5001.0, None, None, None, None])
        self.assertEqual(out["special"], [
            10001, "Gr\u00fc\u00dfe \u20ac\ttab\nline\\\\", None,
            "bytes:00ff0a5c", "2024-02-29", "2024-02-29T23:59:58.250000"])
        self.assertEqual(out["note_length"], 20000)
        self.assertEqual(out["aggregate"], [10001, 10001 * 10002 // 2])

    def test_lists_tables_and_columns_through_the_catalog_functions(self):
        out, _ = self.scenario("catalog")
        self.assertIn(["heavy", "VIEW"], out["tables"])
        self.assertIn(["parts", "TABLE"], out["tables"])
        self.assertEqual(out["views"], ["heavy"])  # the only view of the site
        self.assertEqual(out["pattern"], ["parts"])
        self.assertEqual(out["columns"], [
            ["id", "INTEGER", -5, 0, 1], ["label", "TEXT", -1, 0, 2],
            ["weight", "REAL", 8, 1, 3]])
        self.assertEqual(out["one_column"], ["weight"])
        self.assertIn("INTEGER", out["types"])

    def test_reports_sql_errors_as_odbc_diagnostics(self):
        out, _ = self.scenario("sql_error")
        # SQLite's result code tells no missing table from another error.
        self.assertEqual(out["no_table"][0], "42000")
        self.assertIn("[Norbeck][DoZod-ODBC]no such table: nosuch",
                      out["no_table"][1])
        self.assertEqual(out["syntax"][0], "42000")
        self.assertIn("syntax error", out["syntax"][1])
        self.assertEqual(out["constraint"][0], "23505")
        self.assertIn("UNIQUE constraint failed", out["constraint"][1])
        self.assertEqual(out["still_usable"], 7)

    def test_a_refused_login_is_28000_with_one_message(self):
        out, stderr = self.scenario("refused_login")
        state, message = out["refused"]
        self.assertEqual(state, "28000", message)
        self.assertEqual(message.count("[Norbeck][DoZod-ODBC]"), 1, message)
        self.assertIn("[Norbeck][DoZod-ODBC]the data source refused the "
                      "login: login refused: wrong user ID or password",
                      message)
        # The gateway answered the login and refused at SQLConnect: the
        # module shows nothing.
        self.assertNotIn("LoginDialog:", stderr)
        self.assertEqual(out["after"], "in")

    def no_gateway_left(self):
        """Ends a gateway that an earlier scenario left running (one whose
        connect never reached it stays until unused_exit_seconds), so that
        the next one is started by the next scenario and writes its lines to
        the site's log while that scenario runs."""
        self.site.end_gateways()
        self.assertEqual(self.site.gateway_processes(), [])
        self.assertEqual(self.site.gateway_pids(), [])

    def test_a_connect_reaches_the_gateway_once(self):
        # pyodbc tries SQLDriverConnectW and, when it fails, SQLDriverConnect
        # with the same text: one connect of the application all the same,
        # one login at the gateway (each refusal writes one line there).
        self.no_gateway_left()
        _, _, logged = self.scenario_logging("refused_login")
        self.assertEqual(logged.count("login of user '%s' from 127.0.0.1 "
                                      "refused" % USER), 1, logged)

    def test_no_other_pick_gets_the_sites_port_while_no_gateway_holds_it(self):
        # Between two gateways of the site nothing listens on its port; a
        # test running beside that picked it then would start a gateway of
        # its own there, which this site's clients would reach. Every pick
        # (free_port here, PickFreePort in the C++ tests) binds the port it
        # tries without SO_REUSEADDR.
        self.no_gateway_left()
        with socket.socket() as pick:
            with self.assertRaises(OSError):
                pick.bind(("127.0.0.1", self.site.port))
        # The site's own gateway takes the port all the same.
        out, stderr = self.scenario("dsn_lookup")
        self.assertEqual(out["dbms"], "SQLite", stderr)

    def test_another_password_or_the_same_width_is_a_connect_of_its_own(self):
        self.no_gateway_left()
        out, stderr, logged = self.scenario_logging("fallback_between_widths")
        self.assertEqual(out, {"wide_wrong": -1, "narrow_right": 0,
                               "wide_wrong_again": -1,
                               "wide_wrong_once_more": -1})
        self.assertEqual(logged.count("login of user '%s' from 127.0.0.1 "
                                      "refused" % USER), 3, logged)
        self.assertNotIn("LoginDialog:", stderr)

    def test_a_connect_ending_with_100_names_the_cause_the_driver_can_see(self):
        cases = (
            ("no machine-wide setting", self.site.no_site_setting,
             "the machine-wide setting DestinationPath",
             "LoginDialog: Registry entry DoZodRoot not found!"),
            ("a saved reference the gateway call fails on",
             self.site.bad_saved_reference, "a call to the gateway failed",
             "LoginDialog: CORBA Exception!"),
        )
        for name, env, cause, shown in cases:
            with self.subTest(name):
                out, stderr = self.scenario("no_saved_login", env=env)
                state, message = out["silent"]
                self.assertEqual(state, "08001")
                self.assertIn("LoginDialog.so gave 100", message)
                self.assertIn(cause, message)
                self.assertNotIn("no login was given, the gateway", message)
                self.assertEqual(stderr.count(shown), 1, stderr)

    def test_a_silent_connect_without_a_saved_login_names_the_login_command(self):
        out, stderr = self.scenario("no_saved_login",
                                    env=self.site.no_saved_login)
        state, message = out["silent"]
        self.assertEqual(state, "08001")
        self.assertIn("no saved login", message)
        self.assertIn(os.path.join(self.site.no_saved_login["XDG_CONFIG_HOME"],
                                   "Norbeck", "LoginDialog.conf"), message)
        self.assertIn("dozod-sql --login", message)
        self.assertNotIn("no login was given, the gateway", message)
        self.assertEqual(stderr.count("LoginDialog: NO DATA"), 1, stderr)

    def test_takes_user_group_and_role_from_the_data_source(self):
        out, _ = self.scenario("dsn_lookup")
        rc, completed = out.pop("completed")
        self.assertEqual(out, {"user": USER, "dbms": "SQLite",
                               "dsn": "DoZodAlice"})
        # The entry's Group and Role (dozod_site.py writes them), which the
        # connect string did not name.
        self.assertEqual(rc, 0)
        self.assertEqual(completed, {"DSN": "DoZodAlice", "UID": USER,
                                     "GROUP": "eng", "ROLE": "reader"})

    def test_a_second_simultaneous_connection_is_a_session_of_its_own(self):
        # Each connection holds its own instance of the module now; the
        # limit and its 08004 are in connections_test.py.
        out, _ = self.scenario("second_connection_at_once")
        if "ASAN_OPTIONS" in os.environ:  # one at a time (connections_test)
            self.assertEqual(out["second"][0], "08004")
            self.assertIn("AddressSanitizer", out["second"][1])
            self.assertEqual(out["again"], 1)
            return
        self.assertEqual(out["second"], 2)
        self.assertEqual(out["first"], 1)
        self.assertEqual(out["again"], 1)

    def test_manual_commit_mode_commits_and_rolls_back(self):
        out, _ = self.scenario("transactions")
        self.assertFalse(out["autocommit"])
        self.assertEqual(out["after_rollback"], 0)
        self.assertEqual(out["after_commit"], 2)
        self.assertEqual(out["deleted_none"], 0)

    def test_texts_beyond_the_basic_plane_come_back_as_written(self):
        # Written through parameters, read back by pyodbc as it reads text
        # by default, in UTF-8 and in UTF-16 (where a surrogate pair may end
        # one piece and begin the next): every text is the one written,
        # never a NUL inside or a character lost.
        out, _ = self.scenario("wide_texts")
        for form in ("default", "utf-8", "utf-16"):
            for name, _ in pyodbc_scenarios.WIDE_TEXTS:
                with self.subTest(form=form, text=name):
                    self.assertIs(out[form][name], True)

    def test_wide_pieces_fill_the_buffer_and_tell_the_bytes_left(self):
        # SQLGetData in a 6-byte SQL_C_WCHAR buffer: two units a piece, the
        # halves of a pair in two pieces where they fall so, each piece's
        # length the bytes left from its start, then SQL_NO_DATA.
        out, _ = self.scenario("wide_pieces")
        self.assertEqual(out["exec"], 0)
        value = pyodbc_scenarios.PIECE_TEXT.encode("utf-16le")
        expected = []
        for start in range(0, len(value), 4):
            piece = value[start:start + 4]
            last = start + 4 >= len(value)
            expected.append([0 if last else 1, "" if last else "01004",
                             len(value) - start,
                             (piece + b"\0\0").ljust(6, b"\x7f").hex()])
        self.assertEqual([p[:3] for p in out["pieces"][:-1]],
                         [p[:3] for p in expected])
        self.assertEqual(out["pieces"][:-1], expected)
        self.assertEqual(out["pieces"][-1][0], 100)  # SQL_NO_DATA
        # A bound SQL_C_WCHAR buffer of 4,096 bytes holds 2,047 units (the
        # last a pair's first half) and the NUL, and tells the whole length.
        whole = (pyodbc_scenarios.EMOJI * 1100).encode("utf-16le")
        fetched, state, length, raw = out["bound"]
        self.assertEqual([fetched, state, length], [1, "01004", len(whole)])
        self.assertEqual(bytes.fromhex(raw), whole[:4094] + b"\0\0")


    def test_a_prompting_connect_without_a_person_fails_at_once(self):
        out, stderr = self.scenario("dialog_without_a_person")
        self.assertEqual(out["rc"], -1)  # SQL_ERROR
        self.assertEqual(out["state"], "08001")
        self.assertEqual(out["native"], 100)
        self.assertIn("LoginDialog.so gave 100", out["message"])
        self.assertIn("the login dialog gave no login", out["message"])
        self.assertIn("LoginDialog: NO DATA", stderr)


class DialogTest(SiteTestCase):
    """The dialog path of SQLDriverConnect, answered at a terminal."""

    @staticmethod
    def person(screen):
        """What a person types at each prompt of the terminal dialog."""
        last = screen.rstrip("\n").splitlines()[-1] if screen.strip() else ""
        for prompt, typed in (("User ID: [", USER), ("Password: ", PASSWORD),
                              ("Group: [", "eng"), ("Database: [", "1"),
                              ("Role: [", ""), ("Login? [Y/n] ", ""),
                              ("(press Enter) ", "")):
            if last.startswith(prompt) and last.endswith(" "):
                return typed + "\n"
        return None

    def test_a_login_given_in_the_dialog_connects(self):
        status, out, screen = self.site.run_on_terminal(
            [PYTHON, os.path.join(HERE, "pyodbc_scenarios.py"), "dialog_login"],
            self.person)
        self.assertEqual(status, 0, screen[-3000:])
        result = json.loads(out.strip().splitlines()[-1])
        self.assertEqual(result["rc"], 0, screen[-3000:])
        self.assertEqual(result["user"], USER)
        self.assertEqual(result["out"], "DSN=DoZod;UID=%s;GROUP=eng" % USER)
        self.assertEqual(result["exec"], 0)
        self.assertEqual(result["fetch"], 0)
        self.assertEqual(result["value"], "through the dialog")
        self.assertEqual(result["disconnect"], 0)
        self.assertIn("  1) Local", screen)
        self.assertNotIn(PASSWORD, screen)  # typed without echo


class IsqlTest(SiteTestCase):
    def isql(self, sql, *args, connect=None):
        argv = [ISQL, "-b", "-v"] + list(args)
        argv += ["-k", connect] if connect else ["DoZod", USER, PASSWORD]
        return self.site.run(argv, stdin_text=sql)

    def test_creates_inserts_and_selects_ten_thousand_rows(self):
        done = self.isql(
            "create table t(id integer primary key, name varchar(20))\n"
            "with recursive r(i) as (select 1 union all select i + 1 from r "
            "where i < 10000) insert into t select i, 'n' || i from r\n"
            "select id, name from t order by id\n",
            "-d|", "-c")
        self.assertEqual(done.returncode, 0, brief(done))
        lines = done.stdout.splitlines()
        self.assertIn("id|name", lines, brief(done))
        rows = lines[lines.index("id|name") + 1:]
        self.assertEqual(rows, ["%d|n%d" % (i, i) for i in range(1, 10001)],
                         brief(done))

    def test_help_lists_tables_and_columns(self):
        done = self.isql("create table gear(id integer, teeth integer)\n"
                         "help\nhelp gear\n", "-d|")
        self.assertEqual(done.returncode, 0, brief(done))
        self.assertRegex(done.stdout, r"(?m)^\|\|gear\|TABLE\|")
        self.assertRegex(done.stdout, r"(?m)^\|\|gear\|teeth\|-5\|INTEGER\|")

    def test_shows_an_sql_error_with_its_sqlstate(self):
        done = self.isql("select * from nosuch\n")
        # isql asks in ODBC 2, so the driver manager shows the ODBC 2 state
        # (37000 for 42000, SQLite's general error). SQLPrepare leaves the
        # statement to the gateway's first reply, SQLExecute's, which
        # brings the error.
        self.assertIn("[37000][Norbeck][DoZod-ODBC]no such table: nosuch",
                      done.stdout + done.stderr, brief(done))
        self.assertIn("[ISQL]ERROR: Could not SQLExecute",
                      done.stdout + done.stderr, brief(done))

    def test_connects_with_a_connection_string(self):
        done = self.isql("select 'hello'\n", "-d|",
                         connect="DSN=DoZod;UID=%s;PWD={%s};GROUP=eng"
                         % (USER, PASSWORD))
        self.assertEqual(done.returncode, 0, brief(done))
        self.assertIn("hello", done.stdout.splitlines())

    def test_a_refused_login_is_28000_with_one_message(self):
        done = self.site.run([ISQL, "-b", "-v", "DoZod", USER, "wrong"],
                             stdin_text="select 1\n")
        self.assertNotEqual(done.returncode, 0)
        output = done.stdout + done.stderr
        self.assertRegex(output, r"\[28000\].*\[Norbeck\]\[DoZod-ODBC\]the "
                         r"data source refused the login: login refused: "
                         r"wrong user ID or password")
        self.assertEqual(output.count("[Norbeck][DoZod-ODBC]"), 1, brief(done))
        self.assertNotIn("LoginDialog:", output)
        self.assertIn("Could not SQLConnect", output)
        # The driver released the module's session: its disconnect shut the
        # gateway down.
        # A gateway built with the sanitizers may take a while to end on a
        # loaded machine.
        wait_for(lambda: not self.site.gateway_pids(),
                 "the driver's disconnect did not shut the gateway down\n"
                 + brief(done), 60, 0.1)

    def test_a_silent_connect_without_a_saved_login_names_the_login_command(self):
        done = self.site.run([ISQL, "-b", "-v", "DoZod", USER, PASSWORD],
                             stdin_text="select 1\n",
                             env=self.site.no_saved_login)
        self.assertNotEqual(done.returncode, 0)
        output = done.stdout + done.stderr
        self.assertRegex(output, r"\[08001\].*\[Norbeck\]\[DoZod-ODBC\]no saved "
                         r"login: .*dozod-sql --login")
        self.assertEqual(output.count("LoginDialog: NO DATA"), 1, brief(done))
        self.assertIn("Could not SQLConnect", output)


if __name__ == "__main__":
    unittest.main()
