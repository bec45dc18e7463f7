#!/usr/bin/python3
"""quibd behind a real nginx that ends TLS and keeps the path's prefix, with
the configuration docs/operating.md shows (docs/nginx-quibd.conf, only its ports and
certificate paths changed): quib's commands through it, the token page in
headless Chromium, health, and the sign-in throttle keyed by the address
nginx puts in X-Forwarded-For (and the header ignored from anyone else).

    reverse_proxy_test.py --quibd BUILD/quibd --quib BUILD/quib --source DIR --artifacts DIR
"""

import argparse
import http.client
import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

from selenium.webdriver.common.by import By

import harness

ARGS = None
PASSWORD = "correct horse battery staple"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop(process):
    """Ends a process of ours by its ID: SIGTERM, then SIGKILL."""
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=15)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class ReverseProxy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="quib-proxy-")
        work = cls.work.name
        os.chmod(work, 0o755)  # nginx's workers read and write below it
        cls.db = os.path.join(work, "quibd.db")
        cls.cert = os.path.join(work, "cert.pem")
        cls.key = os.path.join(work, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-addext",
                        "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", cls.key, "-out",
                        cls.cert], check=True, capture_output=True, timeout=60)
        cls.port = free_port()
        cls.public = "https://127.0.0.1:%d/notes" % cls.port
        cls.quibd_log_path = os.path.join(work, "quibd.log")
        cls.quibd = cls.nginx = None
        try:
            cls.quibd = cls.start_quibd()
            cls.nginx = cls.start_nginx()
            for login in ("alice", "bob", "carol"):
                added = subprocess.run([ARGS.quibd, "user", "add", login, "--db", cls.db],
                                       input=PASSWORD + "\n", capture_output=True, text=True,
                                       timeout=60)
                assert added.returncode == 0, added.stderr
        except BaseException:
            cls.tearDownClass()  # unittest does not, when this fails
            raise

    @classmethod
    def tearDownClass(cls):
        for process in (cls.nginx, cls.quibd):
            if process is not None:
                stop(process)
        if getattr(cls, "quibd_log", None):
            cls.quibd_log.close()
        cls.work.cleanup()

    @classmethod
    def start_quibd(cls):
        out_path = os.path.join(cls.work.name, "quibd.out")
        out = open(out_path, "w+")
        cls.quibd_log = open(cls.quibd_log_path, "w+")
        server = subprocess.Popen(
            [ARGS.quibd, "serve", "--listen", "127.0.0.1:0", "--db", cls.db, "--base-path", "/notes",
             "--public-url", cls.public, "--trusted-proxy", "127.0.0.1"],
            stdin=subprocess.DEVNULL, stdout=out, stderr=cls.quibd_log)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with open(out_path) as o:
                line = o.readline()
            if line.endswith("\n"):
                out.close()
                match = re.fullmatch(r"quibd: serving http://127\.0\.0\.1:(\d+)/notes\n", line)
                assert match, line
                cls.backend = int(match.group(1))
                return server
            assert server.poll() is None, "quibd ended before it was ready"
            time.sleep(0.05)
        server.kill()
        raise AssertionError("quibd did not say it was serving")

    @classmethod
    def site_config(cls):
        """The configuration docs/operating.md shows, with the test's ports and
        certificate."""
        path = os.path.join(ARGS.source, "docs", "nginx-quibd.conf")
        with open(path) as f:
            text = f.read()
        with open(os.path.join(ARGS.source, "docs", "operating.md")) as f:
            operating = f.read()
        assert "```nginx\n" + text + "```\n" in operating, \
            "the nginx example of docs/operating.md is not " + path
        for old, new in (("listen 443 ssl;", "listen 127.0.0.1:%d ssl;" % cls.port),
                         ("/etc/ssl/certs/notes.example.org.pem", cls.cert),
                         ("/etc/ssl/private/notes.example.org.key", cls.key),
                         ("proxy_pass http://127.0.0.1:8787;",
                          "proxy_pass http://127.0.0.1:%d;" % cls.backend)):
            assert text.count(old) == 1, old
            text = text.replace(old, new)
        return text

    @classmethod
    def start_nginx(cls):
        base = os.path.join(cls.work.name, "nginx")
        os.makedirs(os.path.join(base, "tmp"))
        os.chmod(os.path.join(base, "tmp"), 0o777)
        with open(os.path.join(base, "site.conf"), "w") as f:
            f.write(cls.site_config())
        temp = os.path.join(base, "tmp")
        with open(os.path.join(base, "nginx.conf"), "w") as f:
            f.write("""daemon off;
worker_processes 1;
pid %(base)s/nginx.pid;
error_log %(base)s/error.log;
events { worker_connections 256; }
http {
    access_log off;
    client_body_temp_path %(temp)s;
    proxy_temp_path %(temp)s;
    fastcgi_temp_path %(temp)s;
    uwsgi_temp_path %(temp)s;
    scgi_temp_path %(temp)s;
    include %(base)s/site.conf;
}
""" % {"base": base, "temp": temp})
        log = open(os.path.join(base, "start.log"), "w")
        # -e: not even the built-in error log, which only root may open.
        nginx = subprocess.Popen(["/usr/sbin/nginx", "-p", base, "-e",
                                  os.path.join(base, "error.log"), "-c",
                                  os.path.join(base, "nginx.conf")],
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            assert nginx.poll() is None, open(os.path.join(base, "start.log")).read()
            try:
                with socket.create_connection(("127.0.0.1", cls.port), timeout=1):
                    return nginx
            except OSError:
                time.sleep(0.05)
        stop(nginx)
        raise AssertionError("nginx did not start")

    # -- helpers --------------------------------------------------------------

    def request(self, method, path, body=None, headers=None, source="127.0.0.1", direct=False):
        """One request, through nginx (HTTPS) or straight to quibd, from a
        loopback address of the test's choosing."""
        if direct:
            c = http.client.HTTPConnection("127.0.0.1", self.backend, timeout=30,
                                           source_address=(source, 0))
        else:
            context = ssl.create_default_context(cafile=self.cert)
            c = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=30, context=context,
                                            source_address=(source, 0))
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, dict(r.getheaders()), r.getheader("Set-Cookie") or "", r.read().decode()
        finally:
            c.close()

    def sign_in(self, login, password, source, forwarded_for=None, direct=False):
        status, _, cookie, page = self.request("GET", "/notes/tokens", source=source,
                                               direct=direct)
        self.assertEqual(status, 200)
        csrf = re.search(r'name="csrf" value="([^"]+)"', page).group(1)
        headers = {"Cookie": cookie.split(";")[0],
                   "Content-Type": "application/x-www-form-urlencoded"}
        if forwarded_for:
            headers["X-Forwarded-For"] = forwarded_for
        body = urllib.parse.urlencode({"csrf": csrf, "login": login, "password": password})
        status, _, _, _ = self.request("POST", "/notes/tokens/sign-in", body, headers,
                                       source=source, direct=direct)
        return status

    def server_log(self):
        with open(self.quibd_log_path) as f:
            return f.read()

    def quib(self, *args, token, editor=None):
        home = os.path.join(self.work.name, "home")
        os.makedirs(home, exist_ok=True)
        env = {"HOME": home, "PATH": "/usr/bin:/bin", "QUIB_URL": self.public,
               "QUIB_TOKEN": token, "SSL_CERT_FILE": self.cert, "TZ": "UTC"}
        if editor:
            env["VISUAL"] = editor
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        return subprocess.run([ARGS.quib, *args], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60)

    # -- tests ----------------------------------------------------------------

    def test_health_and_the_base_through_nginx(self):
        status, _, _, body = self.request("GET", "/notes/healthz")
        self.assertEqual((status, body), (200, '{"status":"ok"}'))
        for path in ("/notes", "/notes/"):
            status, headers, _, _ = self.request("GET", path)
            self.assertEqual(status, 303, path)
            self.assertEqual(headers["Location"], self.public + "/tokens")

    def test_addresses_that_are_not_pages_say_where_to_go(self):
        # The bare host leads to the notes.
        status, headers, _, _ = self.request("GET", "/")
        self.assertEqual(status, 303)
        self.assertTrue(headers["Location"].endswith("/notes/notes"), headers["Location"])
        # A path below the service's that is no page names the pages.
        status, _, _, body = self.request("GET", "/notes/notes/a/b")
        self.assertEqual(status, 404)
        self.assertIn('<a href="/notes/notes">/notes/notes</a>', body)
        # Plain HTTP to the HTTPS port is sent on to HTTPS.
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            c.request("GET", "/notes/healthz")
            r = c.getresponse()
            self.assertEqual(r.status, 301)
            self.assertEqual(r.getheader("Location"),
                             "https://127.0.0.1:%d/notes/healthz" % self.port)
        finally:
            c.close()

    def test_quib_through_nginx(self):
        made = subprocess.run([ARGS.quibd, "token", "create", "carol", "--db", self.db],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(made.returncode, 0, made.stderr)
        token = made.stdout.strip()

        captured = self.quib("buy milk", token=token)
        self.assertEqual(captured.returncode, 0, captured.stderr)
        short = captured.stdout.strip()
        self.assertRegex(short, r"^[0-9a-f]{8}$")
        listed = self.quib("ls", token=token)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertRegex(listed.stdout, r"^" + short + r"  .+  buy milk\n$")
        edited = self.quib("edit", short, token=token, editor="sed -i s/milk/bread/")
        self.assertEqual(edited.returncode, 0, edited.stderr)
        self.assertIn("buy bread", self.quib("ls", token=token).stdout)
        status = self.quib("status", token=token)
        self.assertEqual(status.returncode, 0, status.stderr)
        self.assertTrue(status.stdout.startswith("Logged in as carol"), status.stdout)
        removed = self.quib("rm", short, token=token)
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertNotIn(short, self.quib("ls", token=token).stdout)

    def test_the_page_in_chromium_through_nginx(self):
        b = harness.chromium(os.path.join(self.work.name, "chromium"),
                             "--ignore-certificate-errors", window="1000,1000")
        try:
            b.get(self.public)  # the base itself leads to the page
            harness.wait_for_heading(b, "Sign in")
            self.assertEqual(b.current_url, self.public + "/tokens")
            b.find_element(By.ID, "login").send_keys("alice")
            b.find_element(By.ID, "password").send_keys(PASSWORD)
            b.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
            harness.wait_for_heading(b, "Your tokens")
            session = b.get_cookie("quib_session")
            self.assertIsNotNone(session)
            self.assertTrue(session["secure"])
            self.assertTrue(session["httpOnly"])
            self.assertEqual(session["path"], "/notes")

            b.find_element(By.ID, "name").send_keys("laptop")
            b.find_element(By.XPATH, "//button[.='Create token']").click()
            field = harness.wait_for_page(b, lambda b: b.find_element(By.ID, "new-token"),
                                          "new token")
            token = field.get_attribute("value")
            self.assertEqual(b.find_element(By.ID, "set-url").get_attribute("value"),
                             "export QUIB_URL=" + self.public)
            self.assertEqual(b.find_element(By.ID, "log-in").get_attribute("value"), "quib login")
            self.assertIn("start-up file", b.find_element(By.CSS_SELECTOR, ".reveal").text)
            os.makedirs(ARGS.artifacts, exist_ok=True)
            b.save_screenshot(os.path.join(ARGS.artifacts, "tokens-page-behind-nginx.png"))
        finally:
            b.quit()
        status = self.quib("status", token=token)
        self.assertTrue(status.stdout.startswith("Logged in as alice"), status.stderr)

    def test_the_throttle_keys_on_the_address_nginx_names(self):
        # Five wrong passwords from one client, through nginx.
        for _ in range(5):
            self.assertEqual(self.sign_in("bob", "not it!", source="127.0.0.5"), 403)
        self.assertEqual(self.sign_in("bob", PASSWORD, source="127.0.0.5"), 429)
        # A header of the client's own is kept to the left of its address.
        self.assertEqual(self.sign_in("bob", PASSWORD, source="127.0.0.5",
                                      forwarded_for="127.0.0.7"), 429)
        # Another client through the same nginx signs in.
        self.assertEqual(self.sign_in("bob", PASSWORD, source="127.0.0.6"), 303)
        log = self.server_log()
        self.assertEqual(log.count("sign-in failed: login bob, address 127.0.0.5\n"), 5, log)
        # The fail2ban filter of docs/operating.md finds the address in each of those lines.
        with open(os.path.join(ARGS.source, "docs", "operating.md")) as f:
            failregex = re.search(r"^failregex = (.*)$", f.read(), re.M).group(1)
        pattern = re.compile(failregex.replace("<HOST>", r"(?P<host>[0-9a-fA-F.:]+)"))
        hosts = [m.group("host") for m in map(pattern.search, log.splitlines()) if m]
        self.assertEqual(hosts, ["127.0.0.5"] * 7)  # 5 failed, 2 throttled

        # Straight to quibd, from a peer that is no proxy: its header is ignored.
        for _ in range(5):
            self.assertEqual(self.sign_in("nobody", "guess!", source="127.0.0.8",
                                          forwarded_for="198.51.100.9", direct=True), 403)
        self.assertEqual(self.sign_in("bob", PASSWORD, source="127.0.0.8",
                                      forwarded_for="198.51.100.10", direct=True), 429)
        log = self.server_log()
        self.assertEqual(log.count("sign-in failed: login nobody, address 127.0.0.8\n"), 5, log)
        self.assertNotIn("198.51.100", log)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--quibd", required=True)
    parser.add_argument("--quib", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--artifacts", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
