"""A private world for running ODBC clients through the DoZod driver.

A Site is a temporary folder holding everything one run needs and nothing
of the user's: the gateway's site folder (runserver.bat, gateway.conf, its
users file and SQLite database), the login profile with its LastIOR entry
(so that connect is silent), the machine-wide DestinationPath setting, and
the ODBC registrations (odbcinst.ini, odbc.ini) that unixODBC finds through
ODBCSYSINI, ODBCINSTINI and ODBCINI. Clients run as child processes in a
session of their own, without a display and without a controlling
terminal, so that no dialog or message box ever waits for a person.

The build tells where its pieces are through environment variables:
DOZOD_BUILD_ROOT (libdozododbc.so, LoginDialog.so, driver/odbcinst.ini),
DOZOD_GATEWAY, DOZOD_GATEWAY_PASSWD and DOZOD_RUNSERVER.
"""
import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

OBJECT_KEY = "DoZodGateway"
USER = "alice"
PASSWORD = "s3cret&\"pass"  # characters the requests must escape


class WaitTimedOut(AssertionError):
    """What wait_for raises when its condition did not come true in time;
    a test that lets it pass fails with the reason."""


def wait_for(condition, reason, timeout, pause=0.05):
    """Waits for what another process brings about, the one way these tests
    do it: condition() is checked at once, then after every pause (in
    seconds), until it gives a true value, which is returned. When it still
    has not after timeout seconds, raises WaitTimedOut with reason. The
    time-out is only a bound: no test relies on its length."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise WaitTimedOut("%s (after %g s)" % (reason, timeout))
        time.sleep(pause)


def listening_pids(port):
    """The processes listening on port of 127.0.0.1."""
    inodes = set()
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1] == "0100007F:%04X" % port and fields[3] == "0A":
                inodes.add("socket:[%s]" % fields[9])
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            fds = os.listdir("/proc/%s/fd" % pid)
            if any(os.readlink("/proc/%s/fd/%s" % (pid, fd)) in inodes
                   for fd in fds):
                pids.append(int(pid))
        except OSError:
            continue
    return pids


def all_stopped(pid):
    """Whether every thread of process pid has stopped (state T or t). A
    SIGSTOP reaches each thread only when it next runs: until then a thread
    that was woken for it can still read from its sockets, so what is sent
    to a process is left unread only once it has stopped."""
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
        for task in tasks:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                # The state follows the command name, which may hold ")".
                if f.read().rsplit(")", 1)[1].split()[0] not in ("T", "t"):
                    return False
    except (OSError, IndexError):
        return False
    return True


def stop_processes(pids, timeout=60):
    """Stops pids (SIGSTOP) and returns once every thread of each has
    stopped; raises WaitTimedOut when one has not within timeout seconds.
    The caller sends SIGCONT in a finally: a stopped server left behind
    holds its port, and whatever connects to it later waits for ever."""
    for pid in pids:
        os.kill(pid, signal.SIGSTOP)
    wait_for(lambda: all(all_stopped(pid) for pid in pids),
             "a process did not stop on SIGSTOP", timeout, 0.001)


class TypeWhenRaw(str):
    """An answer for Site.run_on_terminal that is typed only once the
    terminal has left canonical mode: a line editor (libedit) prints its
    prompt before it takes the terminal over, and what is typed before then
    is read by the terminal's own line discipline first, where an end of
    input (Ctrl-D) is lost."""


def terminal_is_canonical(fd):
    """Whether the terminal of fd (a pseudo-terminal's master gives its
    slave's settings) reads in canonical mode; True when it cannot be
    asked, as for a terminal whose other side has gone."""
    import termios
    try:
        return bool(termios.tcgetattr(fd)[3] & termios.ICANON)
    except termios.error:
        return True


def read_terminal(master):
    """What a pseudo-terminal's master has to read, at most 4 KiB; b"" once
    the other side has closed it (Linux says EIO then)."""
    try:
        return os.read(master, 4096)
    except OSError:
        return b""


_reserved = []  # the sockets that keep free_port's ports for this process


def _reserve(port):
    """Binds port of 127.0.0.1 (0: any) if nothing holds it now and keeps
    it bound for the rest of this process; gives the port, or None. The bind
    is made without SO_REUSEADDR, as every pick of the tests checks a port,
    so it fails on a port that anything holds, a reservation of a test
    running beside included; SO_REUSEADDR is set only after it, so that a
    server binding with the option (the gateway does) listens beside the
    reservation, which never listens."""
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    except OSError:
        s.close()
        return None
    _reserved.append(s)
    return s.getsockname()[1]


def free_port():
    """A port on 127.0.0.1 nothing holds now, below the kernel's range of
    ephemeral ports, so that no outgoing connection of a test running beside
    takes it before the gateway binds it. It stays reserved for the rest of
    this process: a site's port is free whenever none of its gateways runs,
    and a test running beside that picked it then would start a gateway of
    its own there, which this site's clients would reach."""
    start = random.randrange(12768)
    for i in range(256):
        port = _reserve(20000 + (start + i * 7919) % 12768)
        if port is not None:
            return port
    return _reserve(0)


def _need(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(name + " is not set: run this through ctest")
    return value


def tool_environment():
    """This process's environment for a tool of Debian's (psql): without the
    sanitizer's runtime that a sanitizer build preloads into the processes
    that load its libraries; psql hangs at start with it."""
    return {k: v for k, v in os.environ.items()
            if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}


def _postgres_database():
    """A new, empty database in the test suite's throw-away PostgreSQL
    cluster (its libpq options are in the file DOZOD_PG_CLUSTER_FILE
    names); gives the gateway's connection options for it."""
    with open(_need("DOZOD_PG_CLUSTER_FILE")) as f:
        options = f.read().strip()
    name = "dozod_driver_%d_%d" % (os.getpid(), int(time.time() * 1000))
    subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1",
                    "-d", options + " dbname=postgres",
                    "-c", "CREATE DATABASE %s" % name],
                   check=True, stdout=subprocess.DEVNULL,
                   env=tool_environment(), timeout=120)
    return options + " dbname=" + name


class Site:
    def __init__(self, users=None, backend="sqlite", database=None):
        """backend: sqlite (a new file dozod.db in the site folder) or
        postgresql (a database of its own in the suite's cluster); database,
        when given, is the [database] group of gateway.conf instead."""
        self.backend = backend
        self.build_root = _need("DOZOD_BUILD_ROOT")
        self.dir = tempfile.mkdtemp(prefix="dozod-odbc-")
        self.site = os.path.join(self.dir, "site")
        self.odbc = os.path.join(self.dir, "odbc")
        self.config_home = os.path.join(self.dir, "config")
        self.config_dirs = os.path.join(self.dir, "xdg")
        self.home = os.path.join(self.dir, "home")
        for d in (self.site, self.odbc, self.home,
                  os.path.join(self.config_home, "Norbeck"),
                  os.path.join(self.config_dirs, "Norbeck")):
            os.makedirs(d)
        self.port = free_port()
        self.database = os.path.join(self.site, "dozod.db")
        shutil.copy(_need("DOZOD_RUNSERVER"),
                    os.path.join(self.site, "runserver.bat"))
        if database is not None:
            pass
        elif backend == "postgresql":
            database = ("backend = postgresql\nconnection = %s\n"
                        % _postgres_database())
        else:
            database = "backend = sqlite\npath = dozod.db\ncreate = yes\n"
        with open(os.path.join(self.site, "gateway.conf"), "w") as f:
            f.write("[gateway]\nhost = 127.0.0.1\nport = %d\n"
                    "object_key = %s\nusers_file = users\n"
                    "gateway_binary = %s\n[database]\n%s"
                    % (self.port, OBJECT_KEY, _need("DOZOD_GATEWAY"),
                       database))
        for user, password in (users or {USER: PASSWORD}).items():
            subprocess.run([_need("DOZOD_GATEWAY_PASSWD"),
                            os.path.join(self.site, "users"), user],
                           input=password + "\n", text=True, check=True,
                           stdout=subprocess.DEVNULL)
        # The site's server list, for the login dialog.
        with open(os.path.join(self.site, "odbc.cfg"), "w") as f:
            f.write("# the gateway of this test site\niiopServerCount=1\n"
                    "IIOP_SERVER_1_HOST=127.0.0.1\nIIOP_SERVER_1_NAME=Local\n"
                    "IIOP_SERVER_1_MARKER=%s\nIIOP_SERVER_1_PORT=%d\n"
                    % (OBJECT_KEY, self.port))
        self.reference = "corbaloc:iiop:127.0.0.1:%d/%s" % (self.port,
                                                           OBJECT_KEY)
        with open(os.path.join(self.config_home, "Norbeck",
                               "LoginDialog.conf"), "w") as f:
            f.write("[Login]\nLastIOR=%s\n" % self.reference)
        # A profile folder that holds no saved login, for the runs that
        # have none.
        self.no_saved_login = {"XDG_CONFIG_HOME":
                               os.path.join(self.dir, "config-empty")}
        # A saved reference that is no object reference at all.
        bad = os.path.join(self.dir, "config-bad-reference")
        os.makedirs(os.path.join(bad, "Norbeck"))
        with open(os.path.join(bad, "Norbeck", "LoginDialog.conf"), "w") as f:
            f.write("[Login]\nLastIOR=no reference\n")
        self.bad_saved_reference = {"XDG_CONFIG_HOME": bad}
        # No machine-wide setting: no folder holds Norbeck/DoZod-ODBC.conf.
        self.no_site_setting = {"XDG_CONFIG_DIRS":
                                os.path.join(self.dir, "xdg-empty")}
        with open(os.path.join(self.config_dirs, "Norbeck",
                               "DoZod-ODBC.conf"), "w") as f:
            f.write("[UserInfo]\nDestinationPath=%s\n" % self.site)
        shutil.copy(os.path.join(self.build_root, "driver", "odbcinst.ini"),
                    os.path.join(self.odbc, "odbcinst.ini"))
        # The sample data source as the build fills it, and one that names
        # its user, group and role, read back through the driver's lookup.
        shutil.copy(os.path.join(self.build_root, "driver", "odbc.ini"),
                    os.path.join(self.odbc, "odbc.ini"))
        with open(os.path.join(self.odbc, "odbc.ini"), "a") as f:
            f.write("\n[DoZodAlice]\nDriver = DoZod\nUID = %s\n"
                    "Group = eng\nRole = reader\n" % USER)

    def env(self, changes=None):
        """The environment a client runs in: this site, nothing of the
        user's, no display, the C locale; changes are put in last."""
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "ODBCINI",
                            "ODBCSYSINI", "ODBCINSTINI", "LANG", "LANGUAGE")
               and not k.startswith("LC_")}
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_CONFIG_DIRS": self.config_dirs,
            "ODBCSYSINI": self.odbc,
            "ODBCINSTINI": "odbcinst.ini",
            "ODBCINI": os.path.join(self.odbc, "odbc.ini"),
            "LC_ALL": "C",
        })
        env.update(changes or {})
        return env

    def run(self, argv, stdin_text="", timeout=240, env=None):
        """Runs a client in a session of its own (no controlling terminal),
        in env() with the given changes; returns the CompletedProcess with
        text output. The output goes through files; what the gateway it
        started says is in the site's gateway.log."""
        with tempfile.TemporaryFile("w+") as out, \
                tempfile.TemporaryFile("w+") as err:
            done = subprocess.run(argv, input=stdin_text, text=True,
                                  stdout=out, stderr=err, env=self.env(env),
                                  timeout=timeout, start_new_session=True,
                                  cwd=self.dir)
            out.seek(0)
            err.seek(0)
            done.stdout, done.stderr = out.read(), err.read()
            return done

    def run_on_terminal(self, argv, answer, timeout=120):
        """Runs a client with a terminal of its own, as a person at a
        terminal would: answer(screen) gives the text to type when the
        terminal shows a prompt (or None to wait); a TypeWhenRaw answer
        waits until the terminal has left canonical mode, and one still
        waiting when the time is up fails with the reason. Returns (exit
        status, standard output, everything the terminal showed)."""
        import pty
        import select
        with tempfile.TemporaryFile("w+") as out:
            pid, master = pty.fork()
            if pid == 0:  # the child: a new session on the terminal
                os.dup2(out.fileno(), 1)
                os.chdir(self.dir)
                os.execve(argv[0], argv, self.env())
            screen = b""
            answered = 0
            pending = None  # a TypeWhenRaw answer not typed yet
            deadline = time.monotonic() + timeout
            status = None
            while time.monotonic() < deadline:
                if pending is not None and not terminal_is_canonical(master):
                    os.write(master, pending.encode())
                    pending = None
                # While an answer waits, the terminal's mode is looked at
                # again after a short pause: its change makes no output.
                ready, _, _ = select.select(
                    [master], [], [], 0.2 if pending is None else 0.01)
                if ready:
                    chunk = read_terminal(master)
                    if not chunk:
                        break
                    screen += chunk
                    reply = answer(screen.decode(errors="replace")[answered:])
                    if reply is not None:
                        answered = len(screen.decode(errors="replace"))
                        if isinstance(reply, TypeWhenRaw):
                            pending = reply
                        else:
                            os.write(master, reply.encode())
                done, code = os.waitpid(pid, os.WNOHANG)
                if done:
                    status = code
                    # What the client wrote just before it ended may not
                    # have been read yet; a gateway it started may hold the
                    # terminal open, so read only what is there.
                    while select.select([master], [], [], 0)[0]:
                        chunk = read_terminal(master)
                        if not chunk:
                            break
                        screen += chunk
                    break
            if status is None:
                os.kill(pid, signal.SIGKILL)
                _, status = os.waitpid(pid, 0)
            os.close(master)
            if pending is not None:
                raise AssertionError(
                    "%r was never typed: when the run's %d s were up, the "
                    "terminal was still in canonical mode, so no line editor "
                    "had taken it over after the prompt it answers; the "
                    "terminal showed:\n%s"
                    % (str(pending), timeout, screen.decode(errors="replace")))
            out.seek(0)
            return (os.waitstatus_to_exitcode(status), out.read(),
                    screen.decode(errors="replace"))

    def gateway_log(self):
        """What runserver.bat and the gateways it started appended to the
        site's gateway.log so far ("" before the first start)."""
        try:
            with open(os.path.join(self.site, "gateway.log")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def gateway_processes(self):
        """The processes this site's runserver.bat started: the shell that
        runs it, then the gateway it becomes, listening or not yet (their
        working folder is the site's)."""
        pids = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/comm" % pid) as f:
                    name = f.read().strip()
                if (name in ("dozod-gateway", "sh")
                        and os.readlink("/proc/%s/cwd" % pid)
                        == os.path.realpath(self.site)):
                    pids.append(int(pid))
            except OSError:
                continue
        return pids

    def gateway_pids(self):
        """The processes listening on this site's gateway port."""
        return listening_pids(self.port)

    def end_gateways(self, timeout=60):
        """Ends every gateway of this site: one that a client left running
        (one whose connect never reached it stays until
        unused_exit_seconds), and one still starting (runserver.bat's shell,
        or a gateway not yet listening), which would listen a moment later
        and hold the port against the next gateway. True when none is left
        within timeout seconds (a gateway built with the sanitizers may take
        a while to end on a loaded machine); raises WaitTimedOut otherwise."""
        for pid in self.gateway_processes():
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        return wait_for(
            lambda: not self.gateway_processes() and not self.gateway_pids(),
            "a gateway of the site did not end on SIGTERM", timeout, 0.1)

    def close(self):
        """Stops a gateway of this site that a failed client left running,
        and removes the folder."""
        for pid in self.gateway_pids():
            os.kill(pid, signal.SIGTERM)
        try:
            wait_for(lambda: not self.gateway_pids(),
                     "the site's gateway did not end on SIGTERM", 5, 0.1)
        except WaitTimedOut:
            for pid in self.gateway_pids():
                os.kill(pid, signal.SIGKILL)
        shutil.rmtree(self.dir, ignore_errors=True)


class SiteTestCase(unittest.TestCase):
    """A test class with a Site of its own, made before its first test and
    closed after its last, so that classes run apart as CTest tests."""

    @classmethod
    def setUpClass(cls):
        cls.site = Site()

    @classmethod
    def tearDownClass(cls):
        cls.site.close()
