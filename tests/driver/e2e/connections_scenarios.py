"""Several connections of one process through the DoZod driver, one
session per run of this script.

Run as `python3 connections_scenarios.py NAME ARGUMENTS_JSON` inside a
Site's environment (dozod_site.py); prints one JSON object with what the
session saw, which connections_test.py checks. Errors are [sqlstate,
message].

Each connection reaches the gateway of the site whose settings the process
environment names at its connect (XDG_CONFIG_HOME for the saved login,
XDG_CONFIG_DIRS for the site folder): the driver hands every instance of the
module the environment as it is at that connect.
"""
import json
import os
import signal
import sys

import pyodbc

from dozod_site import (PASSWORD, USER, listening_pids, stop_processes,
                        wait_for)

CONNECT = "DSN=DoZod;UID=%s;PWD={%s}" % (USER, PASSWORD.replace("}", "}}"))
SQL_MAX_DRIVER_CONNECTIONS = 0


def error_of(e):
    return [e.args[0], e.args[1]] if len(e.args) > 1 else ["", str(e)]


def use_site(site):
    os.environ["XDG_CONFIG_HOME"] = site["config_home"]
    os.environ["XDG_CONFIG_DIRS"] = site["config_dirs"]


def attempt(run):
    try:
        return ["ok", run()]
    except pyodbc.Error as e:
        return error_of(e)


def eight_sites_one_killed(args):
    """One connection to each site's gateway, all open at once; the gateway
    of args["victim"] is killed; then every connection runs its queries."""
    sites, victim = args["sites"], args["victim"]
    refusing = sites.pop()  # the site of the refused login
    connections = []
    for number, site in enumerate(sites):
        use_site(site)
        c = pyodbc.connect(CONNECT, autocommit=True)
        c.cursor().execute("create table mine(n integer)")
        c.cursor().execute("insert into mine values (%d)" % number)
        connections.append(c)
    out = {"open": len(connections),
           "max": connections[0].getinfo(SQL_MAX_DRIVER_CONNECTIONS)}
    killed = listening_pids(sites[victim]["port"])
    for pid in killed:
        os.kill(pid, signal.SIGKILL)
    for pid in killed:
        try:
            os.waitpid(pid, 0)
        except ChildProcessError:
            pass  # not this process's child: gone when its port is free
    wait_for(lambda: not listening_pids(sites[victim]["port"]),
             "the killed gateway's port was never closed", 60, 0.01)
    out["killed"] = len(killed)
    # A refused login on the way changes nothing for the others. (It is made
    # to a gateway of its own: a refused login ends the gateway it reached.)
    use_site(refusing)
    out["refused"] = attempt(
        lambda: pyodbc.connect("DSN=DoZod;UID=%s;PWD=wrong" % USER).close())
    out["after"] = []
    for number, c in enumerate(connections):
        def query(c=c, number=number):
            cur = c.cursor()
            cur.execute("insert into mine values (%d)" % (number + 100))
            return cur.execute("select sum(n) from mine").fetchone()[0]
        out["after"].append(attempt(query))
    for c in connections:
        try:
            c.close()
        except pyodbc.Error:
            pass
    return out


def up_to_the_limit(args):
    """Connections to one site until the driver says no more; the limit the
    driver reports, and the connections still working after it."""
    use_site(args["sites"][0])
    connections, refused = [], None
    while len(connections) < 20:
        try:
            connections.append(pyodbc.connect(CONNECT, autocommit=True))
        except pyodbc.Error as e:
            refused = error_of(e)
            break
    out = {"open": len(connections), "refused": refused,
           "max": connections[0].getinfo(SQL_MAX_DRIVER_CONNECTIONS),
           "working": sum(c.cursor().execute("select 1").fetchone()[0]
                          for c in connections)}
    connections.pop().close()
    again = pyodbc.connect(CONNECT, autocommit=True)
    out["again"] = again.cursor().execute("select 5").fetchone()[0]
    again.close()
    for c in connections:
        c.close()
    return out


def two_sessions(args):
    """Two connections to one site: each its own session and transaction."""
    use_site(args["sites"][0])
    a = pyodbc.connect(CONNECT)  # manual commit
    b = pyodbc.connect(CONNECT, autocommit=True)
    out = {}
    b.cursor().execute("create table shared(n integer)")
    a.cursor().execute("insert into shared values (1)")
    out["b_before_commit"] = b.cursor().execute(
        "select count(*) from shared").fetchone()[0]
    a.commit()
    out["b_after_commit"] = b.cursor().execute(
        "select count(*) from shared").fetchone()[0]
    out["b_after_commit_by_a"] = b.cursor().execute("select 3").fetchone()[0]
    b.close()
    a.close()
    return out


def waiting_bytes(port):
    """Bytes sent to 127.0.0.1:port that its server has not read yet."""
    total = 0
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1] == "0100007F:%04X" % port and fields[3] == "01":
                total += int(fields[4].split(":")[1], 16)
    return total


def one_connection_waits_and_the_other_goes_on(args):
    """The gateway of the first connection is stopped (SIGSTOP) while that
    connection's query is on its way; the second connection's queries run
    all the same, and the first query ends once its gateway goes on."""
    import threading
    stopped_site, other_site = args["sites"][0], args["sites"][1]
    use_site(stopped_site)
    waiting = pyodbc.connect(CONNECT, autocommit=True)
    use_site(other_site)
    going = pyodbc.connect(CONNECT, autocommit=True)
    gateway = listening_pids(stopped_site["port"])
    out = {"stopped": len(gateway)}
    result = {}

    def wait_for_the_stopped_gateway():
        result["waiting"] = attempt(
            lambda: waiting.cursor().execute("select 11").fetchone()[0])

    # A daemon: a query that never comes back does not keep this process
    # from ending with what went wrong.
    thread = threading.Thread(target=wait_for_the_stopped_gateway,
                              daemon=True)
    try:
        # Only once every thread of the gateway has stopped is the query
        # started: a thread that had not yet would read the request and
        # then stop, holding it where the wait below never sees it.
        stop_processes(gateway)
        thread.start()
        # The query is inside the driver once its request lies unread at
        # the stopped gateway.
        wait_for(lambda: waiting_bytes(stopped_site["port"]) > 0,
                 "the query's request never reached the stopped gateway", 60,
                 0.01)
        out["going"] = [going.cursor().execute("select %d" % n).fetchone()[0]
                        for n in range(1, 6)]
        out["waiting_before"] = result.get("waiting")
    finally:
        for pid in gateway:
            os.kill(pid, signal.SIGCONT)
    thread.join(120)
    if thread.is_alive():
        raise AssertionError("the query to the gateway that went on again "
                             "did not end within 120 s")
    kind, value = result["waiting"]
    out["waiting_after"] = value if kind == "ok" else [kind, value]
    going.close()
    waiting.close()
    return out


def connected_again_and_again(args):
    """Two connections at once, made and closed again with a new environment
    each time, through the driver manager's C interface: the driver manager
    unloads the driver after the last disconnect and loads it again."""
    import ctypes
    use_site(args["sites"][0])
    odbc = ctypes.CDLL("libodbc.so.2")
    text = CONNECT.encode()
    rounds = []
    for _ in range(args["rounds"]):
        env = ctypes.c_void_p()
        odbc.SQLAllocHandle(1, None, ctypes.byref(env))  # SQL_HANDLE_ENV
        odbc.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)  # ODBC 3
        outcome = []
        dbcs = []
        for _ in range(2):
            dbc = ctypes.c_void_p()
            odbc.SQLAllocHandle(2, env, ctypes.byref(dbc))
            outcome.append(odbc.SQLDriverConnect(dbc, None, text, len(text),
                                                 None, 0, None, 0))
            dbcs.append(dbc)
        for dbc in dbcs:
            odbc.SQLDisconnect(dbc)
            odbc.SQLFreeHandle(2, dbc)
        odbc.SQLFreeHandle(1, env)
        rounds.append(outcome)
    return {"rounds": rounds}


SCENARIOS = {f.__name__: f for f in (
    eight_sites_one_killed, up_to_the_limit, two_sessions,
    one_connection_waits_and_the_other_goes_on, connected_again_and_again)}

if __name__ == "__main__":
    print(json.dumps(SCENARIOS[sys.argv[1]](json.loads(sys.argv[2]))))
