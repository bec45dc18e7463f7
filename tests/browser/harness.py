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
from selenium.common.exceptions import (NoSuchElementException, StaleElementReferenceException,
                                        WebDriverException)
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

PASSWORD = "correct horse battery staple"

# What Chromium says of a look taken while the page is being replaced: the
# node found was the page before's, or the script ran in a page now gone.
# chromium-driver passes these on as a plain WebDriverException.
NAVIGATING = ("does not belong to the document", "Execution context was destroyed",
              "Cannot find context with specified id")


def navigating(error):
    """Whether an error is one of a page being replaced, to be looked past."""
    if isinstance(error, (StaleElementReferenceException, NoSuchElementException)):
        return True
    return any(text in (error.msg or "") for text in NAVIGATING)


def wait_for_page(browser, look, what, timeout=30):
    """Waits for a page loaded whole (document.readyState) and not waited for
    before, on which look(browser) gives something true, and returns that.
    Each try finds its elements anew; one the page's navigation spoiled is
    tried again. The page is then marked, so that the next wait is for the
    page after it, never this one again."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            if browser.execute_script(
                    "return document.readyState === 'complete' && !window.quibTestSeen"):
                got = look(browser)
                if got:
                    browser.execute_script("window.quibTestSeen = true")
                    return got
        except WebDriverException as error:
            if not navigating(error):
                raise
        if time.monotonic() >= deadline:
            raise AssertionError(f"no {what} at {page_summary(browser)}")
        time.sleep(0.05)


def page_summary(browser):
    """The address and the start of the text of the page shown, for a failure."""
    try:
        seen = browser.execute_script("return !!window.quibTestSeen")
        text = browser.find_element(By.TAG_NAME, "body").text[:500]
        return (f"{browser.current_url}" + (" (a page already waited for)" if seen else "")
                + ": " + text)
    except WebDriverException as error:
        return f"{browser.current_url} (unreadable: {error.msg})"


def text_of(selector, text):
    """A look: the first element that selector finds, when its text has text."""
    def look(browser):
        element = browser.find_element(By.CSS_SELECTOR, selector)
        return element if text in element.text else None
    return look


def wait_for_heading(browser, text, timeout=30):
    """Waits for the next page whose heading has text."""
    return wait_for_page(browser, text_of("h1", text), f"heading {text!r}", timeout)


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
        return wait_for_heading(self.browser, text)

    def wait_for_page(self, look, what):
        return wait_for_page(self.browser, look, what)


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
