"""What the browser tests share: a real quibd on a fresh database with the
account alice, and headless Chromium driven through chromium-driver."""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

PASSWORD = "correct horse battery staple"


def chromium(profile, *flags, window="1000,900"):
    """Headless Chromium with a profile of its own, through chromium-driver."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=" + window,
                 "--user-data-dir=" + profile, *flags):
        options.add_argument(flag)
    browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    browser.set_page_load_timeout(30)
    return browser


class ServiceTest(unittest.TestCase):
    quibd = None  # the quibd binary, set by main
    args = None  # the command line, read by main

    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="quib-browser-")
        self.db = os.path.join(self.work.name, "quibd.db")
        self.home = os.path.join(self.work.name, "home")
        os.mkdir(self.home)
        # The service makes the database; the account is added beside it.
        self.server = self.start_quibd()
        added = subprocess.run([self.quibd, "user", "add", "alice", "--db", self.db],
                               input=PASSWORD + "\n", capture_output=True, text=True, timeout=60)
        self.assertEqual(added.returncode, 0, added.stderr)
        self.browser = self.start_browser()

    def tearDown(self):
        self.browser.quit()
        self.server.send_signal(signal.SIGTERM)
        try:
            self.server.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
        self.server_out.close()
        self.work.cleanup()

    def start_quibd(self):
        out_path = os.path.join(self.work.name, "quibd.out")
        self.server_out = open(out_path, "w+")
        server = subprocess.Popen(
            [self.quibd, "serve", "--listen", "127.0.0.1:0", "--db", self.db],
            stdin=subprocess.DEVNULL, stdout=self.server_out, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with open(out_path) as out:
                line = out.readline()
            if line.endswith("\n"):
                self.assertTrue(line.startswith("quibd: serving "), line)
                self.url = line[len("quibd: serving "):].strip()
                return server
            self.assertIsNone(server.poll(), "quibd ended before it was ready")
            time.sleep(0.05)
        server.kill()
        self.fail("quibd did not say it was serving")

    def start_browser(self):
        return chromium(os.path.join(self.work.name, "chromium"), "--hide-scrollbars")

    def wait_for_heading(self, text):
        try:
            WebDriverWait(self.browser, 30).until(
                expected_conditions.text_to_be_present_in_element((By.TAG_NAME, "h1"), text))
        except TimeoutException:
            self.fail(f"no heading {text!r} at {self.browser.current_url}: "
                      + self.browser.find_element(By.TAG_NAME, "body").text[:500])


def main(*options):
    """Reads --quibd and the options named (each required), then runs the
    tests of the script that was started."""
    parser = argparse.ArgumentParser()
    for name in ("--quibd", *options):
        parser.add_argument(name, required=True)
    args, rest = parser.parse_known_args()
    ServiceTest.quibd = args.quibd
    ServiceTest.args = args
    unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2)
