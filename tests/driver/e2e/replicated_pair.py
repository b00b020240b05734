"""Two throw-away PostgreSQL clusters on this machine, a primary and its
synchronous standby, as a replicated site runs them.

The primary is made with initdb (trust authentication, no TCP: each server
listens only on a Unix socket in its own folder); the standby is a
pg_basebackup -R of it whose primary_conninfo gives that name as its
application_name, and once it runs the primary's
synchronous_standby_names names it, so that every commit on the primary
waits until the standby has flushed it. The servers refuse to run as root, so under root
they run as the user postgres (or nobody) through setpriv, as
tests/gateway/pg_cluster.sh runs its cluster. The server programs come from
/usr/lib/postgresql/*/bin; without them the pair cannot be made and the
test fails.
"""
import glob
import os
import shutil
import signal
import subprocess
import tempfile
import time

from dozod_site import tool_environment, wait_for

ROLE = "gateway_test"
DATABASE = "dozod"
STANDBY_NAME = "standby1"


def server_bindir():
    """The newest installed PostgreSQL's programs folder."""
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/pg_basebackup"),
                   key=lambda p: int(p.split("/")[4]))
    if not found:
        raise RuntimeError("no PostgreSQL server programs in "
                           "/usr/lib/postgresql/*/bin (Debian's postgresql)")
    return os.path.dirname(found[-1])


def server_user():
    if os.getuid() != 0:
        return None
    try:
        subprocess.run(["id", "postgres"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return "postgres"
    except subprocess.CalledProcessError:
        return "nobody"


def children_of(pid):
    """The processes whose parent is pid."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % entry) as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry))
        except (OSError, IndexError, ValueError):
            continue
    return found


class ReplicatedPair:
    def __init__(self, primary_port=5432, standby_port=5433):
        self.bindir = server_bindir()
        self.user = server_user()
        self.dir = tempfile.mkdtemp(prefix="dozod-pg-pair.")
        self.nodes = {}
        for name, port in (("primary", primary_port),
                           ("standby", standby_port)):
            folder = os.path.join(self.dir, name)
            os.makedirs(folder)
            self.nodes[name] = {"dir": folder, "port": port,
                                "data": os.path.join(folder, "data")}
        if self.user:
            for path in [self.dir] + [n["dir"] for n in self.nodes.values()]:
                shutil.chown(path, self.user)
        try:
            self._make()
        except BaseException:
            self.close()
            raise

    def _as_server(self, argv, **kw):
        if self.user:
            argv = ["setpriv", "--reuid=" + self.user,
                    "--regid=" + self.user, "--init-groups", "--"] + argv
        return subprocess.run(argv, check=True, env=tool_environment(),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, timeout=180, **kw)

    def program(self, name):
        return os.path.join(self.bindir, name)

    def conninfo(self, node, database=DATABASE):
        n = self.nodes[node]
        return "host=%s port=%d user=%s dbname=%s" % (n["dir"], n["port"],
                                                     ROLE, database)

    def multi_host(self):
        """The gateways' connection string: both servers, the one that takes
        writes chosen at every connect."""
        p, s = self.nodes["primary"], self.nodes["standby"]
        return ("host=%s,%s port=%d,%d user=%s dbname=%s "
                "target_session_attrs=read-write connect_timeout=2"
                % (p["dir"], s["dir"], p["port"], s["port"], ROLE, DATABASE))

    def _start(self, node):
        n = self.nodes[node]
        self._as_server([self.program("pg_ctl"), "-D", n["data"], "-l",
                         os.path.join(n["dir"], "server.log"), "-w", "-t",
                         "120", "-o",
                         "-c listen_addresses='' -k %s -p %d" % (n["dir"],
                                                                 n["port"]),
                         "start"])

    def _make(self):
        p, s = self.nodes["primary"], self.nodes["standby"]
        self._as_server([self.program("initdb"), "-D", p["data"], "-U", ROLE,
                         "--auth=trust", "--encoding=UTF8", "--locale=C",
                         "--no-sync"])
        with open(os.path.join(p["data"], "postgresql.conf"), "a") as f:
            f.write("max_connections = 300\n")
        self._start("primary")
        self.psql("primary", "CREATE DATABASE %s" % DATABASE, "postgres")
        self._as_server([self.program("pg_basebackup"), "-D", s["data"], "-R",
                         "-X", "stream", "-c", "fast", "-d",
                         "host=%s port=%d user=%s application_name=%s"
                         % (p["dir"], p["port"], ROLE, STANDBY_NAME)])
        self._start("standby")
        # Only now: a commit waits for the standby from here on, the
        # CREATE DATABASE above would have waited for ever.
        self.psql("primary", "ALTER SYSTEM SET synchronous_standby_names = "
                  "'%s'" % STANDBY_NAME, "postgres")
        self.psql("primary", "SELECT pg_reload_conf()", "postgres")
        wait_for(lambda: self.psql(
            "primary", "SELECT sync_state FROM pg_stat_replication "
            "WHERE application_name = '%s'" % STANDBY_NAME) == "sync",
            "the standby never became the primary's synchronous standby",
            60, 0.1)

    def psql(self, node, sql, database=DATABASE):
        """One statement through psql; its output, unaligned, without
        headers."""
        done = subprocess.run(
            ["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
             "-d", self.conninfo(node, database), "-c", sql],
            check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True, env=tool_environment(), timeout=120)
        return done.stdout.strip()

    def postmaster_pid(self, node):
        with open(os.path.join(self.nodes[node]["data"],
                               "postmaster.pid")) as f:
            return int(f.readline())

    def kill_primary(self):
        """Ends the primary as a machine's crash would: SIGKILL to the
        postmaster and every process of it at once, without a word to any
        client or to the standby. Returns once none of them is left."""
        postmaster = self.postmaster_pid("primary")
        victims = [postmaster] + children_of(postmaster)
        for pid in victims:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        wait_for(lambda: not any(os.path.exists("/proc/%d" % pid)
                                 and not self._zombie(pid)
                                 for pid in victims),
                 "a process of the killed primary is still there", 60, 0.01)

    @staticmethod
    def _zombie(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return True

    def promote(self):
        """pg_ctl promote on the standby, waiting until it takes writes."""
        self._as_server([self.program("pg_ctl"), "-D",
                         self.nodes["standby"]["data"], "-w", "-t", "60",
                         "promote"])

    def log(self, node):
        try:
            with open(os.path.join(self.nodes[node]["dir"],
                                   "server.log")) as f:
                return f.read()[-3000:]
        except OSError:
            return ""

    def close(self):
        for node in self.nodes.values():
            if os.path.exists(os.path.join(node["data"], "postmaster.pid")):
                try:
                    self._as_server([self.program("pg_ctl"), "-D",
                                     node["data"], "-m", "immediate", "-w",
                                     "stop"])
                except subprocess.CalledProcessError:
                    pass
        shutil.rmtree(self.dir, ignore_errors=True)
