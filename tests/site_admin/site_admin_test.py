"""The administrator's page, docs/site_administration.md, followed to the
letter: its marked command blocks (`<!-- site-step: NAME -->` before a
```sh block) run in bash, in the page's order, into a temporary prefix,
site folder, settings folder and home folder, with a free port on
127.0.0.1. Only the values of the page's "where" block are replaced (the
folders, the port and the build folder of this build). The first login
answers the terminal view of the login dialog under a pseudo-terminal;
then pyodbc, dozod-sql and isql connect silently with the saved reference,
each with the user ID of the person who runs it: DOZOD_USER, or the login
name of the account.

The page's build block is the one step left out: the test runs in a build
that is already made.
"""
import os
import pwd
import re
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "driver", "e2e"))
from dozod_site import Site, free_port  # noqa: E402

PAGE = os.path.join(TOP, "docs", "site_administration.md")
# The password the page's users and secrets steps are given; the page's
# users step names the user alice.
PASSWORD = "the password; with blanks"
# The login name of the account the clients run as.
LOGIN_NAME = pwd.getpwuid(os.getuid()).pw_name
STEPS = ["where", "install", "setting", "site", "users", "server-list",
         "odbc", "first-login", "secrets", "pyodbc", "dozod-sql", "isql"]


def page_steps():
    """The marked blocks of the page: {name: text}, and the names in the
    order the page gives them."""
    with open(PAGE) as f:
        text = f.read()
    found = re.findall(r"<!-- site-step: (\S+) -->\n```sh\n(.*?)\n```\n",
                       text, re.S)
    return dict(found), [name for name, _ in found]


def page_messages():
    """The messages the page quotes in marked blocks
    (`<!-- site-message: NAME -->` before a ``` block): {name: text}."""
    with open(PAGE) as f:
        text = f.read()
    return dict(re.findall(r"<!-- site-message: (\S+) -->\n```\n(.*?)\n```\n",
                           text, re.S))


class AdminWorld(Site):
    """A temporary machine for the page: prefix, site, settings folder, the
    unixODBC system folder and a home folder. Only the terminal runner,
    the gateway lookup and the clean-up of Site are used."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="dozod-admin-")
        self.port = free_port()
        self.folders = {name: os.path.join(self.dir, name)
                        for name in ("prefix", "site", "xdg", "home", "etc")}
        # The unixODBC system folder that ODBCSYSINI names starts empty:
        # the page's odbc step makes the odbc.ini that odbcinst needs.
        for name in ("home", "etc"):
            os.makedirs(self.folders[name])

    def env(self, changes=None):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "ODBCINI",
                            "ODBCINSTINI", "XDG_CONFIG_HOME",
                            "XDG_STATE_HOME", "LD_PRELOAD", "LANG",
                            "LANGUAGE", "DOZOD_USER")
               and not k.startswith("LC_")}
        # unixODBC finds a person's own data sources in the home folder of
        # the account (from the password file, not HOME) and makes that file
        # at a connect: ODBCINI keeps it in the test's home folder instead of
        # the home of the account that runs the tests.
        env.update({"HOME": self.folders["home"],
                    "XDG_CONFIG_DIRS": self.folders["xdg"],
                    "ODBCSYSINI": self.folders["etc"],
                    "ODBCINI": os.path.join(self.folders["home"], ".odbc.ini"),
                    "LC_ALL": "C"})
        env.update(changes or {})
        return env


class SiteAdministrationPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build = os.environ.get("DOZOD_BUILD_ROOT")
        if not cls.build:
            raise RuntimeError("DOZOD_BUILD_ROOT is not set: run this "
                               "through ctest")
        cls.steps, cls.order = page_steps()
        cls.messages = page_messages()
        cls.world = AdminWorld()

    @classmethod
    def tearDownClass(cls):
        cls.world.close()

    def where(self):
        """The page's where block with this test's values."""
        values = dict(self.world.folders, port=str(self.world.port),
                      build=self.build)
        lines = []
        for line in self.steps["where"].splitlines():
            name = line.split("=", 1)[0]
            self.assertIn(name, ("prefix", "site", "xdg", "port", "build"),
                          "the where block sets %s" % name)
            lines.append("%s=%s" % (name, values[name]))
        return "\n".join(lines) + "\n"

    def script(self, name):
        return "set -euo pipefail\n" + self.where() + self.steps[name] + "\n"

    def run_step(self, name, stdin_text="", clients=False, changes=None,
                 succeeds=True):
        """Runs one block in bash without a terminal, with the environment
        changes given; clients: isql and python run in it, which need the
        sanitizer's runtime preloaded in a sanitizer build. succeeds: the
        block must end with 0 and without a line of the module; otherwise
        it must fail."""
        world = self.world
        env = world.env
        if clients and os.environ.get("DOZOD_CLIENT_PRELOAD"):
            preload = os.environ["DOZOD_CLIENT_PRELOAD"]
            world.env = lambda changes=None: dict(
                AdminWorld.env(world, changes), LD_PRELOAD=preload,
                ASAN_OPTIONS="detect_leaks=0")
        try:
            done = world.run(["/bin/bash", "-c", self.script(name)],
                             stdin_text, env=changes)
        finally:
            world.env = env
        if not succeeds:
            self.assertNotEqual(done.returncode, 0, "step %s: %s\n%s"
                                % (name, done.stdout, done.stderr))
            return done
        self.assertEqual(done.returncode, 0, "step %s: %s\n%s"
                         % (name, done.stdout, done.stderr))
        self.assertNotIn("LoginDialog:", done.stderr, "step " + name)
        return done

    def test_the_page_takes_a_site_from_nothing_to_silent_odbc_connects(self):
        self.assertEqual(self.order, STEPS)
        folders = self.world.folders
        prefix = folders["prefix"]

        self.run_step("install")
        for path in ("bin/dozod-sql", "bin/dozod-gateway",
                     "bin/dozod-gateway-passwd", "lib/dozod/libdozododbc.so",
                     "lib/dozod/LoginDialog.so", "share/dozod/odbcinst.ini",
                     "share/dozod/odbc.ini",
                     "share/dozod-gateway/runserver.bat",
                     "share/dozod-gateway/gateway.conf.example",
                     "share/dozod-gateway/odbc.cfg.example"):
            with self.subTest(installed=path):
                self.assertTrue(os.path.exists(os.path.join(prefix, path)))

        self.run_step("setting")
        self.run_step("site")
        self.run_step("users", PASSWORD + "\n")
        self.run_step("server-list")
        with open(os.path.join(folders["site"], "odbc.cfg")) as f:
            self.assertIn("IIOP_SERVER_1_PORT=%d\n" % self.world.port,
                          f.read())
        odbc_ini = os.path.join(folders["etc"], "odbc.ini")
        self.assertFalse(os.path.exists(odbc_ini))
        self.run_step("odbc")
        with open(odbc_ini) as f:
            self.assertIn("[DoZod]\n", f.read())
        # Every person's client reads the system's data sources.
        self.assertEqual(os.stat(odbc_ini).st_mode & 0o777, 0o644)

        # The first login: the terminal view of the login dialog.
        answers = [("User ID: ", "alice\r"), ("Password: ", PASSWORD + "\r"),
                   ("Group: ", "\r"), ("1) DoZod", None),
                   ("Database: ", "1\r"), ("Role: ", "\r"),
                   ("Login? ", "\r")]

        def answer(screen):  # screen: what came since the last answer
            at = 0
            while answers:
                found = screen.find(answers[0][0], at)
                if found < 0:
                    return None
                at = found + len(answers[0][0])
                typed = answers.pop(0)[1]
                if typed:
                    return typed
            return None

        code, out, screen = self.world.run_on_terminal(
            ["/bin/bash", "-c", self.script("first-login")], answer)
        self.assertEqual(code, 0, screen + out)
        self.assertEqual(answers, [], screen)
        profile = os.path.join(folders["home"], ".config", "Norbeck",
                               "LoginDialog.conf")
        reference = "corbaloc:iiop:127.0.0.1:%d/DoZodGateway" % self.world.port
        self.assertIn("Saved the gateway reference %s in %s."
                      % (reference, profile), out)
        with open(profile) as f:
            saved = f.read()
        self.assertIn("LastIOR=" + reference, saved)
        self.assertNotIn(PASSWORD, saved)

        self.run_step("secrets", PASSWORD + "\n")
        password_file = os.path.join(folders["home"], ".config", "dozod",
                                     "password")
        self.assertEqual(os.stat(password_file).st_mode & 0o777, 0o600)

        # A second person of the site, whose user ID is their login name,
        # added as the page adds users; the same password file serves both.
        added = self.world.run(
            [os.path.join(prefix, "bin", "dozod-gateway-passwd"),
             os.path.join(folders["site"], "users"), LOGIN_NAME],
            PASSWORD + "\n")
        self.assertEqual(added.returncode, 0, added.stderr)

        # The connect steps for each person: the user ID from DOZOD_USER,
        # else the login name; a name the users file lacks is refused.
        people = [("DOZOD_USER", {"DOZOD_USER": "alice"}),
                  ("login name", {})]
        for person, changes in people:
            with self.subTest(step="pyodbc", person=person):
                done = self.run_step("pyodbc", clients=True, changes=changes)
                self.assertEqual(done.stdout, "1001 Bracket, left\n"
                                              "1002 Bracket, right\n")
            with self.subTest(step="dozod-sql", person=person):
                done = self.run_step("dozod-sql", changes=changes)
                self.assertIn("   1001 | Bracket, left\n", done.stdout)
            with self.subTest(step="isql", person=person):
                done = self.run_step("isql", clients=True, changes=changes)
                self.assertRegex(done.stdout,
                                 r"\| 1001 +\| Bracket, left +\|")
                self.assertIn("2 rows fetched", done.stdout)
        done = self.run_step("pyodbc", clients=True,
                             changes={"DOZOD_USER": "mallory"},
                             succeeds=False)
        self.assertIn("28000", done.stderr)
        self.assertIn("wrong user ID or password", done.stderr)
        # The gateway's line on the refusal is in the site's log, which the
        # start file made readable by the site's group, and no password is.
        log = os.path.join(folders["site"], "gateway.log")
        with open(log) as f:
            logged = f.read()
        self.assertIn("dozod-gateway: login of user 'mallory' from 127.0.0.1 "
                      "refused", logged)
        self.assertNotIn(PASSWORD, logged)
        self.assertEqual(os.stat(log).st_mode & 0o777, 0o640)

        # The pyodbc program refuses a password file others may read.
        os.chmod(password_file, 0o640)
        done = self.run_step("pyodbc", clients=True,
                             changes={"DOZOD_USER": "alice"}, succeeds=False)
        os.chmod(password_file, 0o600)
        self.assertIn("%s may be read by others: chmod 600" % password_file,
                      done.stderr)
        self.assertEqual(done.stdout, "")

        # The server switched to TLS in odbc.cfg: the reference saved at the
        # first login is plain, and a silent connect refuses it with the
        # lines the page quotes, until the person logs in again.
        server_list = os.path.join(folders["site"], "odbc.cfg")
        with open(server_list) as f:
            plain_list = f.read()
        port_line = "IIOP_SERVER_1_PORT=%d\n" % self.world.port
        with open(server_list, "w") as f:
            f.write(plain_list.replace(port_line,
                                       "IIOP_SERVER_1_TLS=yes\n" + port_line))
        try:
            done = self.run_step("pyodbc", clients=True,
                                 changes={"DOZOD_USER": "alice"},
                                 succeeds=False)
        finally:
            with open(server_list, "w") as f:
                f.write(plain_list)
        refusal = self.messages["tls-switch"].replace(
            ":1572", ":%d" % self.world.port)
        self.assertIn(refusal + "\n", done.stderr)
        self.assertIn("08001", done.stderr)
        self.assertEqual(done.stdout, "")
        # Each disconnect shut the gateway down.
        self.assertEqual(self.world.gateway_pids(), [])


if __name__ == "__main__":
    unittest.main()
