"""One writing client of failover_test.py, through pyodbc and the DoZod
driver, in autocommit.

Run as `python3 failover_scenarios.py NAME ARGUMENTS_JSON` inside a Site's
environment (dozod_site.py). The writer inserts the rows (client, 1), (client, 2),
... one statement each, until the file args["stop"] exists, and tells what
happens as one JSON object a line in the file args["out"], written at once:
  {"connected": T, "gateway": NAME}  a connect succeeded (T: monotonic
                                     clock, NAME: the gateway's database
                                     application_name)
  {"acked": N, "at": T}              the insert of row N was acknowledged
  {"error": [STATE, MESSAGE], "n": N, "at": T}
                                     the insert of row N failed
  {"connect_failed": [STATE, MESSAGE], "at": T}
A row whose insert failed is never sent again. With args["mode"] "session"
the client keeps its connection after an error and goes on with the next
row; with "connect" it closes the connection and connects again (with
SERVERS=args["servers"]) until a connect succeeds.

The other scenario, ended_server_connections, ends the database server's
connection of a session (pg_terminate_backend, from psql) and
tells what the session's next statements meet, as one JSON object on
standard output.
"""
import json
import os
import subprocess
import sys
import time

import pyodbc

from dozod_site import PASSWORD, USER, tool_environment


def error_of(e):
    return [e.args[0], e.args[1]] if len(e.args) > 1 else ["", str(e)]


def connection_text(servers):
    return "DSN=DoZod;UID=%s;PWD={%s};SERVERS=%s" % (
        USER, PASSWORD.replace("}", "}}"), servers)


def one(c, sql):
    return c.cursor().execute(sql).fetchone()[0]


def attempt(run):
    try:
        return ["ok", run()]
    except pyodbc.Error as e:
        return error_of(e)


def ended_server_connections(args):
    """Two sessions whose server connection another session ends: one in
    autocommit, one inside a transaction that has inserted a row."""
    text = connection_text(args["servers"])

    def terminate(pid):  # from a session of psql's, args["primary"]
        # With a timeout the server answers once the backend has ended, so
        # the session's next statement meets a connection already gone.
        subprocess.run(["psql", "-X", "-q", "-d", args["primary"], "-c",
                        "select pg_terminate_backend(%d, 30000)" % pid],
                       check=True, stdout=subprocess.DEVNULL,
                       env=tool_environment(), timeout=60)

    out = {}
    auto = pyodbc.connect(text, autocommit=True)
    before = one(auto, "select pg_backend_pid()")
    terminate(before)
    out["autocommit_next"] = attempt(lambda: one(auto, "select 7"))
    out["autocommit_new_backend"] = one(auto, "select pg_backend_pid()") != before
    auto.close()
    manual = pyodbc.connect(text, autocommit=False)
    manual.cursor().execute("insert into numbered (client, n) values (-1, 1)")
    terminate(one(manual, "select pg_backend_pid()"))
    out["in_transaction_next"] = attempt(
        lambda: manual.cursor().execute(
            "insert into numbered (client, n) values (-1, 2)").rowcount)
    out["in_transaction_again"] = attempt(lambda: one(manual, "select 8"))
    out["rollback"] = attempt(lambda: manual.rollback())
    out["after_rollback"] = attempt(lambda: one(manual, "select 9"))
    manual.commit()
    out["rows_of_the_lost_transaction"] = one(
        manual, "select count(*) from numbered where client = -1")
    manual.commit()
    manual.close()
    print(json.dumps(out))


def writer(args):
    out = open(args["out"], "a", buffering=1)

    def say(**what):
        out.write(json.dumps(what) + "\n")

    text = connection_text(args["servers"])
    client, n, c = args["client"], 0, None
    while not os.path.exists(args["stop"]):
        if c is None:
            try:
                c = pyodbc.connect(text, autocommit=True)
                gateway = c.cursor().execute(
                    "select current_setting('application_name')").fetchone()[0]
                say(connected=time.monotonic(), gateway=gateway)
            except pyodbc.Error as e:
                say(connect_failed=error_of(e), at=time.monotonic())
                c = None
                time.sleep(0.05)  # a pace between attempts, no wait for an event
                continue
        n += 1
        try:
            c.cursor().execute("insert into numbered (client, n) values "
                               "(%d, %d)" % (client, n))
            say(acked=n, at=time.monotonic())
        except pyodbc.Error as e:
            say(error=error_of(e), n=n, at=time.monotonic())
            if args["mode"] == "connect":
                try:
                    c.close()
                except pyodbc.Error:
                    pass
                c = None
            else:
                time.sleep(0.05)
    if c is not None:
        try:
            c.close()
        except pyodbc.Error:
            pass


if __name__ == "__main__":
    {"writer": writer, "ended_server_connections": ended_server_connections}[
        sys.argv[1]](json.loads(sys.argv[2]))
