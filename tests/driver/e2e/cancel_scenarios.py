"""The client side of cancel_test.py: one pyodbc connection whose endless
statement another thread cancels (cursor.cancel(), the driver's SQLCancel).
Prints one line of JSON at the end.

  cancel_scenarios.py BACKEND PORT
"""
import json
import os
import subprocess
import sys
import threading
import time

import pyodbc

from dozod_site import (PASSWORD, USER, WaitTimedOut, listening_pids,
                        tool_environment, wait_for)

CONNECT = "DSN=DoZod;UID=%s;PWD={%s}" % (USER, PASSWORD.replace("}", "}}"))
# Counts for ever on both engines.
RUNAWAY = ("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) "
           "SELECT count(*) FROM c")
TICKS = os.sysconf("SC_CLK_TCK")


def processor_seconds(pid):
    """The processor time process pid has used, user and system."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def runaways_active():
    """How many runaway statements the PostgreSQL server runs now."""
    with open(os.environ["DOZOD_PG_CLUSTER_FILE"]) as f:
        options = f.read().strip()
    done = subprocess.run(
        ["psql", "-X", "-A", "-t", "-d", options + " dbname=postgres", "-c",
         "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' "
         "AND query LIKE 'WITH RECURSIVE c(x)%'"],
        capture_output=True, text=True, env=tool_environment(), timeout=60)
    return int(done.stdout.strip() or -1)


def main():
    backend, port = sys.argv[1], int(sys.argv[2])
    out = {}
    connection = pyodbc.connect(CONNECT, autocommit=True)
    cursor = connection.cursor()
    cursor.execute("SELECT 1").fetchall()  # the gateway is up
    gateway = listening_pids(port)[0]
    ended = threading.Event()
    outcome = {}

    def run():
        try:
            cursor.execute(RUNAWAY)
            outcome["rows"] = cursor.fetchall()
        except pyodbc.Error as e:
            outcome["state"] = e.args[0]
            outcome["message"] = str(e.args[1]) if len(e.args) > 1 else ""
        ended.set()

    started = processor_seconds(gateway)
    runner = threading.Thread(target=run)
    runner.start()
    # Until the statement runs: on SQLite it computes in the gateway, on
    # PostgreSQL the server lists it as active.
    if backend == "postgresql":
        wait_for(lambda: runaways_active() == 1, "the runaway never ran", 60)
    else:
        wait_for(lambda: processor_seconds(gateway) > started + 0.2,
                 "the gateway never computed the runaway", 60)
    cursor.cancel()
    try:
        wait_for(ended.is_set, "the cancelled statement went on", 20)
        out["ended"] = True
    except WaitTimedOut:
        out["ended"] = False
        # Ends the test either way: the gateway goes, and the call with it.
        os.kill(gateway, 9)
        runner.join()
        print(json.dumps(out))
        return
    runner.join()
    out.update(outcome)
    if backend == "postgresql":
        out["active_after"] = runaways_active()
    else:
        # The gateway computes no more: its processor time grows by less
        # than a tenth of the time between two looks.
        last = [processor_seconds(gateway), time.monotonic()]

        def still():
            now = processor_seconds(gateway), time.monotonic()
            grew = now[0] - last[0]
            span = now[1] - last[1]
            last[:] = now
            return span > 0.5 and grew < span / 10

        try:
            out["computing_stopped"] = bool(
                wait_for(still, "the gateway computes on", 20, 0.6))
        except WaitTimedOut:
            out["computing_stopped"] = False
    out["after"] = cursor.execute("SELECT 1").fetchall()[0][0]
    # A cancel with nothing running does nothing.
    cursor.cancel()
    out["again"] = cursor.execute("SELECT 2").fetchall()[0][0]
    connection.close()
    print(json.dumps(out))


if __name__ == "__main__":
    main()
