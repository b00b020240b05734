"""dozod-sql as a person uses it: at a terminal (a pseudo-terminal that is
its controlling terminal), with standard input piped, and with --login,
against the reference gateway on SQLite in a private site
(tests/driver/e2e/dozod_site.py), over IIOP on 127.0.0.1.
"""
import os
import re
import signal
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "driver", "e2e"))
from dozod_site import PASSWORD, USER, Site, TypeWhenRaw, wait_for  # noqa: E402

DOZOD_SQL = os.environ.get("DOZOD_SQL", "")

# Counts for ever.
RUNAWAY = ("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) "
           "SELECT count(*) FROM c")
TICKS = os.sysconf("SC_CLK_TCK")


def processor_seconds(pid):
    """The processor time process pid has used, user and system."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


# The prompts of dozod-sql's line editor. libedit prints a prompt before it
# puts the terminal in its own mode, so an answer to one is typed only once
# it has (TypeWhenRaw): an end of input typed earlier would be lost.
LINE_EDITOR_PROMPTS = ("dozod=> ", "dozod-> ")


class Steps:
    """Answers a terminal step by step: each step is (text to wait for,
    text to type); a step with nothing to type only waits, and an answer to
    a line editor's prompt waits for the line editor too. The text to type
    may be a function, called once the awaited text is on the screen, that
    waits for what else must come first and gives the text. The screen up
    to each awaited text is kept in `seen`."""

    def __init__(self, steps):
        self.steps = list(steps)
        self.seen = []

    def __call__(self, screen):
        # screen: everything the terminal showed since the last answer.
        at = 0
        while self.steps:
            wait, typed = self.steps[0]
            found = screen.find(wait, at)
            if found < 0:
                return None
            at = found + len(wait)
            self.steps.pop(0)
            self.seen.append(screen[:at])
            if callable(typed):
                typed = typed()
            if typed:
                if wait in LINE_EDITOR_PROMPTS:
                    return TypeWhenRaw(typed)
                return typed
        return None


class DozodSqlSite(Site):
    """A site whose history folder is its own."""

    def env(self, changes=None):
        env = Site.env(self)
        env["XDG_STATE_HOME"] = os.path.join(self.dir, "state")
        env.update(changes or {})
        return env


class DozodSqlTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not DOZOD_SQL:
            raise RuntimeError("DOZOD_SQL is not set: run this through ctest")
        cls.site = DozodSqlSite()
        cls.password_file = os.path.join(cls.site.dir, "password")
        with open(cls.password_file, "w") as f:
            f.write(PASSWORD + "\n")
        os.chmod(cls.password_file, 0o600)
        cls.history = os.path.join(cls.site.dir, "state", "dozod-sql",
                                   "history")

    @classmethod
    def tearDownClass(cls):
        cls.site.close()

    def silent(self, *args):
        return [DOZOD_SQL, "--user", USER, "--password-file",
                self.password_file] + list(args)

    def on_terminal(self, steps):
        """Runs a silent dozod-sql with standard input, output and error on
        a terminal, answering it with steps; returns (exit code, screen)."""
        argv = ["/bin/sh", "-c", 'exec "$0" "$@" > /dev/tty'] + self.silent()
        code, out, screen = self.site.run_on_terminal(argv, steps)
        self.assertEqual(out, "")
        return code, screen.replace("\r\n", "\n")

    # The prompt on a terminal.

    def test_a_terminal_gets_a_prompt_and_each_statement_runs_at_its_semicolon(self):
        steps = Steps([
            ("dozod=> ", "SELECT 6 * 7\r"),
            ("dozod-> ", "  AS answer;\r"),
            # The row is on the screen while the program still waits for
            # more: the statement ran before the end of input.
            ("(1 row)", ""),
            ("dozod=> ", "\\q\r"),
        ])
        code, screen = self.on_terminal(steps)
        self.assertEqual(code, 0, screen)
        self.assertEqual(steps.steps, [], screen)
        # A number stands on the right of its column.
        self.assertRegex(screen, r"answer\n-+\n {4}42\n\(1 row\)\n")
        # The row was on the screen before \q ended the input.
        self.assertIn("42", steps.seen[2])

    def test_the_prompt_keeps_its_history_between_runs(self):
        if os.path.exists(self.history):
            os.remove(self.history)
        first = Steps([("dozod=> ", "SELECT 'kept' AS word;\r"),
                       ("(1 row)", ""), ("dozod=> ", "\\q\r")])
        code, screen = self.on_terminal(first)
        self.assertEqual(code, 0, screen)
        with open(self.history) as f:
            # libedit's format: one line an entry, octal escapes.
            kept = re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)),
                          f.read())
        self.assertIn("\nSELECT 'kept' AS word;\n", kept)
        self.assertEqual(os.stat(self.history).st_mode & 0o777, 0o600)
        # Ctrl-P brings back the line of the run before; Enter runs it.
        second = Steps([("dozod=> ", "\x10\r"), ("(1 row)", ""),
                        ("dozod=> ", "\\q\r")])
        code, screen = self.on_terminal(second)
        self.assertEqual(code, 0, screen)
        self.assertRegex(screen, r"word\n-+\nkept\n\(1 row\)\n")

    def test_a_redirected_output_gets_the_results_and_the_terminal_the_prompt(self):
        steps = Steps([("dozod=> ", "SELECT 'filed' AS word;\r"),
                       ("dozod=> ", "\\q\r")])
        code, out, screen = self.site.run_on_terminal(self.silent(), steps)
        self.assertEqual(code, 0, screen)
        self.assertEqual(out, "word\n-----\nfiled\n(1 row)\n")
        self.assertNotIn("filed\r\n(1 row)", screen)

    def test_end_of_input_at_the_prompt_leaves(self):
        steps = Steps([("dozod=> ", "\x04")])
        code, screen = self.on_terminal(steps)
        self.assertEqual(code, 0, screen)
        self.assertEqual(steps.steps, [])

    # Piped input and arguments.

    # Ctrl-C, as psql has it.

    def test_ctrl_c_cancels_the_running_statement_and_the_prompt_comes_back(self):
        def once_the_gateway_computes():
            # The endless statement runs once the gateway's processor time
            # grows; then Ctrl-C.
            gateway = wait_for(self.site.gateway_pids,
                               "no gateway listens", 60)[0]
            started = processor_seconds(gateway)
            wait_for(lambda: processor_seconds(gateway) > started + 0.2,
                     "the gateway never computed the endless statement", 60)
            return "\x03"
        steps = Steps([
            ("dozod=> ", RUNAWAY + ";\r"),
            # The end of the echoed line (the terminal wraps it).
            ("FROM c;", once_the_gateway_computes),
            ("dozod=> ", "SELECT 'still here' AS word;\r"),
            ("(1 row)", ""),
            ("dozod=> ", "\\q\r"),
        ])
        code, screen = self.on_terminal(steps)
        self.assertEqual(steps.steps, [], screen)
        # The cancelled statement is an SQL error, as any other: at the
        # prompt, as in psql, it leaves the exit code 0.
        self.assertEqual(code, 0, screen)
        self.assertIn("the statement was canceled at its client's request",
                      steps.seen[2])
        self.assertRegex(screen, r"word\n-+\nstill here\n\(1 row\)\n")

    def test_ctrl_c_at_the_prompt_drops_what_was_typed_and_prompts_afresh(self):
        steps = Steps([
            ("dozod=> ", "SELECT 'gone'\r"),
            ("dozod-> ", "AS x, 'half"),
            ("AS x, 'half", "\x03"),
            # A fresh first prompt: the statement begun is gone too.
            ("dozod=> ", "SELECT 'kept' AS word;\r"),
            ("(1 row)", ""),
            ("dozod=> ", "\\q\r"),
        ])
        code, screen = self.on_terminal(steps)
        self.assertEqual(steps.steps, [], screen)
        self.assertEqual(code, 0, screen)
        self.assertRegex(screen, r"word\n-+\nkept\n\(1 row\)\n")
        self.assertNotIn("gone", screen.split("'kept'")[1])

    def test_piped_statements_and_commands_run_as_before(self):
        done = self.site.run(self.silent(), "SELECT 1 AS one;\nSELECT 2\n"
                             "AS two;\n")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout,
                         "> SELECT 1 AS one\none\n---\n  1\n(1 row)\n"
                         "> SELECT 2\nAS two\ntwo\n---\n  2\n(1 row)\n")
        done = self.site.run(self.silent("-c", "SELECT 3 AS three",
                                         "--command", "SELECT 4 AS four"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("> SELECT 3 AS three\nthree\n", done.stdout)
        self.assertIn("> SELECT 4 AS four\nfour\n", done.stdout)

    def test_columns_line_up_by_display_width(self):
        # Wide (two columns), accented, combining (zero columns) text.
        sql = ("SELECT '\u65e5\u672c' AS word, 1 AS n UNION ALL "
               "SELECT 'e\u0301t\u00e9', 2 UNION ALL SELECT 'abcd', 3 "
               "ORDER BY n")
        done = self.site.run(self.silent("-c", sql))
        self.assertEqual(done.returncode, 0, done.stderr)
        table = done.stdout.split("\n", 1)[1]
        self.assertEqual(table,
                         "word | n\n"
                         "-----+--\n"
                         "\u65e5\u672c | 1\n"
                         "e\u0301t\u00e9  | 2\n"
                         "abcd | 3\n"
                         "(3 rows)\n")

    # --login

    def test_login_through_the_terminal_dialog_saves_the_reference_and_says_where(self):
        profile = os.path.join(self.site.config_home, "Norbeck",
                               "LoginDialog.conf")
        with open(profile, "w") as f:
            f.write("[Login]\n")
        try:
            steps = Steps([("User ID: ", USER + "\r"),
                           ("Password: ", PASSWORD + "\r"),
                           ("Group: ", "\r"), ("Database: ", "1\r"),
                           ("Role: ", "\r"), ("Login? ", "\r")])
            code, out, screen = self.site.run_on_terminal(
                [DOZOD_SQL, "--login"], steps)
            self.assertEqual(code, 0, screen)
            with open(profile) as f:
                saved = f.read()
            self.assertIn("LastIOR=" + self.site.reference, saved)
            self.assertNotIn(PASSWORD, saved)
            self.assertIn("Saved the gateway reference %s in %s."
                          % (self.site.reference, profile), out)
            # The next connect is silent.
            done = self.site.run(self.silent("-c", "SELECT 5 AS five"))
            self.assertEqual(done.returncode, 0, done.stderr)
        finally:
            with open(profile, "w") as f:
                f.write("[Login]\nLastIOR=%s\n" % self.site.reference)

    def test_cancel_at_login_says_what_the_dialog_saved_and_where(self):
        # Cancel keeps what the boxes last held in the profile; dozod-sql
        # names those entries, or says that none changed.
        profile = os.path.join(self.site.config_home, "Norbeck",
                               "LoginDialog.conf")
        kept = "Username=cancelme\nGroup=ops\nRole=\nServername=Local\n"
        cases = [
            ("a changed user and group are named",
             "[Login]\nUsername=alice\nRole=\nServername=Local\n",
             "cancelme\r", "ops\r",
             "dozod-sql: no login: the dialog was cancelled; it saved what "
             "its boxes held in %s: Username=cancelme, Group=ops\n" % profile),
            ("boxes kept as they were save nothing", "[Login]\n" + kept,
             "\r", "\r",
             "dozod-sql: no login: the dialog was cancelled or could not be "
             "shown; nothing was saved\n"),
        ]
        try:
            for name, before, user, group, message in cases:
                with self.subTest(name):
                    with open(profile, "w") as f:
                        f.write(before)
                    steps = Steps([("User ID: ", user),
                                   ("Password: ", "not-saved\r"),
                                   ("Group: ", group), ("Database: ", "\r"),
                                   ("Role: ", "\r"), ("Login? ", "n\r"),
                                   ("NO DATA\r\n(press Enter) ", "\r")])
                    code, out, screen = self.site.run_on_terminal(
                        [DOZOD_SQL, "--login"], steps)
                    self.assertEqual(code, 2, screen)
                    self.assertEqual(steps.steps, [], screen)
                    self.assertIn(message, screen.replace("\r\n", "\n"))
                    self.assertNotIn("not-saved", screen)
                    with open(profile) as f:
                        saved = f.read()
                    for line in kept.splitlines():
                        self.assertIn(line + "\n", saved)
                    self.assertNotIn("not-saved", saved)
        finally:
            with open(profile, "w") as f:
                f.write("[Login]\nLastIOR=%s\n" % self.site.reference)

    # Error paths.

    def test_login_without_display_or_terminal_is_refused_plainly(self):
        done = self.site.run([DOZOD_SQL, "--login"])
        self.assertEqual(done.returncode, 2)
        self.assertIn("--login needs the login dialog, and it has nowhere to "
                      "appear", done.stderr)

    def test_a_silent_connect_without_a_saved_login_names_the_command(self):
        profile = os.path.join(self.site.config_home, "Norbeck",
                               "LoginDialog.conf")
        os.rename(profile, profile + ".away")
        try:
            done = self.site.run(self.silent("-c", "SELECT 1"))
        finally:
            os.rename(profile + ".away", profile)
        self.assertEqual(done.returncode, 2)
        self.assertIn("dozod-sql: no saved login: no gateway reference in %s; "
                      "run dozod-sql --login" % profile, done.stderr)

    def test_a_refused_login_is_refused_plainly_and_leaves_no_gateway(self):
        wrong = os.path.join(self.site.dir, "wrong-password")
        with open(wrong, "w") as f:
            f.write("wrong\n")
        os.chmod(wrong, 0o600)
        # A gateway an earlier test left running is ended first.
        for pid in self.site.gateway_pids():
            os.kill(pid, signal.SIGTERM)
        done = self.site.run([DOZOD_SQL, "--user", USER, "--password-file",
                              wrong, "-c", "SELECT 'in'"])
        self.assertEqual(done.returncode, 2, done.stderr)
        # The gateway answers the login and refuses at SQLConnect: no
        # module message, one line of dozod-sql's, nothing run.
        self.assertIn("dozod-sql: connect refused: native_error_code -28000: "
                      "login refused: wrong user ID or password\n",
                      done.stderr)
        self.assertNotIn("LoginDialog:", done.stderr)
        self.assertNotIn("in", done.stdout.split())
        # dozod-sql's disconnect shut the gateway down.
        wait_for(lambda: not self.site.gateway_pids(),
                 "dozod-sql's disconnect did not shut the gateway down", 60,
                 0.1)

    def test_bad_options_are_usage_errors(self):
        cases = [(["--tables"], "--tables needs a value"),
                 (["--columns", "t"], "--columns needs a table and a column"),
                 (["--no-such"], "unknown option --no-such"),
                 (["--login", "-c", "SELECT 1"], "--login runs no statements")]
        for args, message in cases:
            with self.subTest(args=args):
                done = self.site.run([DOZOD_SQL] + args)
                # psql's: 1, an error of dozod-sql's own.
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(message, done.stderr)


if __name__ == "__main__":
    unittest.main()
