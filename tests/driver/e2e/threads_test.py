"""End to end: connections of one pyodbc process opened, used, closed and
left open on threads other than the one that opened them, and the process's
exit after it, through the DoZod driver, its copies of LoginDialog.so and
the reference gateway on SQLite, over IIOP on 127.0.0.1.

Each check is a client process of its own, and its exit status is part of
what is checked: a copy of the module that ran on a thread of the
application's would crash it at a call, at the thread's end or at the exit.
"""
import json
import os
import subprocess
import unittest

from dozod_site import Site
from pyodbc_scenarios import WIDE_TEXTS

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = os.environ.get("DOZOD_PYTHON", "/usr/bin/python3")
SCENARIOS = os.path.join(HERE, "threads_scenarios.py")
# The sanitized build's runs: AddressSanitizer's runtime cannot be loaded into
# a second link-map namespace, so the driver holds one connection at a time.
UNDER_ASAN = "ASAN_OPTIONS" in os.environ
SEVERAL = unittest.skipIf(UNDER_ASAN, "one connection at a time under "
                          "AddressSanitizer")
THREADS = 16
# How long the threads go on connecting, reading and closing: a length of
# load, not a bound on anything.
LOAD_SECONDS = 60
# Room in glibc's static TLS for all 16 namespaces (driver/README.md).
ALL_NAMESPACES = {"GLIBC_TUNABLES": "glibc.rtld.optional_static_tls=4096"}


def brief(done):
    text = "exit %d\n%s\n%s" % (done.returncode, done.stdout, done.stderr)
    return text if len(text) < 4000 else text[:1000] + "..." + text[-3000:]


class ThreadsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = Site()

    @classmethod
    def tearDownClass(cls):
        cls.site.close()

    def scenario(self, name, env=None, **args):
        """Runs a scenario in a process of its own; its output, once the
        process has exited with status 0."""
        done = self.site.run([PYTHON, SCENARIOS, name, json.dumps(args)],
                             env=env, timeout=LOAD_SECONDS + 240)
        self.assertEqual(done.returncode, 0,
                         "scenario %s: %s" % (name, brief(done)))
        return json.loads(done.stdout.strip().splitlines()[-1])

    def keeper(self):
        """A client process that has written the table of wide texts and
        holds its connection, and with it the site's gateway, until its
        standard input is closed; the caller closes it and waits."""
        keeper = subprocess.Popen(
            [PYTHON, SCENARIOS, "keep_the_gateway", "{}"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True, env=self.site.env(),
            cwd=self.site.dir, start_new_session=True)
        line = keeper.stdout.readline()  # waits for the event, or its end
        if line.strip() != "ready":
            keeper.kill()
            _, err = keeper.communicate()
            self.fail("the keeper of the gateway did not get ready: %r %s"
                      % (line, err[-3000:]))
        return keeper

    def release(self, keeper):
        _, err = keeper.communicate("", timeout=120)
        self.assertEqual(keeper.returncode, 0, err[-3000:])

    def load(self, env=None, **args):
        keeper = self.keeper()
        try:
            return self.scenario("threads_read_wide_texts", env=env,
                                 seconds=LOAD_SECONDS, **args)
        finally:
            self.release(keeper)

    def check_load(self, out, threads):
        self.assertEqual(out["errors"], [])
        self.assertEqual(out["wrong"], [])
        self.assertEqual(len(out["rounds"]), threads)
        for number, rounds in enumerate(out["rounds"]):
            with self.subTest(thread=number):
                self.assertGreater(rounds, 0)

    @SEVERAL
    def test_threads_of_their_own_connections_do_not_crash_the_process(self):
        # Each case crashed pyodbc's process (SIGSEGV) while a copy of the
        # module ran on the application's threads.
        cases = [
            ("second_closed_on_a_new_thread", {"second": 2, "first": 1}),
            ("two_threads_each_with_a_connection_at_exit",
             {"open": 2, "answers": [7, 7]}),
            ("opened_on_an_ended_thread_used_and_closed_on_another",
             {"used": [3, 4]}),
            ("two_connections_left_open_at_exit", {"answers": [5, 6]}),
        ]
        for name, expected in cases:
            with self.subTest(case=name):
                self.assertEqual(self.scenario(name), expected)

    @SEVERAL
    def test_sixteen_threads_connect_read_wide_texts_and_close_then_exit(self):
        # Texts beyond U+FFFF, surrogate pairs across the end of pyodbc's
        # first piece among them, read back exactly as written by every
        # thread in every round, with all 16 copies of the module in use at
        # once; then the process ends with status 0.
        self.assertIn("a pair across byte 4,094", dict(WIDE_TEXTS))
        self.assertIn("1,100 pairs", dict(WIDE_TEXTS))
        out = self.load(env=ALL_NAMESPACES, threads=THREADS, move=False)
        self.check_load(out, THREADS)
        self.assertEqual(out["max"], THREADS)

    @unittest.skipUnless(UNDER_ASAN, "only under AddressSanitizer")
    def test_under_address_sanitizer_one_connection_moves_between_threads(self):
        # The one connection the sanitized process can hold, opened on one
        # thread, read and closed on another, again and again; then the
        # process ends with status 0.
        out = self.load(threads=1, move=True)
        self.check_load(out, 1)
        self.assertEqual(out["max"], 1)


if __name__ == "__main__":
    unittest.main()
