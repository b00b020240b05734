"""End to end: a replicated site. Two PostgreSQL clusters on this machine,
a primary and its synchronous standby (replicated_pair.py); two gateways,
each with a folder of its own (gateway.conf, users file) and the same
libpq multi-host connection string (target_session_attrs=read-write); one
server list naming both (Prod1, Prod2); sixteen client processes writing
numbered rows through pyodbc and the DoZod driver with SERVERS=Prod1,Prod2,
in autocommit.

The primary is killed with SIGKILL in the middle of the writing and the
standby promoted: no acknowledged row is lost, none is there twice, every
failed statement carries a SQLSTATE, and every client writes again soon
after the promotion, half of them on their old session (the gateway's next
statement reaches the new primary) and half through a new connect. A
gateway killed in the middle of the writing sends its clients through the
module's "CORBA Exception!" and their next connect to the other gateway.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

from dozod_site import (OBJECT_KEY, PASSWORD, USER, Site, WaitTimedOut,
                        free_port, listening_pids, wait_for, _need)
from replicated_pair import ReplicatedPair

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = os.environ.get("DOZOD_PYTHON", "/usr/bin/python3")
SCENARIOS = os.path.join(HERE, "failover_scenarios.py")
SHARED_START = os.path.join(HERE, "..", "..", "..", "gateway",
                            "runserver-shared.bat")
CLIENTS = 16
SERVERS = "Prod1,Prod2"
# The states of a statement that the loss of the primary stopped, or that
# found it gone: the engine's own (libpq's broken connection, the server's
# end of the session, a serialisation failure) and the gateway's lost
# transaction.
LOSS_STATES = {"08006", "57P01", "40001", "08007"}


def read_events(path):
    try:
        with open(path) as f:
            return [json.loads(line) for line in f if line.endswith("\n")]
    except FileNotFoundError:
        return []


class Gateway:
    """One gateway of the site in a folder of its own, run as a service
    runs it (it does not end with its last client); its own users file."""

    def __init__(self, root, name, connection):
        self.name = name
        self.dir = os.path.join(root, name)
        os.makedirs(self.dir)
        self.port = free_port()
        with open(os.path.join(self.dir, "gateway.conf"), "w") as f:
            f.write("[gateway]\nhost = 127.0.0.1\nport = %d\n"
                    "object_key = %s\nusers_file = users\n"
                    "ends_at_last_shutdown = no\nunused_exit_seconds = 0\n"
                    "[database]\nbackend = postgresql\n"
                    "connection = %s application_name=%s\n"
                    % (self.port, OBJECT_KEY, connection, name))
        subprocess.run([_need("DOZOD_GATEWAY_PASSWD"),
                        os.path.join(self.dir, "users"), USER],
                       input=PASSWORD + "\n", text=True, check=True,
                       stdout=subprocess.DEVNULL)
        self.log = open(os.path.join(self.dir, "gateway.log"), "w")
        self.process = subprocess.Popen(
            [_need("DOZOD_GATEWAY"), "--announce",
             os.path.join(self.dir, "gateway.conf")],
            stdout=subprocess.PIPE, stderr=self.log, text=True,
            cwd=self.dir, start_new_session=True)
        line = self.process.stdout.readline()  # waits for the event, or the end
        if "listening on" not in line:
            self.stop()
            raise AssertionError("gateway %s did not start: %r %s"
                                 % (name, line, self.log_text()))

    def log_text(self):
        with open(os.path.join(self.dir, "gateway.log")) as f:
            return f.read()[-3000:]

    def kill(self):
        self.process.kill()
        self.process.wait(timeout=60)
        wait_for(lambda: not listening_pids(self.port),
                 "the killed gateway's port was never closed", 60, 0.01)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class ReplicatedSiteTest(unittest.TestCase):
    def setUp(self):
        self.pair = ReplicatedPair()
        self.addCleanup(self.pair.close)
        self.pair.psql("primary",
                       "CREATE TABLE numbered (client integer, n integer)")
        # The clients' world; its own gateway.conf is not used: the
        # gateways run as services, and the start file starts nothing.
        self.site = Site(database="backend = sqlite\npath = unused.db\n")
        self.addCleanup(self.site.close)
        shutil.copy(SHARED_START, os.path.join(self.site.site,
                                               "runserver.bat"))
        self.gateways = {}
        lines = ["iiopServerCount=2"]
        for number, name in enumerate(("Prod1", "Prod2"), 1):
            gateway = Gateway(self.site.dir, name, self.pair.multi_host())
            self.addCleanup(gateway.stop)
            self.gateways[name] = gateway
            lines += ["IIOP_SERVER_%d_HOST=127.0.0.1" % number,
                      "IIOP_SERVER_%d_NAME=%s" % (number, name),
                      "IIOP_SERVER_%d_MARKER=%s" % (number, OBJECT_KEY),
                      "IIOP_SERVER_%d_PORT=%d" % (number, gateway.port)]
        with open(os.path.join(self.site.site, "odbc.cfg"), "w") as f:
            f.write("\n".join(lines) + "\n")
        self.stop_file = os.path.join(self.site.dir, "stop")
        self.clients = []

    def start_clients(self, modes):
        for number, mode in enumerate(modes):
            out = os.path.join(self.site.dir, "client%d.out" % number)
            err = open(os.path.join(self.site.dir, "client%d.err" % number),
                       "w")
            args = {"client": number, "out": out, "stop": self.stop_file,
                    "servers": SERVERS, "mode": mode}
            process = subprocess.Popen(
                [PYTHON, SCENARIOS, "writer", json.dumps(args)],
                stdout=err, stderr=err, env=self.site.env(),
                cwd=self.site.dir, start_new_session=True)
            self.clients.append({"process": process, "out": out,
                                 "err": err, "mode": mode})
        self.addCleanup(self.end_clients)

    def end_clients(self):
        with open(self.stop_file, "w"):
            pass
        for client in self.clients:
            try:
                client["process"].wait(timeout=120)
            except subprocess.TimeoutExpired:
                client["process"].kill()
                client["process"].wait()
            client["err"].close()

    def events(self, number):
        return read_events(self.clients[number]["out"])

    def stderr_of(self, number):
        with open(os.path.join(self.site.dir, "client%d.err" % number)) as f:
            return f.read()

    def wait_every_client(self, condition, reason, timeout):
        """Waits until condition(events) holds for every client."""
        def all_hold():
            return all(condition(self.events(k))
                       for k in range(len(self.clients)))
        try:
            wait_for(all_hold, reason, timeout, 0.02)
        except WaitTimedOut:
            lagging = [k for k in range(len(self.clients))
                       if not condition(self.events(k))]
            raise AssertionError(
                "%s; clients %s; the last events of the first: %s\n"
                "gateways: %s\nstandby: %s" % (
                    reason, lagging, self.events(lagging[0])[-5:],
                    {n: g.log_text()[-1500:]
                     for n, g in self.gateways.items()},
                    self.pair.log("standby")[-1500:]))

    @staticmethod
    def acked_since(events, moment):
        """How many rows were acknowledged at or after moment (a monotonic
        time)."""
        return sum("acked" in e and e["at"] >= moment for e in events)

    def test_primary_killed_mid_writing_loses_no_acknowledged_row(self):
        self.start_clients(["session", "connect"] * (CLIENTS // 2))
        self.wait_every_client(
            lambda ev: sum("acked" in e for e in ev) >= 20,
            "a client did not write its first rows", 120)
        reached = {e["gateway"] for k in range(CLIENTS)
                   for e in self.events(k) if "gateway" in e}
        self.assertEqual(reached, {"Prod1", "Prod2"},
                         "the connects were not spread over both gateways")

        killed_at = time.monotonic()
        self.pair.kill_primary()
        self.wait_every_client(
            lambda ev: any("error" in e and e["at"] >= killed_at for e in ev),
            "a client's writing did not fail once the primary was gone", 60)
        self.pair.promote()
        promoted_at = time.monotonic()
        # Each client writes again: on its old session, whose next statement
        # reaches the new primary, or through its next connect.
        self.wait_every_client(
            lambda ev: self.acked_since(ev, promoted_at) > 0,
            "a client did not write again within 10 s of the promotion", 10)
        self.wait_every_client(
            lambda ev: self.acked_since(ev, promoted_at) >= 10,
            "a client did not go on writing after the promotion", 60)
        self.end_clients()

        acked, failed = set(), []
        for k in range(CLIENTS):
            for e in self.events(k):
                if "acked" in e:
                    acked.add((k, e["acked"]))
                if "error" in e:
                    failed.append((k, e))
        sys.stderr.write(
            "%d rows acknowledged, %d statements failed, their states: %s\n"
            % (len(acked), len(failed),
               sorted({e["error"][0] for _, e in failed})))
        for k, e in failed:
            with self.subTest(client=k, row=e["n"]):
                state, message = e["error"]
                self.assertRegex(state, r"^[0-9A-Z]{5}$", message)
                if e["at"] >= killed_at:
                    self.assertIn(state, LOSS_STATES, message)
        rows = self.pair.psql("standby", "SELECT client, n FROM numbered")
        stored = [tuple(map(int, line.split("|")))
                  for line in rows.splitlines()]
        self.assertEqual(sorted(acked - set(stored)), [],
                         "acknowledged rows missing on the new primary")
        twice = self.pair.psql("standby", "SELECT client, n FROM numbered "
                               "GROUP BY client, n HAVING count(*) > 1")
        self.assertEqual(twice, "", "rows stored twice")

    def test_a_killed_gateway_sends_its_clients_to_the_other(self):
        self.start_clients(["connect"] * CLIENTS)
        self.wait_every_client(
            lambda ev: sum("acked" in e for e in ev) >= 10,
            "a client did not write its first rows", 120)
        on_prod1 = [k for k in range(CLIENTS)
                    if [e["gateway"] for e in self.events(k)
                        if "gateway" in e][-1] == "Prod1"]
        self.assertTrue(on_prod1, "no client reached Prod1")
        killed_at = time.monotonic()
        self.gateways["Prod1"].kill()
        # Each of its clients learns it from the statement it was in (the
        # connection is reset at once); from then on, its next connect skips
        # the dead gateway's port within a second and reaches the other.
        wait_for(lambda: all(
            any("error" in e and e["at"] >= killed_at for e in self.events(k))
            for k in on_prod1),
            "a client of the killed gateway did not see its statement fail",
            30, 0.01)
        try:
            wait_for(lambda: all(
                any(e.get("gateway") == "Prod2" and e["connected"] >= killed_at
                    for e in self.events(k)) for k in on_prod1),
                "a client of the killed gateway did not reach Prod2", 2, 0.01)
        except WaitTimedOut as e:
            raise AssertionError("%s: %s" % (e, {
                k: self.events(k)[-4:] for k in on_prod1}))
        self.wait_every_client(
            lambda ev: self.acked_since(ev, killed_at) >= 5,
            "a client did not go on writing after the gateway was killed", 60)
        self.end_clients()
        for k in on_prod1:
            with self.subTest(client=k):
                errors = [e["error"] for e in self.events(k)
                          if "error" in e and e["at"] >= killed_at]
                self.assertTrue(errors)
                self.assertEqual(errors[0][0], "08S01", errors[0][1])
                self.assertIn("LoginDialog: CORBA Exception!",
                              self.stderr_of(k))

    def test_a_session_whose_server_connection_ends_goes_on(self):
        done = self.site.run([PYTHON, SCENARIOS, "ended_server_connections",
                              json.dumps({"servers": SERVERS,
                                          "primary": self.pair.conninfo(
                                              "primary")})])
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        out = json.loads(done.stdout.strip().splitlines()[-1])
        # Autocommit: the next statement runs on a new server connection.
        self.assertEqual(out["autocommit_next"], ["ok", 7])
        self.assertTrue(out["autocommit_new_backend"])
        # A transaction: its work is gone and the application is told so,
        # until it rolls back; then the session goes on.
        state, message = out["in_transaction_next"]
        self.assertEqual(state, "08007", message)
        self.assertIn("transaction's work is lost", message)
        self.assertEqual(out["in_transaction_again"][0], "08007")
        self.assertEqual(out["rollback"][0], "ok", out["rollback"])
        self.assertEqual(out["after_rollback"], ["ok", 9])
        self.assertEqual(out["rows_of_the_lost_transaction"], 0)


if __name__ == "__main__":
    unittest.main()
