"""End to end: several connections open at once in one client process,
each through its own instance of LoginDialog.so, with pyodbc and with Perl's
DBI (DBD::ODBC), against real gateways over IIOP on 127.0.0.1.
"""
import json
import os
import unittest

from dozod_site import Site

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = os.environ.get("DOZOD_PYTHON", "/usr/bin/python3")
PERL = os.environ.get("DOZOD_PERL", "/usr/bin/perl")
SITES = 8  # and one more, for a refused login
# The sanitized build's runs: AddressSanitizer's runtime cannot be loaded into
# a second link-map namespace, so the driver holds one connection at a time.
UNDER_ASAN = "ASAN_OPTIONS" in os.environ
SEVERAL = unittest.skipIf(UNDER_ASAN, "one connection at a time under "
                          "AddressSanitizer")


def described(site):
    return {"config_home": site.config_home, "config_dirs": site.config_dirs,
            "port": site.port}


class ConnectionsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sites = [Site() for _ in range(SITES + 1)]

    @classmethod
    def tearDownClass(cls):
        for site in cls.sites:
            site.close()

    def scenario(self, name, **args):
        args.setdefault("sites", [described(s) for s in self.sites])
        done = self.sites[0].run(
            [PYTHON, os.path.join(HERE, "connections_scenarios.py"), name,
             json.dumps(args)])
        self.assertEqual(done.returncode, 0,
                         "scenario %s: %s" % (name, done.stderr[-3000:]))
        return json.loads(done.stdout.strip().splitlines()[-1])

    @unittest.skipUnless(UNDER_ASAN, "only under AddressSanitizer")
    def test_under_address_sanitizer_a_second_connection_gets_08004_saying_why(self):
        out = self.scenario("up_to_the_limit")
        self.assertEqual(out["open"], 1)
        self.assertEqual(out["refused"][0], "08004", out["refused"])
        self.assertIn("AddressSanitizer", out["refused"][1])
        self.assertEqual(out["max"], 1)
        self.assertEqual(out["again"], 5)

    @SEVERAL
    def test_eight_connections_go_on_when_the_gateway_of_one_is_killed(self):
        victim = 3
        out = self.scenario("eight_sites_one_killed", victim=victim)
        self.assertEqual(out["open"], SITES)
        self.assertGreaterEqual(out["max"], SITES)
        self.assertEqual(len(out["after"]), SITES)
        self.assertEqual(out["killed"], 1)
        self.assertEqual(out["refused"][0], "28000")  # a wrong password
        for number, outcome in enumerate(out["after"]):
            with self.subTest(connection=number):
                if number == victim:
                    self.assertEqual(outcome[0], "08S01", outcome)
                else:
                    self.assertEqual(outcome, ["ok", 2 * number + 100])

    @SEVERAL
    def test_connections_past_the_limit_get_08004_and_the_others_go_on(self):
        out = self.scenario("up_to_the_limit")
        self.assertGreaterEqual(out["open"], SITES)
        self.assertEqual(out["refused"][0], "08004", out["refused"])
        self.assertIn("connections", out["refused"][1])
        self.assertEqual(out["max"], out["open"])
        self.assertEqual(out["working"], out["open"])
        self.assertEqual(out["again"], 5)

    @SEVERAL
    def test_two_connections_have_sessions_and_transactions_of_their_own(self):
        out = self.scenario("two_sessions")
        self.assertEqual(out, {"b_before_commit": 0, "b_after_commit": 1,
                               "b_after_commit_by_a": 3})

    @SEVERAL
    def test_a_connection_waiting_for_its_gateway_holds_up_no_other(self):
        out = self.scenario("one_connection_waits_and_the_other_goes_on",
                            sites=[described(s) for s in self.sites[4:6]])
        self.assertEqual(out, {"stopped": 1, "going": [1, 2, 3, 4, 5],
                               "waiting_before": None, "waiting_after": 11})

    @SEVERAL
    def test_connections_made_again_and_again_reuse_the_loaded_copies(self):
        # More rounds than glibc has namespaces: a round that loaded copies
        # of its own would run out of them.
        rounds = 17
        out = self.scenario("connected_again_and_again", rounds=rounds)
        self.assertEqual(out["rounds"], [[0, 0]] * rounds)

    @SEVERAL
    def test_perl_dbi_holds_two_handles_at_once(self):
        done = self.sites[0].run([PERL, os.path.join(HERE, "two_handles.pl")])
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        self.assertEqual(done.stdout.strip().splitlines()[-1],
                         "first=1 second=2 shared=1 first_again=3")
