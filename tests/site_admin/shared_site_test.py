"""The shared site of docs/site_administration.md (its section 9) followed
to the letter, with real accounts: the page's blocks run in bash as root,
in the page's order, into a temporary prefix, site folder and settings
folder, with a free port on 127.0.0.1. The page's own accounts step makes
the people's group and the service account; the test makes four people's
login accounts (each with a home folder of its own) and the page's person
step puts them in the group. Each person's DoZod user ID is their login
name, so the page's `alice` in the person and users blocks stands for that
name. Only the values of the page's "where" and "who" blocks are replaced
(the folders, the port, the build, the account and group names and the
CA's folder).

systemd does not run here, so what the page tells systemctl is recorded
(a shell function stands in for it) and carried out as systemd would: the
installed unit's ExecStart, its %f the site folder the instance name
unescapes to, run in its WorkingDirectory with its UMask under its User
and Group (setpriv, with the account's groups), its output kept as the
journal. The unit file itself is checked with `systemd-analyze verify`,
the page's step, and its exposure with `systemd-analyze security`.

Needs root, useradd, setpriv, systemd-analyze, sqlite3, openssl, isql and
Debian's python3 with pyodbc; a missing one fails the test.
"""
import grp
import os
import pwd
import re
import shlex
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import site_admin_test as personal  # noqa: E402
from dozod_site import listening_pids, wait_for  # noqa: E402

SHARED_STEPS = ["who", "accounts", "person", "site", "users", "unit-check",
                "unit-start", "tls", "tls-restart"]
# Each person's password, in their own file; none is another's.
PASSWORDS = ["first; one's", "second's pass", "third pass", "fourth } pass"]
SETPRIV = "/usr/bin/setpriv"


def shared_steps():
    """The page's `<!-- shared-step: NAME -->` blocks: {name: text}, and
    the names in the page's order."""
    with open(personal.PAGE) as f:
        text = f.read()
    found = re.findall(r"<!-- shared-step: (\S+) -->\n```sh\n(.*?)\n```\n",
                       text, re.S)
    return dict(found), [name for name, _ in found]


def unit_settings(path):
    """The [Service] settings of a unit file: {key: [values]}."""
    settings = {}
    group = None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith(("#", ";")):
                continue
            if line.startswith("["):
                group = line.strip("[]")
                continue
            key, value = line.split("=", 1)
            settings.setdefault((group, key.strip()), []).append(value.strip())
    return settings


def remove_account(name):
    subprocess.run(["/usr/sbin/userdel", name], capture_output=True)


def remove_group(name):
    subprocess.run(["/usr/sbin/groupdel", name], capture_output=True)


class SharedWorld(personal.AdminWorld):
    """The page's temporary machine, with one environment for each person:
    their home folder, the site's settings and unixODBC folder."""

    def __init__(self):
        super().__init__()
        # The people reach the prefix, the settings and the site through it.
        os.chmod(self.dir, 0o755)
        self.person = None  # whose env() run_on_terminal takes
        self.journal = os.path.join(self.dir, "journal")

    def home_of(self, person):
        return os.path.join(self.dir, "home-" + person)

    def env(self, changes=None, person=None):
        person = person or self.person
        env = personal.AdminWorld.env(self, changes)
        if person:
            home = self.home_of(person)
            env.update({"HOME": home,
                        "ODBCINI": os.path.join(home, ".odbc.ini")})
        return env


class SharedSitePageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build = os.environ.get("DOZOD_BUILD_ROOT")
        if not cls.build:
            raise RuntimeError("DOZOD_BUILD_ROOT is not set: run this "
                               "through ctest")
        if os.geteuid() != 0:
            raise RuntimeError("the shared site's test makes accounts and "
                               "needs root")
        cls.steps, cls.order = personal.page_steps()
        cls.shared, cls.shared_order = shared_steps()
        cls.messages = personal.page_messages()
        cls.world = SharedWorld()
        tag = str(os.getpid())
        cls.service = "lmsvc" + tag
        cls.people_group = "lmppl" + tag
        cls.people = ["lmp%d%s" % (i, tag) for i in range(1, 5)]
        cls.gateway = None
        # Left behind by an earlier process of the same id that was killed.
        for name in cls.people + [cls.service]:
            remove_account(name)
        remove_group(cls.people_group)

    @classmethod
    def tearDownClass(cls):
        cls.stop_gateway()
        cls.world.close()
        for name in cls.people + [cls.service]:
            remove_account(name)
        remove_group(cls.people_group)

    # --- the page's blocks ---------------------------------------------------

    def prefix_lines(self, block, values):
        lines = []
        for line in block.splitlines():
            name = line.split("=", 1)[0]
            self.assertIn(name, values, "the block sets %s" % name)
            lines.append("%s=%s" % (name, shlex.quote(values[name])))
        return "\n".join(lines) + "\n"

    def script(self, text, person=None):
        """A block with the page's where and who blocks before it; the
        page's `alice` is person's login name."""
        where = self.prefix_lines(
            self.steps["where"],
            dict(self.world.folders, port=str(self.world.port),
                 build=self.build))
        who = self.prefix_lines(
            self.shared["who"],
            {"service": self.service, "people": self.people_group,
             "ca": os.path.join(self.world.dir, "ca")})
        if person:
            self.assertIn("alice", text)
            text = text.replace("alice", person)
        return "set -euo pipefail\n" + where + who + text + "\n"

    def client_env(self, person, changes=None):
        env = self.world.env(changes, person=person)
        if os.environ.get("DOZOD_CLIENT_PRELOAD"):
            env.update(LD_PRELOAD=os.environ["DOZOD_CLIENT_PRELOAD"],
                       ASAN_OPTIONS="detect_leaks=0")
        return env

    @staticmethod
    def as_account(name, argv):
        return [SETPRIV, "--reuid=" + name, "--regid=" + name,
                "--init-groups", "--"] + argv

    def run_bash(self, script, person=None, stdin_text="", changes=None):
        """Runs script in bash, as root or as person (with the person's
        environment); the CompletedProcess with text output."""
        argv = ["/bin/bash", "-c", script]
        if person:
            argv = self.as_account(person, argv)
            env = self.client_env(person, changes)
            cwd = self.world.home_of(person)
        else:
            env = self.world.env(changes)
            cwd = self.world.dir
        with tempfile.TemporaryFile("w+") as out, \
                tempfile.TemporaryFile("w+") as err:
            done = subprocess.run(argv, input=stdin_text, text=True,
                                  stdout=out, stderr=err, env=env, cwd=cwd,
                                  timeout=240, start_new_session=True)
            out.seek(0)
            err.seek(0)
            done.stdout, done.stderr = out.read(), err.read()
        return done

    def must(self, what, done):
        self.assertEqual(done.returncode, 0, "%s: %s\n%s"
                         % (what, done.stdout, done.stderr))
        self.assertNotIn("LoginDialog:", done.stderr, what)
        return done

    def personal_step(self, name, person=None, **kwargs):
        return self.must("step " + name + (" of " + person if person else ""),
                         self.run_bash(self.script(self.steps[name]),
                                       person, **kwargs))

    def shared_step(self, name, person=None, **kwargs):
        """A shared block as root; person: whose login name `alice` is."""
        return self.must("shared step " + name,
                         self.run_bash(self.script(self.shared[name], person),
                                       **kwargs))

    # --- systemd's part ------------------------------------------------------

    def systemctl_calls(self, name):
        """Runs a shared block with systemctl recorded; its calls, each
        the list of its arguments."""
        calls = os.path.join(self.world.dir, "systemctl-calls")
        if os.path.exists(calls):
            os.remove(calls)
        record = ("systemctl() { printf '%%s\\n' \"$*\" >> %s; }\n"
                  % shlex.quote(calls))
        text = self.script(self.shared[name]).replace(
            "set -euo pipefail\n", "set -euo pipefail\n" + record, 1)
        self.must("shared step " + name, self.run_bash(text))
        with open(calls) as f:
            return [line.split() for line in f.read().splitlines()]

    def instance_folder(self, unit):
        """The %f of a dozod-gateway@ instance: its name unescaped."""
        match = re.fullmatch(r"dozod-gateway@(.+)\.service", unit)
        self.assertIsNotNone(match, unit)
        done = subprocess.run(["systemd-escape", "--unescape", "--path",
                               match.group(1)], capture_output=True,
                              text=True, check=True)
        return done.stdout.strip()

    def start_unit(self, unit, fails=False):
        """The unit's ExecStart, as systemd runs it: under its User and
        Group, in its WorkingDirectory, with its UMask, a clean
        environment, the output to the journal. With fails, the start
        must end at once with the exit code of a bad setting."""
        cls = type(self)
        folder = self.instance_folder(unit)
        self.assertEqual(folder, self.world.folders["site"])
        settings = unit_settings(self.unit_file)
        values = {key: settings[("Service", key)][-1]
                  for key in ("ExecStart", "WorkingDirectory", "UMask")}
        argv = shlex.split(values["ExecStart"].replace("%f", folder))
        journal = open(self.world.journal, "a")
        cls.gateway = subprocess.Popen(
            self.as_account(self.service,
                            ["/usr/bin/env", "-i", "PATH=/usr/bin:/bin",
                             "HOME=/", "USER=" + self.service] + argv),
            cwd=values["WorkingDirectory"].replace("%f", folder),
            umask=int(values["UMask"], 8), stdout=journal,
            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            start_new_session=True)
        journal.close()
        if fails:
            self.assertEqual(cls.gateway.wait(timeout=60), 2,
                             self.journal_text())
            cls.gateway = None
            return
        pids = wait_for(lambda: listening_pids(self.world.port) or
                        cls.gateway.poll() is not None,
                        "the service's gateway did not listen", 60)
        self.assertIsNone(cls.gateway.poll(), self.journal_text())
        self.assertEqual(pids, [cls.gateway.pid], "setpriv execs the gateway")
        self.assertEqual(os.stat("/proc/%d" % pids[0]).st_uid,
                         pwd.getpwnam(self.service).pw_uid)

    @classmethod
    def stop_gateway(cls):
        """What systemd's stop does: SIGTERM, and the wait for the end."""
        if cls.gateway is not None and cls.gateway.poll() is None:
            cls.gateway.send_signal(signal.SIGTERM)
            cls.gateway.wait(timeout=60)
        cls.gateway = None

    def journal_text(self):
        try:
            with open(self.world.journal) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # --- the people ----------------------------------------------------------

    def make_person(self, name):
        home = self.world.home_of(name)
        done = subprocess.run(
            ["/usr/sbin/useradd", "--system", "--user-group",
             "--no-create-home", "--home-dir", home, "--shell", "/bin/sh",
             name], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        os.mkdir(home, 0o700)
        os.chown(home, pwd.getpwnam(name).pw_uid, grp.getgrnam(name).gr_gid)

    def first_login(self, person, scheme):
        """The person's dozod-sql --login through the terminal view of the
        dialog; checks the reference saved."""
        answers = [("User ID: ", person + "\r"),
                   ("Password: ", self.password[person] + "\r"),
                   ("Group: ", "\r"), ("1) DoZod", None),
                   ("Database: ", "1\r"), ("Role: ", "\r"),
                   ("Login? ", "\r")]

        def answer(screen):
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

        if self.gateway is not None:
            self.assertIsNone(self.gateway.poll(), "the service's gateway "
                              "ended:\n" + self.journal_text())
        self.world.person = person
        try:
            code, out, screen = self.world.run_on_terminal(
                self.as_account(person, ["/bin/bash", "-c", self.script(
                    self.steps["first-login"])]), answer)
        finally:
            self.world.person = None
        self.assertEqual(code, 0, screen + out)
        self.assertEqual(answers, [], screen)
        profile = os.path.join(self.world.home_of(person), ".config",
                               "Norbeck", "LoginDialog.conf")
        reference = "corbaloc:%s:127.0.0.1:%d/DoZodGateway" % (
            scheme, self.world.port)
        self.assertIn("Saved the gateway reference %s in %s."
                      % (reference, profile), out)

    def add_person(self, person):
        """The page's person and users steps for person, then the person's
        first login and password file."""
        self.shared_step("person", person)
        self.shared_step("users", person,
                         stdin_text=self.password[person] + "\n")
        self.first_login(person, "iiop")
        self.personal_step("secrets", person,
                           stdin_text=self.password[person] + "\n")

    def sessions(self, person, writes):
        """A person's connects, one after the other: with writes, an INSERT
        through dozod-sql and one through isql first; then the page's
        pyodbc, dozod-sql and isql blocks. Gives the failures."""
        query = "SELECT part_no, name FROM parts"
        runs = []
        if writes:
            for step in ("dozod-sql", "isql"):
                runs.append((step + " INSERT", self.steps[step].replace(
                    query, "INSERT INTO parts (name) VALUES ('%s by %s')"
                    % (person, step))))
        runs += [(step, self.steps[step])
                 for step in ("pyodbc", "dozod-sql", "isql")]
        failures = []
        for what, block in runs:
            done = self.run_bash(self.script(block), person)
            if (done.returncode != 0 or "LoginDialog:" in done.stderr
                    or (what == "pyodbc"
                        and "1001 Bracket, left\n" not in done.stdout)):
                failures.append("%s of %s: %d\n%s\n%s" % (
                    what, person, done.returncode, done.stdout, done.stderr))
        return failures

    def all_at_once(self, people, writes):
        failures = []

        def run(person):
            failures.extend(self.sessions(person, writes))

        threads = [threading.Thread(target=run, args=(p,)) for p in people]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [], "\n".join(failures))

    def refused_as(self, person, command):
        """Runs command as person; it must fail. Gives its error text."""
        done = self.run_bash(command, person)
        self.assertNotEqual(done.returncode, 0, "%s as %s: %s"
                            % (command, person, done.stdout))
        return done.stderr

    def check_nothing_of_the_service_is_theirs(self, person, files):
        site = self.world.folders["site"]
        for name in files:
            path = os.path.join(site, "data", name)
            self.assertTrue(os.path.exists(path), path)
            self.assertIn("Permission denied",
                          self.refused_as(person, "cat " + shlex.quote(path)))
        self.assertIn("Permission denied", self.refused_as(
            person, "ls " + shlex.quote(os.path.join(site, "data"))))
        self.assertIn("Permission denied", self.refused_as(
            person, "touch " + shlex.quote(os.path.join(site, "mine"))))
        pid = self.gateway.pid
        self.assertIn("Operation not permitted",
                      self.refused_as(person, "kill -TERM %d" % pid))
        self.assertIsNone(self.gateway.poll())

    # --- the test ------------------------------------------------------------

    def test_a_shared_site_serves_several_people_through_its_service(self):
        self.assertEqual(self.shared_order, SHARED_STEPS)
        world = self.world
        site = world.folders["site"]
        self.password = dict(zip(self.people, PASSWORDS))
        self.unit_file = os.path.join(world.folders["prefix"], "lib",
                                      "systemd", "system",
                                      "dozod-gateway@.service")

        self.personal_step("install")
        self.assertTrue(os.path.exists(os.path.join(
            world.folders["prefix"], "share", "dozod-gateway",
            "runserver-shared.bat")))
        # The unit runs the installed gateway, as the page's account.
        settings = unit_settings(self.unit_file)
        default_account = re.search(r"^service=(\S+)", self.shared["who"],
                                    re.M).group(1)
        self.assertEqual(settings[("Service", "User")], [default_account])
        self.assertEqual(settings[("Service", "Group")], [default_account])
        self.assertEqual(
            settings[("Service", "ExecStart")],
            [os.path.join(world.folders["prefix"], "bin", "dozod-gateway") +
             " %f/gateway.conf"])
        self.assertEqual(settings[("Service", "ReadWritePaths")],
                         ["%f/data %f/status"])
        self.personal_step("setting")

        self.shared_step("accounts")
        for person in self.people:
            self.make_person(person)
        self.shared_step("site")
        info = os.stat(site)
        self.assertEqual((info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)),
                         (0, grp.getgrnam(self.people_group).gr_gid, 0o750))
        service_uid = pwd.getpwnam(self.service).pw_uid
        for name in ("data", "data/dozod.db"):
            info = os.stat(os.path.join(site, name))
            self.assertEqual(info.st_uid, service_uid, name)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(
            site, "data")).st_mode), 0o700)
        self.personal_step("server-list")

        # The page's check of the unit: accepted, without a word; and the
        # hardening systemd rates (a bare service is rated 9.6).
        done = self.shared_step("unit-check")
        self.assertEqual(done.stdout + done.stderr, "")
        rated = subprocess.run(
            ["systemd-analyze", "security", "--offline=yes", "--threshold=20",
             self.unit_file], capture_output=True, text=True)
        self.assertEqual(rated.returncode, 0, rated.stdout + rated.stderr)

        for person in self.people[:3]:
            self.shared_step("person", person)
            self.shared_step("users", person,
                             stdin_text=self.password[person] + "\n")
        info = os.stat(os.path.join(site, "data", "users"))
        self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)),
                         (service_uid, 0o600))

        calls = self.systemctl_calls("unit-start")
        self.assertEqual(len(calls), 2, calls)
        unit = calls[0][-1]
        self.assertEqual(calls, [["enable", "--now", unit], ["status", unit]])
        self.start_unit(unit)
        gateway_pid = self.gateway.pid
        # Its record of the start, through the site's link, is the
        # service's and everyone's to read.
        record = os.path.join(site, "status", "gateway.status")
        self.assertEqual(os.readlink(os.path.join(site, "gateway.status")),
                         "status/gateway.status")
        info = os.stat(record)
        self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)),
                         (service_uid, 0o644))
        with open(record) as f:
            self.assertIn("state = running", f.read())

        self.personal_step("odbc")
        for person in self.people[:3]:
            self.first_login(person, "iiop")
            self.personal_step("secrets", person,
                               stdin_text=self.password[person] + "\n")

        # Three people query and write at once; each disconnect's shutdown
        # leaves the service running.
        self.all_at_once(self.people[:3], writes=True)
        done = self.run_bash(self.script(self.steps["pyodbc"]),
                             self.people[0])
        self.assertEqual(done.stdout.count("by dozod-sql"), 3, done.stdout)
        self.assertEqual(done.stdout.count("by isql"), 3, done.stdout)
        self.assertEqual(self.gateway.pid, gateway_pid)
        self.assertEqual(listening_pids(world.port), [gateway_pid])
        for person in self.people[:3]:
            self.check_nothing_of_the_service_is_theirs(
                person, ["dozod.db", "users"])

        # A fourth person, added while the gateway runs, connects at once.
        self.add_person(self.people[3])
        self.assertEqual(self.sessions(self.people[3], writes=True), [])
        self.assertEqual(listening_pids(world.port), [gateway_pid])
        self.assertNotIn("ending", self.journal_text())

        # TLS for everyone: the page's steps, the restart, and each
        # person's new login through the dialog.
        self.shared_step("tls")
        info = os.stat(os.path.join(site, "data", "gateway.key"))
        self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)),
                         (service_uid, 0o600))
        calls = self.systemctl_calls("tls-restart")
        self.assertEqual(calls, [["restart", unit]])
        self.stop_gateway()
        self.start_unit(unit)
        # Until a person logs in again, the saved plain reference is refused.
        done = self.run_bash(self.script(self.steps["pyodbc"]),
                             self.people[0])
        refusal = self.messages["tls-switch"].replace(
            ":1572", ":%d" % world.port)
        self.assertIn(refusal + "\n", done.stderr)
        self.assertIn("08001", done.stderr)
        for person in self.people:
            self.first_login(person, "ssliop")
        self.all_at_once(self.people, writes=False)
        for person in self.people:
            self.check_nothing_of_the_service_is_theirs(
                person, ["dozod.db", "users", "gateway.key"])
        journal = self.journal_text()
        for password in PASSWORDS:
            self.assertNotIn(password, journal)

        # A typo in gateway.conf: the service's start fails, and a person's
        # connect says why, from the record the service left in the site.
        self.stop_gateway()
        conf = os.path.join(site, "gateway.conf")
        with open(conf) as f:
            text = f.read()
        with open(conf, "w") as f:
            f.write(text.replace("[gateway]\n", "[gateway]\nprot = 1572\n", 1))
        self.start_unit(unit, fails=True)
        done = self.run_bash(self.script(self.steps["dozod-sql"]),
                             self.people[1])
        self.assertNotEqual(done.returncode, 0, done.stdout)
        said = done.stdout + done.stderr
        self.assertRegex(said, r"why no gateway answered: the gateway's last "
                         r"start failed at [-0-9: ]+: \S*/gateway\.conf:\d+: "
                         r"unknown key 'prot'", said)
        self.assertNotIn(self.password[self.people[1]], said)


if __name__ == "__main__":
    unittest.main()
