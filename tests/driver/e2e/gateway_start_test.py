"""End to end: a connect whose gateway did not come up tells the person why,
in its own result: the driver's 08001 through isql, and dozod-sql's
connect failure. The reason is the site's: what the gateway recorded in
gateway.status when its start failed, the start file the module refused to
run, or the TLS handshake the running gateway saw refused.

The module still tries its 61 narrows (about 60 s) before it gives up on a
gateway that does not answer, and nothing shortens that for a real client
process; so every case runs at once, each on a site of its own, and the
whole table takes about one such wait.
"""
import concurrent.futures
import os
import re
import subprocess
import unittest

from dozod_site import OBJECT_KEY, PASSWORD, USER, Site

ISQL = os.environ.get("DOZOD_ISQL", "isql")


def brief(done):
    """A client's outcome, for a failure message."""
    return "exit %d\n%s\n%s" % (done.returncode, done.stdout, done.stderr)


def openssl(folder, *args):
    subprocess.run(["openssl"] + list(args), cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(folder, name):
    """A CA of its own in folder: name.pem and name.key."""
    openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes",
            "-days", "2", "-subj", "/CN=%s" % name, "-keyout", name + ".key",
            "-out", name + ".pem")


def issue(folder, ca, name):
    """A certificate for 127.0.0.1 signed by ca: name.pem and name.key
    (mode 0600)."""
    openssl(folder, "req", "-newkey", "rsa:2048", "-nodes",
            "-subj", "/CN=127.0.0.1", "-keyout", name + ".key",
            "-out", name + ".csr")
    with open(os.path.join(folder, name + ".ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    openssl(folder, "x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem",
            "-CAkey", ca + ".key", "-CAcreateserial", "-days", "2",
            "-extfile", name + ".ext", "-out", name + ".pem")
    os.chmod(os.path.join(folder, name + ".key"), 0o600)


def edit(path, old, new):
    with open(path) as f:
        text = f.read()
    assert old in text, (path, old)
    with open(path, "w") as f:
        f.write(text.replace(old, new, 1))


def typo_in_gateway_conf(site):
    edit(os.path.join(site.site, "gateway.conf"), "[gateway]\n",
         "[gateway]\nprot = %d\n" % site.port)
    return (r"the gateway's last start failed at [-0-9: ]+: gateway\.conf:2: "
            r"unknown key 'prot' in \[gateway\] \(%s/gateway\.status\)"
            % re.escape(site.site))


def unreadable_users_file(site):
    os.remove(os.path.join(site.site, "users"))
    return (r"the gateway's last start failed at [-0-9: ]+: the users file \./users "
            r"cannot be read: No such file or directory")


def refused_start_file(site):
    start_file = os.path.join(site.site, "runserver.bat")
    os.chmod(start_file, 0o775)
    return re.escape(
        "%s is not run: it is writable by others than its owner and root "
        "(mode 0775); chmod go-w %s" % (start_file, start_file))


def certificate_from_another_ca(site):
    """A TLS site whose gateway's certificate comes from a CA that the
    clients' CAFile does not hold."""
    tls = os.path.join(site.dir, "tls")
    os.makedirs(tls)
    make_ca(tls, "ours")
    make_ca(tls, "theirs")
    issue(tls, "theirs", "gateway")
    with open(os.path.join(site.site, "gateway.conf"), "a") as f:
        f.write("[tls]\ncertificate = %s\nprivate_key = %s\n"
                % (os.path.join(tls, "gateway.pem"),
                   os.path.join(tls, "gateway.key")))
    edit(os.path.join(site.site, "odbc.cfg"), "IIOP_SERVER_1_PORT",
         "IIOP_SERVER_1_TLS=yes\nIIOP_SERVER_1_PORT")
    with open(os.path.join(site.config_dirs, "Norbeck", "DoZod-ODBC.conf"),
              "a") as f:
        f.write("[TLS]\nCAFile=%s\n" % os.path.join(tls, "ours.pem"))
    with open(os.path.join(site.config_home, "Norbeck", "LoginDialog.conf"),
              "w") as f:
        f.write("[Login]\nLastIOR=corbaloc:ssliop:127.0.0.1:%d/%s\n"
                % (site.port, OBJECT_KEY))
    return (r"a TLS handshake with the gateway failed at [-0-9: ]+: the "
            r"client refused this gateway's certificate \(tlsv1 alert "
            r"unknown ca\)")


CAUSES = [
    ("a typo in gateway.conf", typo_in_gateway_conf),
    ("an unreadable users file", unreadable_users_file),
    ("a start file the module refuses to run", refused_start_file),
    ("a gateway's certificate from another CA", certificate_from_another_ca),
]


def breaks_tls(name):
    return dict(CAUSES)[name] is certificate_from_another_ca


class GatewayStartReasonTest(unittest.TestCase):
    def test_the_connects_result_says_why_no_gateway_answered(self):
        sites = []
        try:
            runs = []
            for name, breaks in CAUSES:
                site = Site()
                sites.append(site)
                reason = breaks(site)
                password_file = os.path.join(site.dir, "password")
                with open(password_file, "w") as f:
                    f.write(PASSWORD + "\n")
                os.chmod(password_file, 0o600)
                runs.append((name, "isql", site, reason,
                             [ISQL, "-b", "-v", "DoZod", USER, PASSWORD],
                             "select 1\n"))
                runs.append((name, "dozod-sql", site, reason,
                             [os.path.join(site.build_root, "dozod-sql"),
                              "--user", USER, "--password-file",
                              password_file, "-c", "select 1"], ""))
            with concurrent.futures.ThreadPoolExecutor(len(runs)) as pool:
                done = [pool.submit(site.run, argv, stdin_text=stdin)
                        for _, _, site, _, argv, stdin in runs]
            for (name, client, site, reason, _, _), future in zip(runs, done):
                with self.subTest(cause=name, client=client):
                    result = future.result()
                    self.assertNotEqual(result.returncode, 0, brief(result))
                    output = result.stdout + result.stderr
                    if client == "isql":
                        line = (r"\[08001\].*\[Norbeck\]\[DoZod-ODBC\]connect "
                                r"failed \(LoginDialog\.so gave -1\).*; why no "
                                r"gateway answered: " + reason)
                    else:
                        line = (r"dozod-sql: connect failed \(-1\); why no "
                                r"gateway answered: " + reason)
                    self.assertRegex(output, line,
                                     brief(result) + site.gateway_log())
                    self.assertNotIn(PASSWORD, output)
                    if breaks_tls(name):
                        # The client's own check, named on its line.
                        self.assertIn(
                            "LoginDialog: TLS handshake with the gateway "
                            "failed: the gateway's certificate was refused: "
                            "certificate verify failed: unable to get local "
                            "issuer certificate\n", output)
                        # The gateway's side, in the site's log.
                        self.assertIn(
                            "dozod-gateway: a TLS handshake failed: the "
                            "client refused this gateway's certificate "
                            "(tlsv1 alert unknown ca)\n", site.gateway_log())
        finally:
            for site in sites:
                site.close()


if __name__ == "__main__":
    unittest.main()
