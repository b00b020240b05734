"""dozod-sql used as people use psql and sqlite3, on both engines: a table
of cases driven at a pseudo-terminal (statements end at any ';' outside
quotes and comments, meta-commands on any line, NULL, numbers, the pager,
errors, the user, a gateway lost in the middle), the options and exit codes
of scripts, and a script of 1,000 statements whose rows come out as psql's
(PostgreSQL) and sqlite3's (SQLite) do, compared as CSV.
"""
import csv
import io
import os
import pwd
import random
import re
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "driver", "e2e"))
sys.path.insert(0, HERE)
from dozod_site import (PASSWORD, USER, _postgres_database,  # noqa: E402
                        tool_environment, wait_for)
from dozod_sql_test import (DozodSqlSite, Steps,  # noqa: E402
                            processor_seconds)

DOZOD_SQL = os.environ.get("DOZOD_SQL", "")
# The module as built before ORVA_SQLCancel existed (tests/tools).
WITHOUT_CANCEL = os.environ.get("DOZOD_MODULE_WITHOUT_CANCEL", "")
LOGIN = pwd.getpwuid(os.getuid()).pw_name

# Counts for ever (both engines).
RUNAWAY = ("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) "
           "SELECT count(*) FROM c")
# 100 rows, more than the terminal's 24 lines.
HUNDRED = ("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c "
           "WHERE x < 100) SELECT x FROM c")


def postgres_count(sql):
    """The number the query sql gives in the suite's PostgreSQL cluster."""
    with open(os.environ["DOZOD_PG_CLUSTER_FILE"]) as f:
        options = f.read().strip()
    done = subprocess.run(
        ["psql", "-X", "-A", "-t", "-d", options + " dbname=postgres", "-c",
         sql], capture_output=True, text=True, env=tool_environment(),
        timeout=60)
    return int(done.stdout.strip() or -1)


def rows_of(text):
    """The rows of a CSV text; an empty line is a row of one empty field
    (psql writes an empty text unquoted, sqlite3 as "")."""
    return [row or [""] for row in csv.reader(io.StringIO(text))]


class Engine:
    """The tests of this module on one engine; a subclass names it."""
    backend = None

    @classmethod
    def setUpClass(cls):
        if not DOZOD_SQL:
            raise RuntimeError("DOZOD_SQL is not set: run this through ctest")
        # The login name has an account too, for the connect without --user.
        cls.site = DozodSqlSite(users={USER: PASSWORD, LOGIN: PASSWORD},
                                backend=cls.backend)
        cls.profile = os.path.join(cls.site.config_home, "Norbeck",
                                   "LoginDialog.conf")
        cls.password_file = os.path.join(cls.site.dir, "password")
        with open(cls.password_file, "w") as f:
            f.write(PASSWORD + "\n")
        os.chmod(cls.password_file, 0o600)
        done = cls.site.run(cls.silent(
            "-c", "CREATE TABLE parts (part_no INTEGER PRIMARY KEY, "
            "name VARCHAR(40) NOT NULL, maker_no INTEGER REFERENCES parts)",
            "-c", "CREATE UNIQUE INDEX parts_name ON parts (name)",
            "-c", "INSERT INTO parts VALUES (1001, 'Bracket, left', NULL)"))
        assert done.returncode == 0, done.stderr

    @classmethod
    def tearDownClass(cls):
        cls.site.close()

    @classmethod
    def silent(cls, *args):
        return [DOZOD_SQL, "--user", USER, "--password-file",
                cls.password_file] + list(args)

    def on_terminal(self, steps, args=(), env=None, lines=24):
        """Runs dozod-sql with standard input, output and error on a
        terminal of `lines` lines, answering it with steps; returns (exit
        code, screen)."""
        argv = (["/bin/sh", "-c", 'stty rows %d cols 100; exec "$0" "$@" '
                 '> /dev/tty' % lines] + self.silent(*args))
        saved = self.site.env
        self.site.env = lambda changes=None: saved(dict(env or {}, **(changes or {})))
        try:
            code, out, screen = self.site.run_on_terminal(argv, steps)
        finally:
            self.site.env = saved
        self.assertEqual(out, "")
        return code, screen.replace("\r\n", "\n")

    # The table, at a terminal.

    def test_the_terminal_cases(self):
        pager_out = os.path.join(self.site.dir, "paged")
        pager = os.path.join(self.site.dir, "pager.sh")
        with open(pager, "w") as f:
            f.write("#!/bin/sh\ncat > '%s'\necho PAGER-RAN\n" % pager_out)
        os.chmod(pager, 0o755)
        cases = [
            # With a module that lacks the cancel: the wait stops, the
            # statement runs on, the next one waits for it and gets its
            # own reply.
            ("without a cancel, Ctrl-C stops the wait and says so",
             self.abandoning_steps(),
             r"dozod-sql: the statement was not cancelled \(the module offers "
             r"no cancel\) and may still be running in the gateway; the next "
             r"statement waits for it to end\ndozod=> " +
             (r"SELECT 'next' AS w;\nw\n----\nnext\n\(1 row\)\n"
              if self.backend == "postgresql" else
              r"SELECT 'next' AS w;\ndozod-sql: the connection to the gateway "
              r"was lost \(CORBA Exception!\); \\c connects again\n(.*\n)*"
              r"w\n----\nback\n\(1 row\)\n"),
             ("--module", WITHOUT_CANCEL)),
            ("without a cancel, Ctrl-C at the prompt drops what was typed",
             [("dozod=> ", "SELECT 'gone'\r"), ("dozod-> ", "AS x, 'half"),
              ("AS x, 'half", "\x03"),
              ("dozod=> ", "SELECT 'kept' AS word;\r"), ("(1 row)", "")],
             r"word\n-+\nkept\n\(1 row\)\n", ("--module", WITHOUT_CANCEL)),
            ("a ';' in a string ends nothing",
             [("dozod=> ", "SELECT 'a;b' AS t, 'c\r"),
              ("dozod'> ", ";d' AS u;\r"), ("(1 row)", "")],
             r"t   \| u\n-+\+-+\na;b \| c\\n;d\n\(1 row\)\n"),
            ("a statement followed by a comment runs",
             [("dozod=> ", "SELECT 'ran' AS w; -- a note\r"),
              ("(1 row)", "")], r"w\n---\nran\n\(1 row\)\n"),
            ("a ';' in a comment ends nothing",
             [("dozod=> ", "SELECT /* x; y */ 'one' AS w;\r"),
              ("(1 row)", "")], r"w\n---\none\n\(1 row\)\n"),
            ("two statements on a line both run",
             [("dozod=> ", "SELECT 'first' AS a; SELECT 'second' AS b;\r"),
              ("second", ""), ("(1 row)", "")],
             r"a\n-----\nfirst\n\(1 row\)\nb\n------\nsecond\n\(1 row\)\n"),
            ("\\q on a continuation line leaves",
             [("dozod=> ", "SELECT 1\r"), ("dozod-> ", "\\q\r")], None),
            ("\\dt lists the tables",
             [("dozod=> ", "\\dt\r"), ("List of relations", "")],
             r"List of relations\n.*Name.*\n.*\n.*parts +\| table\n"),
            ("\\dt takes a pattern",
             [("dozod=> ", "\\dt no*\r"), ("no*", ""),
              ("dozod=> ", "\\dt pa?ts\r"), ("List of relations", "")],
             r"Did not find any relation named \"no\*\"\.\n[^\n]*\n"
             r"List of relations\n.*\n.*\n.*parts +\| table\n"),
            ("\\d names the columns, keys and indexes",
             [("dozod=> ", "\\d parts\r"), ("Foreign-key constraints:", "")],
             r"Table \"([a-z]+\.)?parts\"\n.*Column.*Type.*Nullable.*\n.*\n"
             r"part_no +\| (integer|INTEGER) +\| not null \|.*\n"
             r"name +\| (VARCHAR\(40\)|character varying) +\| not null \|.*\n"
             r"maker_no +\| (integer|INTEGER) +\| +\|.*\n"
             r"Primary key: \(part_no\)\nIndexes:\n    \"parts_name\" UNIQUE "
             r"\(name\)\nForeign-key constraints:\n    .*FOREIGN KEY "
             r"\(maker_no\) REFERENCES parts"),
            ("\\? and help list the meta-commands",
             [("dozod=> ", "\\?\r"), ("Statements end at", ""),
              ("dozod=> ", "help\r"), ("Statements end at", "")],
             r"\\dt \[PATTERN\].*\n(.*\n)*.*\\dt \[PATTERN\]"),
            ("NULL is empty unless \\pset null sets it",
             [("dozod=> ", "SELECT NULL AS x, 'NULL' AS y;\r"),
              ("(1 row)", ""), ("dozod=> ", "\\pset null (null)\r"),
              ("dozod=> ", "SELECT NULL AS x, 'NULL' AS y;\r"),
              ("(1 row)", "")],
             r"x \| y\n--\+-----\n  \| NULL\n\(1 row\)\n(.*\n)*"
             r"x      \| y\n-------\+-----\n\(null\) \| NULL\n"),
            ("numbers stand on the right",
             [("dozod=> ", "SELECT 5 AS number, 'a' AS t, 12345 AS n;\r"),
              ("(1 row)", "")],
             r"number \| t \| n\n-------\+---\+------\n     5 \| a \| 12345\n"),
            ("\\x shows a column a line",
             [("dozod=> ", "\\x\r"), ("dozod=> ", "SELECT 1 AS a, 'b' AS bb;\r"),
              ("(1 row)", "")], r"-\[ RECORD 1 \]\na  \| 1\nbb \| b\n"),
            ("a result taller than the terminal goes through the pager",
             [("dozod=> ", HUNDRED + ";\r"), ("PAGER-RAN", "")], None),
            ("an error names the statement's line and a caret its place",
             [("dozod=> ", "SELECT 1 AS fine;\r"), ("(1 row)", ""),
              ("dozod=> ", "SELEC 1;\r"), ("LINE 1:", "")],
             r"ERROR:  [^\n]*SELEC[^\n]*\nLINE 1: SELEC 1\n        \^\n"),
            ("the caret stands on the line of the place",
             [("dozod=> ", "SELECT 1 AS a,\r"),
              ("dozod-> ", "  2 AS b FORM t;\r"), ("LINE 2:", "")],
             r"ERROR:  [^\n]*\nLINE 2:   2 AS b FORM t\n {17}\^\n"),
            ("\\timing says how long",
             [("dozod=> ", "\\timing\r"), ("dozod=> ", "SELECT 1 AS a;\r"),
              ("ms", "")], r"\(1 row\)\nTime: [0-9.]+ ms\n"),
        ]
        for name, steps, shown, *args in cases:
            with self.subTest(name):
                if os.path.exists(pager_out):
                    os.remove(pager_out)
                steps = Steps(steps + [("dozod=> ", "\\q\r")]
                              if not name.startswith("\\q") else steps)
                code, screen = self.on_terminal(steps, args=sum(args, ()),
                                                env={"PAGER": pager})
                self.assertEqual(steps.steps, [], screen)
                self.assertEqual(code, 0, screen)
                if shown is not None:
                    self.assertRegex(screen, shown)
                if "pager" in name:
                    with open(pager_out) as f:
                        paged = f.read()
                    self.assertIn("\n 99\n100\n(100 rows)\n", paged)
                    self.assertNotIn("\n100\n", screen)

    def abandoning_steps(self):
        """A statement that runs until it is stopped from outside, Ctrl-C
        once it runs, a look that it still runs after the prompt came back,
        and the next statement, which gets its reply once the first one
        ends: on PostgreSQL a cancel of the server's own ends it, on SQLite
        the gateway's end."""
        last = []  # SQLite: the gateway's processor time at the first look
        if self.backend == "postgresql":
            long_one = "SELECT pg_sleep(600) AS abandoned"
            # The server's sessions of this site's database alone.
            with open(os.path.join(self.site.site, "gateway.conf")) as f:
                database = re.search(r"dbname=(\w+)", f.read()).group(1)
            ours = ("FROM pg_stat_activity WHERE datname = '%s' AND state = "
                    "'active' AND query LIKE '%s%%'" % (database, long_one))

            def runs():
                return postgres_count("SELECT count(*) " + ours) == 1

            def end_it():
                postgres_count("SELECT count(pg_cancel_backend(pid)) " + ours)
                return ""
        else:
            long_one = RUNAWAY

            def runs():
                # The gateway's processor time grows.
                gateway = self.site.gateway_pids()
                if not gateway:
                    return False
                now = processor_seconds(gateway[0])
                if not last:
                    last.append(now)
                return now > last[0] + 0.2

            def end_it():
                self.site.end_gateways()
                return ""

        def once_it_runs():
            wait_for(runs, "the long statement never ran", 60)
            return "\x03"

        def still_runs():
            last.clear()
            wait_for(runs, "the statement did not run on in the gateway", 60)
            return ""

        steps = [("dozod=> ", long_one + ";\r"),
                 (long_one[-5:] + ";", once_it_runs),
                 ("waits for it to end", still_runs),
                 ("dozod=> ", "SELECT 'next' AS w;\r"),
                 ("AS w;", end_it)]
        if self.backend == "postgresql":
            return steps + [("(1 row)", "")]
        return steps + [("connects again", ""), ("dozod=> ", "\\c\r"),
                        ("connected to", ""),
                        ("dozod=> ", "SELECT 'back' AS w;\r"),
                        ("(1 row)", "")]

    def test_a_short_result_and_a_redirected_output_go_without_the_pager(self):
        marker = os.path.join(self.site.dir, "no-pager")
        steps = Steps([("dozod=> ", "SELECT 'short' AS w;\r"), ("(1 row)", ""),
                       ("dozod=> ", "\\q\r")])
        code, screen = self.on_terminal(
            steps, env={"PAGER": "touch '%s'" % marker})
        self.assertEqual(code, 0, screen)
        self.assertFalse(os.path.exists(marker), screen)
        done = self.site.run(self.silent("-c", HUNDRED),
                             env={"PAGER": "touch '%s'" % marker})
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("(100 rows)", done.stdout)
        self.assertFalse(os.path.exists(marker))

    def test_a_lost_gateway_leaves_one_line_and_the_prompt_and_c_connects_again(self):
        def once_the_gateway_is_gone():
            self.site.end_gateways()
            return "SELECT 'lost' AS w;\r"
        steps = Steps([
            ("dozod=> ", "SELECT 'before' AS w;\r"), ("(1 row)", ""),
            ("dozod=> ", once_the_gateway_is_gone),
            ("connects again", ""),
            # The next line typed reaches the prompt.
            ("dozod=> ", "SELECT 'not yet' AS w;\r"),
            ("not connected", ""),
            ("dozod=> ", "\\c\r"), ("connected to", ""),
            ("dozod=> ", "SELECT 'back' AS w;\r"), ("(1 row)", ""),
            ("dozod=> ", "\\q\r")])
        code, screen = self.on_terminal(steps)
        self.assertEqual(steps.steps, [], screen)
        self.assertEqual(code, 0, screen)
        self.assertNotIn("(press Enter)", screen)
        self.assertRegex(
            screen, r"dozod=> SELECT 'lost' AS w;\ndozod-sql: the connection to the "
            r"gateway was lost \(CORBA Exception!\); \\c connects again\n"
            r"dozod=> ")
        self.assertRegex(screen, r"w\n----\nback\n\(1 row\)\n")

    # Options, the user, exit codes.

    def test_version_and_the_default_user(self):
        done = self.site.run([DOZOD_SQL, "--version"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stdout, r"^dozod-sql \d+\.\d+\.\d+\.\d+\n$")
        with open(self.profile) as f:
            kept = f.read()
        try:
            # No --user: the User ID the dialog saved, else the login name;
            # the password file holds both accounts' password. A wrong
            # saved one proves it is the one asked.
            cases = [("the profile's User ID", "Username=%s\n" % USER, 0),
                     ("the login name", "", 0),
                     ("a saved unknown User ID", "Username=nobody-here\n", 2)]
            for name, entry, code in cases:
                with self.subTest(name):
                    with open(self.profile, "w") as f:
                        f.write(kept + entry)
                    done = self.site.run([DOZOD_SQL, "--password-file",
                                          self.password_file, "-c",
                                          "SELECT 'in' AS w"])
                    self.assertEqual(done.returncode, code, done.stderr)
                    if code:
                        self.assertIn("login refused", done.stderr)
        finally:
            with open(self.profile, "w") as f:
                f.write(kept)

    def test_scripts_end_with_psqls_exit_codes(self):
        script = os.path.join(self.site.dir, "script.sql")
        with open(script, "w") as f:
            f.write("SELECT 'one' AS w;\nSELEC 2;\nSELECT 'three' AS w;\n")
        cases = [
            ("an error goes on", ["-f", script], 0, "three", None),
            ("ON_ERROR_STOP stops at it", ["-v", "ON_ERROR_STOP=1", "-f", script],
             3, None, "three"),
            ("a missing file is fatal", ["-f", script + ".none"], 1, None, "one"),
            ("an error in -c", ["-c", "SELEC 1"], 1, None, None),
        ]
        for name, args, code, shown, absent in cases:
            with self.subTest(name):
                done = self.site.run(self.silent(*args))
                self.assertEqual(done.returncode, code, done.stdout + done.stderr)
                if shown:
                    self.assertIn(shown, done.stdout)
                if absent:
                    self.assertNotIn(absent, done.stdout)
        done = self.site.run(self.silent("-f", script))
        self.assertRegex(done.stderr, r"dozod-sql:%s:2: ERROR:  .*SELEC.*\n"
                         r"LINE 1: SELEC 2\n        \^\n" % script)

    def test_a_gateway_lost_in_a_script_ends_it_with_2(self):
        script = os.path.join(self.site.dir, "long.sql")
        # A statement that runs until the gateway is gone (PostgreSQL
        # stops the endless count at its temporary storage bound).
        long_one = ("SELECT pg_sleep(600)" if self.backend == "postgresql"
                    else RUNAWAY)
        with open(script, "w") as f:
            f.write("SELECT 'started' AS w;\n%s;\nSELECT 'after' AS w;\n"
                    % long_one)
        with subprocess.Popen(self.silent("-f", script), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True,
                              env=self.site.env(), cwd=self.site.dir,
                              start_new_session=True) as run:
            wait_for(self.site.gateway_pids, "no gateway listens", 60)
            self.assertEqual(run.stdout.readline(), "w\n")
            wait_for(lambda: run.stdout.readline() == "(1 row)\n",
                     "the first statement gave no row", 60)
            self.site.end_gateways()
            out, err = run.communicate(timeout=120)
        self.assertEqual(run.returncode, 2, err)
        self.assertIn(":2: the connection to the gateway was lost", err)
        self.assertNotIn("after", out)

    # The same rows as psql and sqlite3.

    def script(self, count=1000):
        """count statements, statements split over lines and joined on
        lines, with quotes, comments and (PostgreSQL) $$ bodies."""
        rng = random.Random(7)
        postgres = self.backend == "postgresql"
        texts = ["it's", "a;b", "-- not a comment", "/* not one */", 'say "hi"',
                 "line\nbreak", "tab\there", "x,y", ""]
        lines = ["CREATE TABLE t (id INTEGER PRIMARY KEY, word TEXT, n INTEGER);",
                 "/* a comment; with a ';' */"]
        if postgres:
            lines.append("CREATE FUNCTION twice(integer) RETURNS integer AS $$\n"
                         "  SELECT $1 * 2; -- a ';' in a body\n$$ LANGUAGE sql;")
        made = len(lines) - 1
        next_id = 1
        while made < count:
            kind = rng.randrange(6)
            text = rng.choice(texts)
            literal = "'" + text.replace("'", "''") + "'"
            if kind == 0:
                lines.append("INSERT INTO t VALUES (%d, %s, %d); -- row %d"
                             % (next_id, literal, rng.randrange(100), next_id))
                next_id += 1
            elif kind == 1:
                lines.append("INSERT INTO t VALUES (%d,\n  %s,\n  NULL);"
                             % (next_id, literal))
                next_id += 1
            elif kind == 2 and next_id > 1:
                lines.append("SELECT id, word, n FROM t WHERE id = %d; "
                             "SELECT count(*) AS c FROM t;"
                             % rng.randrange(1, next_id))
                made += 1
            elif kind == 3:
                lines.append('SELECT %s AS "a ""quoted"" name", /* x; */ %d AS n;'
                             % (literal, rng.randrange(1000)))
            elif kind == 4 and postgres:
                body = "$$" if rng.randrange(2) else "$q$"
                lines.append("SELECT %s%s;%s%s AS body, twice(%d) AS t;"
                             % (body, text, text, body, rng.randrange(50)))
            elif kind == 5 and next_id > 1:
                lines.append("UPDATE t SET n = %d WHERE id = %d;\n"
                             "SELECT word FROM t WHERE id = %d\n;"
                             % (rng.randrange(9), rng.randrange(1, next_id),
                                rng.randrange(1, next_id)))
                made += 1
            else:
                continue
            made += 1
        return "\n".join(lines) + "\n"

    def reference(self, path):
        """What psql or sqlite3 prints for the script at path, as CSV."""
        if self.backend == "postgresql":
            options = _postgres_database()
            return subprocess.run(
                ["psql", "-X", "-q", "--csv", "-v", "ON_ERROR_STOP=1",
                 "-d", options, "-f", path], capture_output=True, text=True,
                env=tool_environment(), check=True, timeout=600).stdout
        database = os.path.join(self.site.dir, "reference.db")
        with open(path) as script:
            return subprocess.run(
                ["sqlite3", "-batch", "-bail", "-csv", "-header", database],
                stdin=script, capture_output=True, text=True, check=True,
                timeout=600).stdout

    def test_a_thousand_statements_give_the_rows_psql_and_sqlite3_give(self):
        path = os.path.join(self.site.dir, "thousand.sql")
        with open(path, "w") as f:
            f.write(self.script())
        self.site.run(self.silent("-c", "DROP TABLE IF EXISTS t"))
        expected = rows_of(self.reference(path))
        done = self.site.run(self.silent("--csv", "-q", "-v", "ON_ERROR_STOP=1",
                                         "-f", path), timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr)
        got = rows_of(done.stdout)
        self.assertGreater(len(expected), 500)
        self.assertEqual(got, expected)


class SqliteTest(Engine, unittest.TestCase):
    backend = "sqlite"


class PostgresTest(Engine, unittest.TestCase):
    backend = "postgresql"


if __name__ == "__main__":
    unittest.main()
