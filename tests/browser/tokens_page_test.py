#!/usr/bin/python3
"""The token page in a real browser: headless Chromium, driven through
chromium-driver, against a real quibd. Signs in, makes a token, uses it with
quib, revokes it on the page, and saves a screenshot of the signed-in page.

    tokens_page_test.py --quibd BUILD/quibd --quib BUILD/quib --artifacts DIR
"""

import os
import subprocess

from selenium.webdriver.common.by import By

import harness
from harness import PASSWORD, text_of


class TokensPage(harness.ServiceTest):
    def quib(self, *args, token):
        env = {"HOME": self.home, "PATH": "/usr/bin:/bin", "QUIB_TOKEN": token}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        return subprocess.run([self.args.quib, "--url", self.url, *args], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)

    def test_sign_in_make_use_and_revoke_a_token(self):
        b = self.browser
        b.get(self.url + "/tokens")
        self.wait_for_heading("Sign in")
        # The form is labelled: each field is found through its label.
        login = b.find_element(By.ID, b.find_element(By.XPATH, "//label[.='Login']").get_attribute("for"))
        login.send_keys("alice")
        b.find_element(By.ID, "password").send_keys("not the password")
        b.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        self.wait_for_page(text_of("[role=alert]", "wrong login or password"),
                           "refused sign-in")

        b.find_element(By.ID, "password").send_keys(PASSWORD)
        b.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        self.wait_for_heading("Your tokens")
        self.assertIn("Signed in as alice", b.find_element(By.TAG_NAME, "header").text)

        b.find_element(By.ID, "name").send_keys("work laptop")
        b.find_element(By.XPATH, "//button[.='Create token']").click()
        field = self.wait_for_page(lambda b: b.find_element(By.ID, "new-token"), "new token")
        token = field.get_attribute("value")
        self.assertRegex(token, r"^quib_[A-Za-z0-9_-]{43}$")
        self.assertIn("New token “work laptop”", b.find_element(By.ID, "new-token-title").text)
        # The copy button comes alive with the page's script; the stylesheet applies.
        self.assertTrue(b.find_element(By.CSS_SELECTOR, "[data-copy]").is_displayed())
        self.assertNotEqual(b.find_element(By.TAG_NAME, "body").value_of_css_property("font-family"),
                            "")
        self.assertEqual(b.find_element(By.ID, "set-url").get_attribute("value"),
                         "export QUIB_URL=" + self.url)
        self.assertEqual(b.find_element(By.ID, "log-in").get_attribute("value"), "quib login")
        self.assertEqual(len(b.find_elements(By.CSS_SELECTOR, "[data-copy]:not([hidden])")), 3)

        os.makedirs(self.args.artifacts, exist_ok=True)
        b.save_screenshot(os.path.join(self.args.artifacts, "tokens-page.png"))

        status = self.quib("status", token=token)
        self.assertEqual(status.returncode, 0, status.stderr)
        self.assertTrue(status.stdout.startswith("Logged in as alice"), status.stdout)

        # Opening the page again lists the token but never shows it.
        b.get(self.url + "/tokens")
        self.wait_for_heading("Your tokens")
        self.assertNotIn(token, b.page_source)
        self.assertEqual(len(b.find_elements(By.ID, "new-token")), 0)
        self.assertIn("work laptop", b.find_element(By.TAG_NAME, "table").text)

        token_id = b.find_element(By.CSS_SELECTOR, "td.name code.id").text
        self.assertRegex(token_id, r"^[0-9a-f]{12}$")
        b.find_element(By.XPATH, "//button[.='Revoke']").click()
        self.wait_for_page(text_of("main", "No tokens yet."), "emptied token list")
        self.assertIn("Revoked the token “work laptop” (" + token_id + ")",
                      b.find_element(By.CSS_SELECTOR, "[role=status]").text)
        revoked = self.quib("status", token=token)
        self.assertEqual(revoked.returncode, 1)
        self.assertEqual(revoked.stderr,
                         "quib: saved token is not valid: unauthorized (run `quib auth login`)\n")

        b.find_element(By.XPATH, "//button[.='Sign out']").click()
        self.wait_for_heading("Sign in")


if __name__ == "__main__":
    harness.main("--quib", "--artifacts")
