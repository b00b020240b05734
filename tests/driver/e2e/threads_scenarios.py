"""Connections of one process used, closed and left to the exit on threads
other than the one that opened them, through pyodbc and the DoZod driver.

Run as `python3 threads_scenarios.py NAME ARGUMENTS_JSON` inside a Site's
environment (dozod_site.py); prints one JSON object with what the process
saw, which threads_test.py checks, and the process's exit status is the
other half of what is checked: each scenario ends by returning from the
script, so that the interpreter's finalisation and the C library's exit run
with whatever the scenario left open. Errors are [sqlstate, message].
"""
import json
import sys
import threading
import time

import pyodbc

from dozod_site import PASSWORD, USER
from pyodbc_scenarios import WIDE_TEXTS

CONNECT = "DSN=DoZod;UID=%s;PWD={%s}" % (USER, PASSWORD.replace("}", "}}"))
SQL_MAX_DRIVER_CONNECTIONS = 0

# Connections left open when a scenario returns: closed only by the
# interpreter's finalisation, or by nobody before the exit.
LEFT_OPEN = []


def error_of(e):
    return [e.args[0], e.args[1]] if len(e.args) > 1 else ["", str(e)]


def connect():
    return pyodbc.connect(CONNECT, autocommit=True)


def one(c, sql):
    return c.cursor().execute(sql).fetchone()[0]


def on_new_thread(run):
    """Runs run() on a thread of its own and waits for that thread to end;
    gives what run gave, or raises what it raised."""
    outcome = {}

    def body():
        try:
            outcome["value"] = run()
        except BaseException as e:  # handed to the caller's thread
            outcome["error"] = e

    thread = threading.Thread(target=body)
    thread.start()
    thread.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome.get("value")


# --- Small cases: each opens, uses and closes (or leaves) connections on
# threads of its own choosing; the process must then end with status 0.

def second_closed_on_a_new_thread(args):
    """Two connections; the second is used and closed on a new thread, then
    the first is used and closed on the thread that opened both."""
    first, second = connect(), connect()
    out = {"second": on_new_thread(lambda: one(second, "select 2"))}
    on_new_thread(second.close)
    out["first"] = one(first, "select 1")
    first.close()
    return out


def two_threads_each_with_a_connection_at_exit(args):
    """Two threads each open a connection, use it and end; the connections
    are left to the interpreter's finalisation on the main thread."""
    def open_and_use(number):
        c = connect()
        LEFT_OPEN.append(c)
        return one(c, "select %d" % number)
    threads = [threading.Thread(target=open_and_use, args=(n,))
               for n in (1, 2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return {"open": len(LEFT_OPEN),
            "answers": sorted(one(c, "select 7") for c in LEFT_OPEN)}


def opened_on_an_ended_thread_used_and_closed_on_another(args):
    """Two connections opened on a thread that has ended since, used on a
    second thread and closed on a third."""
    a, b = on_new_thread(lambda: (connect(), connect()))
    out = {"used": on_new_thread(lambda: [one(a, "select 3"),
                                          one(b, "select 4")])}
    on_new_thread(lambda: (b.close(), a.close()))
    return out


def two_connections_left_open_at_exit(args):
    """Two connections opened and used on the main thread, never closed:
    the C library's exit finds them open."""
    a, b = connect(), connect()
    LEFT_OPEN.extend([a, b])
    return {"answers": [one(a, "select 5"), one(b, "select 6")]}


# --- Load: threads that each open a connection of their own, read wide
# texts and close it, again and again for a while.

def keep_the_gateway(args):
    """Writes the texts (WIDE_TEXTS) into a new table, says "ready" and
    keeps its connection, hence the site's gateway, until its standard input
    ends: the gateway ends at the disconnect of its last client, and the
    load's threads, disconnecting and connecting again, would otherwise
    catch it at its end."""
    c = connect()
    cur = c.cursor()
    cur.execute("create table wide(k varchar(40), t text)")
    for name, text in WIDE_TEXTS:
        cur.execute("insert into wide values (?, ?)", name, text)
    print("ready", flush=True)
    sys.stdin.read()
    c.close()
    return {"kept": True}


def threads_read_wide_texts(args):
    """args["threads"] threads, each with a connection of its own at a
    time: connect, read every text of the table (as SQL_C_WCHAR, decoded as
    UTF-16LE, pyodbc's decoding of SQL_C_WCHAR), close; again until
    args["seconds"] have passed. Args["move"]: each connection is used and
    closed on a thread other than the one that opened it. Gives the rounds
    each thread made, every text that came back other than it was written,
    and every error."""
    deadline = time.monotonic() + args["seconds"]
    rounds = [0] * args["threads"]
    wrong, errors = [], []
    limit = []

    def read_all(c):
        c.setdecoding(pyodbc.SQL_CHAR, encoding="utf-16le",
                      ctype=pyodbc.SQL_WCHAR)
        cur = c.cursor()
        for name, text in WIDE_TEXTS:
            back = cur.execute("select t from wide where k = ?",
                               name).fetchone()[0]
            if back != text:
                wrong.append([name, len(text), len(back or ""),
                              (back or "")[:40]])
        if not limit:
            limit.append(c.getinfo(SQL_MAX_DRIVER_CONNECTIONS))

    def use_and_close(c):
        read_all(c)
        c.close()

    def load(number):
        while time.monotonic() < deadline:
            try:
                c = connect()
                if args["move"]:
                    on_new_thread(lambda: use_and_close(c))
                else:
                    use_and_close(c)
            except pyodbc.Error as e:
                errors.append([number] + error_of(e))
                return
            except Exception as e:  # anything else ends the thread alike
                errors.append([number, type(e).__name__, str(e)])
                return
            rounds[number] += 1

    threads = [threading.Thread(target=load, args=(n,))
               for n in range(args["threads"])]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return {"rounds": rounds, "wrong": wrong[:20], "errors": errors,
            "max": limit[0] if limit else None}


SCENARIOS = {f.__name__: f for f in (
    second_closed_on_a_new_thread,
    two_threads_each_with_a_connection_at_exit,
    opened_on_an_ended_thread_used_and_closed_on_another,
    two_connections_left_open_at_exit, keep_the_gateway,
    threads_read_wide_texts)}

if __name__ == "__main__":
    print(json.dumps(SCENARIOS[sys.argv[1]](json.loads(sys.argv[2]))),
          flush=True)
