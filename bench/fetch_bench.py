#!/usr/bin/env python3
"""The whole stack against what a user would pick instead, side by side.

What runs, each comparison in this one run, on 127.0.0.1:
  sqlite      pyodbc fetching N rows of five columns through the DoZod driver
              (unixODBC, libdozododbc.so, LoginDialog.so, IIOP, the reference
              gateway on SQLite), against Debian's SQLite ODBC driver reading
              the same database file directly
  postgresql  the same through the gateway on PostgreSQL (a throw-away
              cluster, tests/gateway/pg_cluster.sh), against Debian's
              PostgreSQL ODBC driver (psqlODBC) on the same database directly
  module      the module alone: rows a second through the exports
              (ORVA_SQLExecute, then ORVA_SQLFetch trip by trip) on one
              connection, no ODBC driver (bench/module_client.cc)
  connect     a silent connect (ORVA_SQLDriverConnect, prompt 0) to a running
              gateway, each in a new client process
  clients     16 module clients fetching together against one of them alone:
              the ratio of rows a second
  gateway_clients
              1, 4, 8, 12 and 16 clients of the gateway alone (IIOP, no
              module; bench/gateway_clients.cc), each a process of its own,
              fetching together from one gateway on SQLite and on
              PostgreSQL: each count against one client, with the
              processors the gateway, the clients, the server and the whole
              machine kept busy and the load average
  resident    the resident size of the pyodbc client and of the gateway over
              many rows fetched through the DoZod driver: after the first
              pass over the big table and after the last
  wide        as sqlite, rows of 20 columns of about 200 characters (about
              4,000 bytes of row text a row)
  blobs       as sqlite, 10,000 rows of a 1 MiB blob each (rows longer than
              a trip, in pieces), 10 rows a fetchmany; the times and the
              peak resident sizes of our client, its gateway and the direct
              driver's client
  blob_forms  the same blobs through our driver twice, alternating: binary
              values of rows in pieces in base64 against hex

Each side keeps one connection in a process of its own for the whole
comparison; the repetitions alternate the two sides (ours first in one,
the direct driver first in the next), after one run of each that is not
counted. Every figure is the median of the repetitions; the ratios are
the medians of ours / direct within each repetition (with the lowest and
the highest of them, to show the noise). At the end a table sets each
figure against its target and marks it met or MISSED.

Run from a build, with the DOZOD_* variables that dozod_site.py describes
and DOZOD_MODULE_CLIENT:
    bash bench/run_fetch_bench.sh [options]     (builds build/bench first)
    cmake --build build/plain --target fetch_bench
Exit status: 1 when a benchmark fails (an error, a wrong row count) or the
resident size grows where it is judged; a MISSED speed target is printed,
not an error. --quick runs every comparison on tiny sizes once, to see that
it still works; its figures mean nothing and the resident size is not
judged.
"""
import argparse
import glob
import json
import os
import queue
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "driver", "e2e"))
from dozod_site import PASSWORD, USER, Site  # noqa: E402

ODBC_DIR = "/usr/lib/x86_64-linux-gnu/odbc"
SQLITE_ODBC = os.path.join(ODBC_DIR, "libsqlite3odbc.so")
PSQL_ODBC = os.path.join(ODBC_DIR, "psqlodbcw.so")
PG_CLUSTER = os.path.join(HERE, "..", "tests", "gateway", "pg_cluster.sh")
PG_USER = "gateway_test"  # the cluster's superuser (pg_cluster.sh)
PG_DATABASE = "dozod_bench"
COLUMNS = "id, name, price, born, note"

# The targets of each comparison: how the figure must compare, and with what.
TARGETS = {
    "sqlite": ("at most", 0.9),      # ours / Debian's SQLite ODBC driver
    "wide": ("at most", 1.0),        # the same, rows of 20 long texts
    "postgresql": ("at most", 0.8),  # ours / psqlODBC
    "module": ("at least", 1e6),     # rows a second
    "connect": ("at most", 25.0),    # ms
    "clients": ("at least", 12.0),   # throughput of 16 / of one
    "gateway_clients": ("at least", 12.0),  # the same, the gateway alone
    # Point selects by primary key, p50: ours / the direct driver, ours /
    # the bare round trips of the ORB a query needs (SQLExecute and
    # SQLFetch: 2 on PostgreSQL, judged at 2.5 times; 3 on SQLite).
    "point_direct": ("at most", 2.0),
    "point_orb_postgresql": ("at most", 2.5),
    "point_orb_sqlite": ("at most", 3.0),
}
POINT_CALLS = 200  # point selects of one block
ECHO_BYTES = 600   # the request and reply of the bare round trip
CHILD_TIMEOUT = 1800  # seconds for one command of a client; bounds every wait
PERF_FOLDER = None  # --perf: where perf record writes its profiles

# The pyodbc client: connects with argv[1], answers "connected", then for
# each line "fetch QUERY" runs it, fetches every row (1,000 at a time, as an
# application that streams a result does), and answers the time, the rows,
# the sum of the first column and its resident pages, one JSON line each.
PYODBC_CLIENT = r"""
import json, random, sys, time
def pages():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1])
try:
    import pyodbc
    connection = pyodbc.connect(sys.argv[1], autocommit=True)
except Exception as e:
    print(json.dumps({"error": "connect: %s" % e}), flush=True)
    sys.exit(1)
print(json.dumps({"connected": True}), flush=True)
cursor = connection.cursor()
batch_size = 1000
def peak_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
for line in sys.stdin:
    line = line.rstrip("\n")
    if line == "quit":
        break
    if line.startswith("batch "):
        batch_size = int(line.split()[1])
        print(json.dumps({"batch": batch_size}), flush=True)
        continue
    if line.startswith("run "):
        # run SQL: a statement without rows (a session setting), nothing
        # fetched.
        try:
            cursor.execute(line[len("run "):])
        except Exception as e:
            print(json.dumps({"error": str(e)}), flush=True)
            sys.exit(1)
        print(json.dumps({"ran": True}), flush=True)
        continue
    if line.startswith("point "):
        # point TABLE ROWS COUNT: COUNT selects of one row by its primary key,
        # each executed with its key as a parameter and fetched; their times.
        _, table, rows, count = line.split()
        keys = random.Random(int(count)).sample(range(1, int(rows) + 1),
                                                int(count))
        micros = []
        try:
            for key in keys:
                start = time.perf_counter()
                cursor.execute("select id, name, price, born, note from %s "
                               "where id = ?" % table, key)
                got = cursor.fetchall()
                micros.append((time.perf_counter() - start) * 1e6)
                if len(got) != 1 or got[0][0] != key:
                    raise ValueError("row %d came back as %r" % (key, got))
        except Exception as e:
            print(json.dumps({"error": str(e)}), flush=True)
            sys.exit(1)
        print(json.dumps({"micros": micros}), flush=True)
        continue
    try:
        cpu = time.process_time()
        start = time.perf_counter()
        cursor.execute(line[len("fetch "):])
        rows = check = 0
        while True:
            batch = cursor.fetchmany(batch_size)
            if not batch:
                break
            rows += len(batch)
            for row in batch:
                check += row[0]
        took = time.perf_counter() - start
        cpu = time.process_time() - cpu
    except Exception as e:
        print(json.dumps({"error": str(e)}), flush=True)
        sys.exit(1)
    print(json.dumps({"seconds": took, "cpu": cpu, "rows": rows,
                      "check": check, "resident_pages": pages(),
                      "peak_kb": peak_kb()}), flush=True)
connection.close()
"""


class BenchError(Exception):
    pass


class Client:
    """A client process that answers each command line with one JSON line.
    It runs in the site's environment, in a session of its own; its standard
    error goes to a file (what the gateway it starts says goes to the
    site's gateway.log)."""

    def __init__(self, site, name, argv):
        self.name = name
        self.errors = tempfile.TemporaryFile("w+")
        self.process = subprocess.Popen(
            argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=self.errors, env=site.env(), cwd=site.dir, text=True,
            start_new_session=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def answer(self, timeout=CHILD_TIMEOUT):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise BenchError("%s did not answer in %d s" % (self.name, timeout))
        if line is None:
            self.errors.seek(0)
            raise BenchError("%s ended: %s" % (self.name, self.errors.read()))
        reply = json.loads(line)
        if "error" in reply:
            raise BenchError("%s: %s" % (self.name, reply["error"]))
        return reply

    def ask(self, command):
        self.send(command)
        return self.answer()

    def close(self):
        if self.process.poll() is None:
            try:
                self.send("quit")
                self.process.stdin.close()
            except OSError:
                pass
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.errors.close()


class Gateway:
    """The reference gateway of the site, started by the benchmark so that
    every client finds it running (each connect still runs runserver.bat,
    whose gateway ends at once)."""

    def __init__(self, site, wrapper=()):
        self.site = site
        self.wrapped = bool(wrapper)
        # A file, not a pipe, so that a gateway with much to say never
        # waits for a reader.
        self.errors = tempfile.TemporaryFile("w+")
        self.process = subprocess.Popen(
            list(wrapper) + [os.environ["DOZOD_GATEWAY"], "--announce",
                             "gateway.conf"],
            cwd=site.site, stdout=subprocess.PIPE, stderr=self.errors,
            stdin=subprocess.DEVNULL, text=True, start_new_session=True)
        lines = queue.Queue()
        threading.Thread(target=lambda: lines.put(
            self.process.stdout.readline()), daemon=True).start()
        try:
            line = lines.get(timeout=60)
        except queue.Empty:
            line = ""
        if "listening on" not in line:
            self.stop_process()
            self.errors.seek(0)
            why = self.errors.read()
            self.errors.close()
            raise BenchError("the gateway did not start: " + line + why)
        self.pid = self.process.pid
        if self.wrapped:  # the gateway is the wrapper's child
            with open("/proc/%d/task/%d/children" % (self.pid,
                                                     self.pid)) as f:
                self.pid = int(f.read().split()[0])

    def cpu_seconds(self):
        return cpu_seconds(self.pid)

    def resident_pages(self):
        with open("/proc/%d/statm" % self.pid) as f:
            return int(f.read().split()[1])

    def stop(self):
        self.stop_process()
        self.errors.close()
        # A gateway that a client's runserver.bat started while this one
        # ran ends at once when it finds the port taken; one still starting
        # when this one ended would take the port from the next step's.
        if not self.site.end_gateways():
            raise BenchError("a gateway of the site does not end")

    def stop_process(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except ProcessLookupError:  # it has just ended
                pass
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def cpu_seconds(pid):
    """User and system CPU time of a process so far (in clock ticks, 10 ms
    here)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def median(values):
    return statistics.median(values)


def query(rows):
    return "fetch select %s from bench_%d order by id" % (COLUMNS, rows)


def expect(reply, rows, name):
    if reply["rows"] != rows:
        raise BenchError("%s fetched %d rows, not %d" % (name, reply["rows"],
                                                         rows))
    if "check" in reply and reply["check"] != rows * (rows + 1) // 2:
        raise BenchError("%s fetched other rows (sum of ids %d)"
                         % (name, reply["check"]))


def side_by_side(ours, direct, gateway, sizes, repeat, make_query=None):
    """Alternates the two clients over each size; returns {rows: (ours
    seconds, direct seconds, ratio, lowest ratio, highest ratio)}: the
    medians of the times, and the median, lowest and highest of the ratios
    of the two runs of one repetition (which ran one right after the other,
    under the same load). Also prints the CPU time of each client and of
    the gateway behind ours (medians)."""
    figures = {}
    query = make_query or globals()["query"]
    for rows in sizes:
        for client in (ours, direct):  # not counted: caches, first plans
            expect(client.ask(query(rows)), rows, client.name)
        times = {ours.name: [], direct.name: []}
        cpu = {ours.name: [], direct.name: [], "gateway": []}
        for rep in range(repeat):
            order = (ours, direct) if rep % 2 == 0 else (direct, ours)
            for client in order:
                before = gateway.cpu_seconds()
                reply = client.ask(query(rows))
                expect(reply, rows, client.name)
                times[client.name].append(reply["seconds"])
                cpu[client.name].append(reply["cpu"])
                if client is ours:
                    cpu["gateway"].append(gateway.cpu_seconds() - before)
        ratios = [o / d for o, d in zip(times[ours.name], times[direct.name])]
        figures[rows] = (median(times[ours.name]), median(times[direct.name]),
                         median(ratios), min(ratios), max(ratios))
        print("  %9d rows: ours %.3f s, direct %.3f s, ratio %.2f (%.2f to "
              "%.2f)  (ours %s; direct %s)" % (
                  rows, figures[rows][0], figures[rows][1], figures[rows][2],
                  figures[rows][3], figures[rows][4],
                               " ".join("%.3f" % t for t in times[ours.name]),
                               " ".join("%.3f" % t
                                        for t in times[direct.name])),
              flush=True)
        print("  %9s       CPU: ours' client %.3f s + its gateway %.3f s; "
              "direct %.3f s (in its client)" % (
                  "", median(cpu[ours.name]), median(cpu["gateway"]),
                  median(cpu[direct.name])), flush=True)
    return figures


def dozod_connect_string():
    return "DSN=DoZod;UID=%s;PWD={%s}" % (USER, PASSWORD.replace("}", "}}"))


def profiled(name):
    """The perf record command that profiles a program into the file name
    of the --perf folder, or nothing without --perf."""
    if PERF_FOLDER is None:
        return []
    return ["perf", "record", "-q", "-e", "cpu-clock", "-F", "4000", "-o",
            os.path.join(PERF_FOLDER, name + ".data"), "--"]


def pyodbc_client(site, name, connect, profile=None):
    client = Client(site, name, (profiled(profile) if profile else []) + [
        os.environ.get("DOZOD_PYTHON", "/usr/bin/python3"),
        "-c", PYODBC_CLIENT, connect])
    client.answer(timeout=120)
    return client


def module_client(site, name):
    client = Client(site, name, [os.environ["DOZOD_MODULE_CLIENT"],
                                 os.path.join(site.build_root,
                                              "LoginDialog.so"),
                                 USER, PASSWORD])
    return client, client.answer(timeout=120)["connect_ms"]


def write_gateway_conf(site, database_section):
    with open(os.path.join(site.site, "gateway.conf"), "w") as f:
        f.write("[gateway]\nhost = 127.0.0.1\nport = %d\nobject_key = "
                "DoZodGateway\nusers_file = users\ngateway_binary = %s\n"
                "[database]\n%s" % (site.port, os.environ["DOZOD_GATEWAY"],
                                    database_section))


SQLITE_SECTION = "backend = sqlite\npath = dozod.db\ncreate = yes\n"


def make_sqlite_tables(path, sizes):
    db = sqlite3.connect(path)
    for rows in sizes:
        db.execute("create table bench_%d(id integer primary key, name "
                   "varchar(40), price real, born date, note text)" % rows)
        db.executemany(
            "insert into bench_%d values (?, ?, ?, ?, ?)" % rows,
            ((i, "name %d" % i, i * 0.25, "2024-01-%02d" % (i % 28 + 1),
              "row %d of the benchmark" % i) for i in range(1, rows + 1)))
    db.commit()
    db.close()


def run_sqlite(site, sizes, repeat):
    print("== pyodbc, the DoZod driver through the gateway on SQLite, "
          "against Debian's SQLite ODBC driver on the same file", flush=True)
    gateway = Gateway(site, profiled("gateway-sqlite"))
    clients = []
    try:
        clients.append(pyodbc_client(site, "DoZod driver",
                                     dozod_connect_string(), "client-sqlite"))
        clients.append(pyodbc_client(site, "SQLite ODBC driver",
                                     "Driver=%s;Database=%s"
                                     % (SQLITE_ODBC, site.database)))
        return side_by_side(clients[0], clients[1], gateway, sizes, repeat)
    finally:
        for client in clients:
            client.close()
        gateway.stop()


WIDE_COLUMNS = 20  # the id and 19 texts of about 200 characters


def make_wide_table(path, rows):
    """wide_N: rows of 20 columns, the id and 19 texts of 190 to 210
    characters, each row about 4,000 bytes of row text (six rows a trip)."""
    db = sqlite3.connect(path)
    db.execute("create table wide_%d(id integer primary key, %s)" % (
        rows, ", ".join("c%d text" % i for i in range(1, WIDE_COLUMNS))))
    db.executemany(
        "insert into wide_%d values (?%s)" % (rows, ", ?" * (WIDE_COLUMNS - 1)),
        ([i] + [("row %d column %d " % (i, c)) * 12
                for c in range(1, WIDE_COLUMNS)]
         for i in range(1, rows + 1)))
    db.commit()
    db.close()


def wide_query(rows):
    return "fetch select * from wide_%d order by id" % rows


def run_wide(site, sizes, repeat):
    print("== pyodbc, rows of %d columns of about 200 characters: the DoZod "
          "driver through the gateway on SQLite, against Debian's SQLite "
          "ODBC driver on the same file" % WIDE_COLUMNS, flush=True)
    gateway = Gateway(site)
    clients = []
    try:
        clients.append(pyodbc_client(site, "DoZod driver",
                                     dozod_connect_string()))
        clients.append(pyodbc_client(site, "SQLite ODBC driver",
                                     "Driver=%s;Database=%s"
                                     % (SQLITE_ODBC, site.database)))
        return side_by_side(clients[0], clients[1], gateway, sizes, repeat,
                            wide_query)
    finally:
        for client in clients:
            client.close()
        gateway.stop()


BLOB_BYTES = 1024 * 1024


def make_blob_table(path, rows):
    """blobs_N: rows of an id and a blob of 1 MiB of random bytes."""
    db = sqlite3.connect(path)
    db.execute("create table blobs_%d(id integer primary key, b blob)" % rows)
    for first in range(1, rows + 1, 100):
        db.execute("with recursive s(v) as (select %d union all select "
                   "v + 1 from s where v < %d) insert into blobs_%d select "
                   "v, randomblob(%d) from s" % (first, min(rows, first + 99),
                                                 rows, BLOB_BYTES))
        db.commit()
    db.close()


def blob_query(rows):
    return "fetch select id, b from blobs_%d order by id" % rows


def gateway_peak_kb(gateway):
    with open("/proc/%d/status" % gateway.pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def run_blobs(site, rows, repeat):
    """Each side fetches the blobs 10 rows at a time (pyodbc fetchmany),
    alternating; the times and the peak resident sizes (VmHWM) of the
    processes: our pyodbc client and the gateway, against the client of the
    SQLite ODBC driver, which reads the file itself."""
    print("== pyodbc, %d rows of a 1 MiB blob each: the DoZod driver "
          "through the gateway on SQLite, against Debian's SQLite ODBC "
          "driver on the same file" % rows, flush=True)
    make_blob_table(site.database, rows)
    gateway = Gateway(site)
    clients = []
    try:
        clients.append(pyodbc_client(site, "DoZod driver",
                                     dozod_connect_string()))
        clients.append(pyodbc_client(site, "SQLite ODBC driver",
                                     "Driver=%s;Database=%s"
                                     % (SQLITE_ODBC, site.database)))
        for client in clients:
            client.ask("batch 10")
        figures = side_by_side(clients[0], clients[1], gateway, [rows],
                               repeat, blob_query)[rows]
        one = "fetch select id from blobs_%d where id = 1" % rows
        ours_kb = clients[0].ask(one)["peak_kb"]
        direct_kb = clients[1].ask(one)["peak_kb"]
        gateway_kb = gateway_peak_kb(gateway)
        print("  peak resident: ours' client %.1f MB + its gateway %.1f MB; "
              "direct %.1f MB (in its client)" % (
                  ours_kb / 1024, gateway_kb / 1024, direct_kb / 1024),
              flush=True)
        return figures + (ours_kb, gateway_kb, direct_kb)
    finally:
        for client in clients:
            client.close()
        gateway.stop()


def run_blob_forms(site, rows, repeat):
    """The blobs through the DoZod driver twice, alternating: binary values
    of rows in pieces in base64 (what the driver asks for at connect)
    against hex (the same driver, its session set back to hex); the ratio
    is base64's time to hex's."""
    print("== pyodbc, %d rows of a 1 MiB blob each through the gateway on "
          "SQLite: binary values in pieces in base64 against hex" % rows,
          flush=True)
    make_blob_table(site.database, rows)
    gateway = Gateway(site)
    clients = []
    try:
        clients.append(pyodbc_client(site, "base64", dozod_connect_string()))
        clients.append(pyodbc_client(site, "hex", dozod_connect_string()))
        reply = clients[1].ask("run @@DOZOD-SET binary_in_pieces=hex")
        if "error" in reply:
            raise BenchError("hex: " + reply["error"])
        for client in clients:
            client.ask("batch 10")
        return side_by_side(clients[0], clients[1], gateway, [rows], repeat,
                            blob_query)[rows]
    finally:
        for client in clients:
            client.close()
        gateway.stop()


class PgCluster:
    """A throw-away PostgreSQL cluster on a Unix socket, as the gateway's
    tests start one."""

    def __init__(self, folder):
        initdbs = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        if not initdbs:
            raise FileNotFoundError("no initdb in /usr/lib/postgresql/*/bin")
        self.bindir = os.path.dirname(initdbs[-1])
        self.state = os.path.join(folder, "pg_cluster.state")
        subprocess.run(["sh", PG_CLUSTER, "start", self.state, self.bindir],
                       check=True, timeout=180)
        with open(self.state) as f:
            self.options = f.read().strip()
        self.socket_dir = dict(o.split("=", 1)
                               for o in self.options.split())["host"]

    def psql(self, database, sql):
        subprocess.run([os.path.join(self.bindir, "psql"), "-X", "-q",
                        "-v", "ON_ERROR_STOP=1", "-h", self.socket_dir,
                        "-U", PG_USER, "-d", database, "-c", sql],
                       check=True, timeout=1200, stdout=subprocess.DEVNULL)

    def stop(self):
        subprocess.run(["sh", PG_CLUSTER, "stop", self.state, self.bindir],
                       timeout=180)


def make_pg_table(cluster, rows):
    """The benchmark's table of rows rows in the cluster's database, as
    make_sqlite_tables makes it on SQLite."""
    cluster.psql(PG_DATABASE,
                 "create table bench_%d(id integer primary key, name "
                 "varchar(40), price double precision, born date, "
                 "note text); insert into bench_%d select i, 'name ' "
                 "|| i, i * 0.25, date '2024-01-01' + i %% 28, 'row ' "
                 "|| i || ' of the benchmark' from generate_series(1, "
                 "%d) i; analyze bench_%d" % (rows, rows, rows, rows))


def run_postgresql(site, sizes, repeat):
    print("== pyodbc, the DoZod driver through the gateway on PostgreSQL, "
          "against psqlODBC on the same database", flush=True)
    cluster = PgCluster(site.dir)
    try:
        cluster.psql("postgres", "create database %s" % PG_DATABASE)
        for rows in sizes:
            make_pg_table(cluster, rows)
        write_gateway_conf(site, "backend = postgresql\nconnection = %s "
                           "dbname=%s\n" % (cluster.options, PG_DATABASE))
        gateway = Gateway(site, profiled("gateway-postgresql"))
        clients = []
        try:
            clients.append(pyodbc_client(site, "DoZod driver",
                                         dozod_connect_string(),
                                         "client-postgresql"))
            clients.append(pyodbc_client(
                site, "psqlODBC", "Driver=%s;Servername=%s;Port=5432;"
                "Database=%s;UID=%s" % (PSQL_ODBC, cluster.socket_dir,
                                         PG_DATABASE, PG_USER)))
            return side_by_side(clients[0], clients[1], gateway, sizes,
                                repeat)
        finally:
            for client in clients:
                client.close()
            gateway.stop()
    finally:
        write_gateway_conf(site, SQLITE_SECTION)
        cluster.stop()


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


class OrbEcho:
    """The bare round trip: orb_echo serving, and a client of it that
    answers like the pyodbc clients."""

    def __init__(self, site):
        self.server = subprocess.Popen(
            [os.environ["DOZOD_ORB_ECHO"], "serve", str(ECHO_BYTES)],
            stdout=subprocess.PIPE, text=True, start_new_session=True)
        reference = self.server.stdout.readline().strip()
        self.pid = self.server.pid
        self.client = Client(site, "bare ORB round trip", [
            os.environ["DOZOD_ORB_ECHO"], "call", reference,
            str(ECHO_BYTES)])
        self.client.answer(timeout=60)

    def close(self):
        self.client.close()
        self.server.kill()
        self.server.wait()


def run_point(site, engine, rows, repeat):
    """Point selects by primary key through pyodbc, ours against the direct
    driver and against the bare ORB round trip, blocks of POINT_CALLS
    alternating (the order turning from block to block); p50 and p99 over
    all blocks, and the spread of the blocks' own p50 ratios."""
    print("== point selects by primary key on %s: pyodbc through the DoZod "
          "driver, the direct driver, and the bare ORB round trip"
          % engine, flush=True)
    cluster = None
    clients, echo, gateway = [], None, None
    try:
        if engine == "postgresql":
            cluster = PgCluster(site.dir)
            cluster.psql("postgres", "create database %s" % PG_DATABASE)
            make_pg_table(cluster, rows)
            write_gateway_conf(site, "backend = postgresql\nconnection = %s "
                               "dbname=%s\n" % (cluster.options, PG_DATABASE))
            direct = ("psqlODBC", "Driver=%s;Servername=%s;Port=5432;"
                      "Database=%s;UID=%s" % (PSQL_ODBC, cluster.socket_dir,
                                               PG_DATABASE, PG_USER))
        else:
            direct = ("SQLite ODBC driver", "Driver=%s;Database=%s"
                      % (SQLITE_ODBC, site.database))
        gateway = Gateway(site, profiled("gateway-point-" + engine))
        clients.append(pyodbc_client(site, "DoZod driver",
                                     dozod_connect_string(),
                                     "client-point-" + engine))
        clients.append(pyodbc_client(site, direct[0], direct[1]))
        echo = OrbEcho(site)
        sides = clients + [echo.client]
        command = "point bench_%d %d %d" % (rows, rows, POINT_CALLS)
        for side in sides:  # not counted
            side.ask(command if side is not echo.client
                     else "echo %d" % POINT_CALLS)
        samples = {side.name: [] for side in sides}
        block_ratios = {"direct": [], "orb": []}
        for block in range(repeat):
            p50 = {}
            for k in range(len(sides)):
                side = sides[(block + k) % len(sides)]
                micros = side.ask(command if side is not echo.client
                                  else "echo %d" % POINT_CALLS)["micros"]
                samples[side.name].extend(micros)
                p50[side.name] = percentile(micros, 0.5)
            ours = p50[clients[0].name]
            block_ratios["direct"].append(ours / p50[clients[1].name])
            block_ratios["orb"].append(ours / p50[echo.client.name])
        figures = {name: (percentile(v, 0.5), percentile(v, 0.99))
                   for name, v in samples.items()}
        for name, (p50, p99) in figures.items():
            print("  %-22s p50 %8.1f us, p99 %8.1f us (%d calls)"
                  % (name, p50, p99, len(samples[name])), flush=True)
        trips = 2 if engine == "postgresql" else 1
        result = {
            "ours": figures[clients[0].name],
            "direct": figures[clients[1].name],
            "orb": figures[echo.client.name],
            "direct_ratio": (figures[clients[0].name][0]
                             / figures[clients[1].name][0],
                             min(block_ratios["direct"]),
                             max(block_ratios["direct"])),
            "orb_ratio": tuple(r / trips for r in (
                figures[clients[0].name][0] / figures[echo.client.name][0],
                min(block_ratios["orb"]), max(block_ratios["orb"]))),
            "load": load(),
        }
        print("  ours / direct p50 %.2f (blocks %.2f to %.2f); ours / "
              "(%d × bare round trip) p50 %.2f (blocks %.2f to %.2f); load %s"
              % (result["direct_ratio"] + (trips,) + result["orb_ratio"]
                 + (result["load"],)), flush=True)
        return result
    finally:
        for client in clients:
            client.close()
        if echo:
            echo.close()
        if gateway:
            gateway.stop()
        if cluster:
            write_gateway_conf(site, SQLITE_SECTION)
            cluster.stop()


def run_module(site, sizes, repeat):
    print("== the module alone: one connection, through the exports",
          flush=True)
    gateway = Gateway(site)
    client = None
    try:
        client, _ = module_client(site, "module client")
        figures, pages = {}, []
        for rows in sizes:
            expect(client.ask(query(rows)), rows, client.name)  # not counted
            times = []
            for _ in range(repeat):
                reply = client.ask(query(rows))
                expect(reply, rows, client.name)
                times.append(reply["seconds"])
                pages.append(reply["resident_pages"])
            figures[rows] = rows / median(times)
            print("  %9d rows: %.3f s, %.0f rows/s  (%s)"
                  % (rows, median(times), figures[rows],
                     " ".join("%.3f" % t for t in times)), flush=True)
        print("  resident pages of the module client: %d after the first "
              "counted fetch, %d after the last" % (pages[0], pages[-1]),
              flush=True)
        return figures
    finally:
        if client:
            client.close()
        gateway.stop()


def run_connect(site, connects):
    print("== a silent connect to a running gateway, each in a new process",
          flush=True)
    gateway = Gateway(site)
    try:
        times, gateway_cpu = [], []
        for i in range(connects + 1):
            before = gateway.cpu_seconds()
            client, ms = module_client(site, "connecting client")
            used = gateway.cpu_seconds() - before
            client.close()
            if i > 0:  # the first one is not counted
                times.append(ms)
                gateway_cpu.append(used * 1e3)
        print("  median %.1f ms, of which the gateway's CPU %.0f ms  (%s)"
              % (median(times), median(gateway_cpu),
                 " ".join("%.1f" % t for t in times)), flush=True)
        return median(times)
    finally:
        gateway.stop()


def run_clients(site, count, rows, repeat):
    print("== %d module clients fetching %d rows each together, against one "
          "of them alone (gateway on SQLite)" % (count, rows), flush=True)
    gateway = Gateway(site)
    clients = []
    try:
        for i in range(count):
            clients.append(module_client(site, "client %d" % (i + 1))[0])
        for client in clients:  # not counted
            expect(client.ask(query(rows)), rows, client.name)
        alone, together = [], []
        busy = {0: [], 1: []}  # processors busy: (gateway, clients)
        for rep in range(repeat):
            for step in ((0, 1) if rep % 2 == 0 else (1, 0)):
                group = clients[:1] if step == 0 else clients
                before = [gateway.cpu_seconds()] + [
                    cpu_seconds(c.process.pid) for c in group]
                start = time.perf_counter()
                for client in group:
                    client.send(query(rows))
                for client in group:
                    expect(client.answer(), rows, client.name)
                wall = time.perf_counter() - start
                after = [gateway.cpu_seconds()] + [
                    cpu_seconds(c.process.pid) for c in group]
                (alone if step == 0 else together).append(
                    len(group) * rows / wall)
                busy[step].append(((after[0] - before[0]) / wall,
                                   (sum(after[1:]) - sum(before[1:])) / wall))
        ratio = median(together) / median(alone)
        print("  one client %.0f rows/s, %d together %.0f rows/s, ratio %.2f"
              % (median(alone), count, median(together), ratio), flush=True)
        for step, label in ((0, "one client"), (1, "%d together" % count)):
            print("  processors busy, %s: gateway %.1f, clients %.1f "
                  "(machine load %s)" % (
                      label, median(b[0] for b in busy[step]),
                      median(b[1] for b in busy[step]), load()), flush=True)
        return ratio
    finally:
        for client in clients:
            client.close()
        gateway.stop()


def run_gateway_clients(rows, runs, counts):
    """bench/gateway_clients on SQLite, then on a throw-away PostgreSQL
    cluster; returns {engine: (ratio, least, greatest, gateway processors)}
    of the largest count."""
    program = os.environ["DOZOD_GATEWAY_CLIENTS"]
    command = [program, "--rows", str(rows), "--runs", str(runs),
               "--counts", counts]
    results = {}
    for engine in ("sqlite", "postgresql"):
        print("== %s clients of the gateway alone, %d rows each, together "
              "(gateway on %s)" % (counts, rows, engine), flush=True)
        cluster, folder = None, None
        try:
            extra = []
            if engine == "postgresql":
                folder = tempfile.mkdtemp(prefix="dozod-bench-pg.")
                cluster = PgCluster(folder)
                cluster.psql("postgres", "create database %s" % PG_DATABASE)
                extra = ["--postgresql", "%s dbname=%s" % (cluster.options,
                                                           PG_DATABASE)]
            done = subprocess.run(command + extra, capture_output=True,
                                  text=True, timeout=CHILD_TIMEOUT)
            print(done.stdout, end="", flush=True)
            if done.returncode != 0:
                raise BenchError("gateway_clients on %s: %s" % (
                    engine, done.stderr.strip()))
            # The last line, the largest count: the gateway's label (which
            # may hold blanks), then 13 figures: clients, rows/s, the ratio
            # and its spread, the gateway's processors and theirs, ...
            last = done.stdout.strip().splitlines()[-1].split()
            spread = last[-10].strip("()").split("-")
            results[engine] = (float(last[-11]), float(spread[0]),
                               float(spread[1]), float(last[-9]))
        finally:
            if cluster:
                cluster.stop()
            if folder:
                subprocess.run(["rm", "-rf", folder])
    return results


def run_resident(site, rows, passes, allowed_pages):
    print("== resident size: %d passes over %d rows through the DoZod "
          "driver (%d rows)" % (passes, rows, passes * rows), flush=True)
    gateway = Gateway(site)
    client = None
    try:
        client = pyodbc_client(site, "DoZod driver", dozod_connect_string())
        first = None
        for i in range(passes):
            reply = client.ask(query(rows))
            expect(reply, rows, client.name)
            now = (reply["resident_pages"], gateway.resident_pages())
            if i == 0:
                first = now
        growth = (now[0] - first[0], now[1] - first[1])
        print("  client %d -> %d pages, gateway %d -> %d pages (growth %d, "
              "%d; at most %d allowed)" % (first[0], now[0], first[1], now[1],
                                           growth[0], growth[1],
                                           allowed_pages), flush=True)
        return growth
    finally:
        if client:
            client.close()
        gateway.stop()


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def machine():
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return "%s, %d processors online, load %s" % (model, os.cpu_count(),
                                                  load())


def verdict(key, value):
    how, target = TARGETS[key]
    met = value <= target if how == "at most" else value >= target
    if met:
        return "met"
    if how == "at most":
        return "MISSED by %.0f %%" % ((value / target - 1) * 100)
    return "MISSED by %.0f %%" % ((1 - value / target) * 100)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="100000,1000000",
                        help="rows of the fetch comparisons")
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--connects", type=int, default=15)
    parser.add_argument("--clients", type=int, default=16)
    parser.add_argument("--client-rows", type=int, default=100000)
    parser.add_argument("--gateway-clients", default="1,4,8,12,16",
                        help="the counts of the gateway_clients comparison")
    parser.add_argument("--passes", type=int, default=10,
                        help="passes over the biggest table for the "
                        "resident size")
    parser.add_argument("--allowed-pages", type=int, default=256)
    parser.add_argument("--wide-sizes", default="100000",
                        help="rows of the wide comparison (20 columns)")
    parser.add_argument("--blob-rows", type=int, default=10000,
                        help="rows of 1 MiB blobs")
    parser.add_argument("--blob-repeat", type=int, default=3)
    parser.add_argument("--only", default="sqlite,postgresql,point_sqlite,"
                        "point_postgresql,module,connect,clients,"
                        "gateway_clients,resident,wide")
    parser.add_argument("--point-rows", type=int, default=100000,
                        help="rows of the table of the point selects")
    parser.add_argument("--quick", action="store_true",
                        help="tiny sizes, once: does it still work")
    parser.add_argument("--perf", metavar="FOLDER",
                        help="profile our client and the gateway of the "
                        "sqlite, postgresql and point comparisons with perf "
                        "record into FOLDER (the figures then include perf's "
                        "cost)")
    args = parser.parse_args()
    global PERF_FOLDER
    if args.perf:
        PERF_FOLDER = os.path.abspath(args.perf)
        os.makedirs(PERF_FOLDER, exist_ok=True)
    if args.quick:
        args.sizes, args.repeat, args.connects = "1000,3000", 1, 2
        args.clients, args.client_rows, args.passes = 2, 1000, 2
        args.gateway_clients = "1,2"
        args.wide_sizes, args.blob_rows, args.blob_repeat = "500", 3, 1
    sizes = [int(s) for s in args.sizes.split(",")]
    only = args.only.split(",")
    print("== %s" % machine(), flush=True)
    site = Site()
    results, failed = {}, False
    try:
        make_sqlite_tables(site.database, sorted(set(
            sizes + [args.client_rows] +
            ([args.point_rows] if "point_sqlite" in only else []))))
        wide_sizes = [int(s) for s in args.wide_sizes.split(",")]
        if "wide" in only:
            for rows in wide_sizes:
                make_wide_table(site.database, rows)
        steps = [
            ("sqlite", lambda: run_sqlite(site, sizes, args.repeat)),
            ("postgresql", lambda: run_postgresql(site, sizes, args.repeat)),
            ("point_sqlite", lambda: run_point(site, "sqlite",
                                               args.point_rows, args.repeat)),
            ("point_postgresql", lambda: run_point(
                site, "postgresql", args.point_rows, args.repeat)),
            ("module", lambda: run_module(site, sizes, args.repeat)),
            ("connect", lambda: run_connect(site, args.connects)),
            ("clients", lambda: run_clients(site, args.clients,
                                            args.client_rows, args.repeat)),
            ("gateway_clients", lambda: run_gateway_clients(
                args.client_rows, args.repeat, args.gateway_clients)),
            ("resident", lambda: run_resident(site, max(sizes), args.passes,
                                              args.allowed_pages)),
            ("wide", lambda: run_wide(site, wide_sizes, args.repeat)),
            ("blobs", lambda: run_blobs(site, args.blob_rows,
                                        args.blob_repeat)),
            ("blob_forms", lambda: run_blob_forms(site, args.blob_rows,
                                                  args.blob_repeat)),
        ]
        for key, step in steps:
            if key not in only:
                continue
            if key in ("postgresql", "point_postgresql") and not (
                    glob.glob("/usr/lib/postgresql/*/bin/initdb")
                    and os.path.exists(PSQL_ODBC)):
                print("== PostgreSQL: skipped (no server programs or no "
                      "psqlODBC; tools/install_deps.sh installs them)")
                continue
            try:
                results[key] = step()
            except (BenchError, subprocess.SubprocessError, OSError) as e:
                print("== %s FAILED: %s" % (key, e), flush=True)
                failed = True
    finally:
        site.close()

    print("\n== targets (%s)" % machine())
    print("| comparison | ours | against | ratio or figure | target | "
          "verdict |")
    print("|---|---:|---:|---:|---|---|")
    for key, label, against in (
            ("sqlite", "pyodbc, gateway on SQLite", "SQLite ODBC driver"),
            ("postgresql", "pyodbc, gateway on PostgreSQL", "psqlODBC")):
        for rows, (ours, direct, ratio, low, high) in sorted(
                results.get(key, {}).items()):
            print("| %s, %d rows | %.3f s | %.3f s | %.2f× (%.2f to %.2f) | "
                  "≤ %.1f× | %s |" % (label, rows, ours, direct, ratio, low,
                                      high, TARGETS[key][1],
                                      verdict(key, ratio)))
    for rows, (ours, direct, ratio, low, high) in sorted(
            results.get("wide", {}).items()):
        print("| pyodbc, %d columns of ~200 characters, %d rows | %.3f s | "
              "%.3f s | %.2f× (%.2f to %.2f) | ≤ 1.0× | %s |"
              % (WIDE_COLUMNS, rows, ours, direct, ratio, low, high,
                 verdict("wide", ratio)))
    if "blobs" in results:
        ours, direct, ratio, low, high, ours_kb, gateway_kb, direct_kb = \
            results["blobs"]
        print("| pyodbc, %d rows of a 1 MiB blob | %.1f s | %.1f s | %.2f× "
              "(%.2f to %.2f) | reported | peak resident: client %.0f MB + "
              "gateway %.0f MB, against %.0f MB |"
              % (args.blob_rows, ours, direct, ratio, low, high,
                 ours_kb / 1024, gateway_kb / 1024, direct_kb / 1024))
    if "blob_forms" in results:
        ours, direct, ratio, low, high = results["blob_forms"]
        print("| pyodbc, %d rows of a 1 MiB blob, base64 against hex | %.1f s "
              "| %.1f s | %.2f× (%.2f to %.2f) | reported | |"
              % (args.blob_rows, ours, direct, ratio, low, high))
    for engine, against in (("sqlite", "SQLite ODBC driver"),
                            ("postgresql", "psqlODBC")):
        point = results.get("point_" + engine)
        if not point:
            continue
        trips = 2 if engine == "postgresql" else 1
        if engine == "postgresql":
            print("| point select by key, p50 (p99), on %s | %.0f us (%.0f) | "
                  "%.0f us (%.0f) %s | %.2f× (%.2f to %.2f) | ≤ 2.0× | %s |"
                  % ((engine,) + point["ours"] + point["direct"] + (against,)
                     + point["direct_ratio"]
                     + (verdict("point_direct", point["direct_ratio"][0]),)))
        else:
            print("| point select by key, p50 (p99), on %s | %.0f us (%.0f) | "
                  "%.0f us (%.0f) %s | %.2f× (%.2f to %.2f) | not judged | |"
                  % ((engine,) + point["ours"] + point["direct"] + (against,)
                     + point["direct_ratio"]))
        key = "point_orb_" + engine
        print("| point select by key, p50, on %s, against %d bare ORB round "
              "trip%s | %.0f us | %.0f us (p99 %.0f) | %.2f× (%.2f to %.2f) "
              "| ≤ %.1f× | %s |"
              % ((engine, trips, "s" if trips > 1 else "", point["ours"][0],
                  point["orb"][0] * trips, point["orb"][1] * trips)
                 + point["orb_ratio"]
                 + (TARGETS[key][1], verdict(key, point["orb_ratio"][0]))))
    for rows, rate in sorted(results.get("module", {}).items()):
        print("| module alone, %d rows | %.0f rows/s | | %.2f × target | "
              "≥ 1,000,000 rows/s | %s |" % (rows, rate, rate / 1e6,
                                             verdict("module", rate)))
    if "connect" in results:
        print("| silent connect, gateway running | %.1f ms | | | ≤ 25 ms | "
              "%s |" % (results["connect"],
                        verdict("connect", results["connect"])))
    if "clients" in results:
        print("| %d clients together / one | | | %.2f× | ≥ %.0f× | %s |"
              % (args.clients, results["clients"], TARGETS["clients"][1],
                 verdict("clients", results["clients"])
                 if args.clients == 16 else "not judged (not 16 clients)"))
    most = max(int(c) for c in args.gateway_clients.split(","))
    for engine, (ratio, low, high, busy) in sorted(
            results.get("gateway_clients", {}).items()):
        print("| %d clients of the gateway alone together / one, %s | | | "
              "%.2f× (%.2f to %.2f), the gateway on %.1f processors | ≥ 12× | "
              "%s |" % (most, engine, ratio, low, high, busy,
                        verdict("gateway_clients", ratio) if most == 16
                        else "not judged (not 16 clients)"))
    if "resident" in results:
        growth = results["resident"]
        flat = max(growth) <= args.allowed_pages
        if args.quick:
            word = "not judged (--quick)"
        else:
            word = "flat" if flat else "GROWING"
            failed = failed or not flat
        print("| resident size over %d rows | client +%d, gateway +%d pages "
              "| | | flat (≤ %d pages) | %s |"
              % (args.passes * max(sizes), growth[0], growth[1],
                 args.allowed_pages, word))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
