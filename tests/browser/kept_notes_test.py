#!/usr/bin/python3
"""Nothing a person writes is lost, in a real browser: headless Chromium
against a real quibd. A note deleted from the terminal (the API, as quib
does) is restored from the trash; one deleted on the page is deleted for
good only after a question; a note's history shows what an edit replaced
and restores it; the export downloads as a zip that the import page of
another account brings back byte for byte; and text typed in the editor
survives a save made after the session ended, and asks before it is left.

    kept_notes_test.py --quibd BUILD/quibd --artifacts DIR
"""

import json
import os
import re
import subprocess
import time
import urllib.request
import zipfile

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import harness
from harness import PASSWORD


class KeptNotes(harness.ServiceTest):
    def setUp(self):
        super().setUp()
        self.tokens = {}
        for login in ("alice", "bob"):
            made = subprocess.run([self.args.quibd, "token", "create", login, "--db", self.db],
                                  capture_output=True, text=True, timeout=60)
            self.tokens[login] = re.search(r"quib_[A-Za-z0-9_-]{43}", made.stdout).group(0)
        added = subprocess.run([self.args.quibd, "user", "passwd", "bob", "--db", self.db],
                               input=PASSWORD + "\n", capture_output=True, text=True, timeout=60)
        self.assertEqual(added.returncode, 0, added.stderr)
        self.downloads = os.path.join(self.work.name, "downloads")
        os.mkdir(self.downloads)
        self.browser.execute_cdp_cmd("Page.setDownloadBehavior",
                                     {"behavior": "allow", "downloadPath": self.downloads})

    # --- helpers -------------------------------------------------------------

    def api(self, method, path, login="alice", body=None):
        data = json.dumps({"body": body}).encode() if body is not None else None
        request = urllib.request.Request(
            self.url + "/cli/notes" + path, data=data, method=method,
            headers={"Authorization": "Bearer " + self.tokens[login],
                     "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as reply:
            text = reply.read()
            return json.loads(text) if text else None

    def sign_in(self, login="alice", path="/notes", heading="Notes"):
        b = self.browser
        b.delete_all_cookies()
        b.get(self.url + path)
        self.wait_for_heading("Sign in")
        b.find_element(By.ID, "login").send_keys(login)
        b.find_element(By.ID, "password").send_keys(PASSWORD)
        b.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        self.wait_for_heading(heading)

    def wait_for_note(self, text):
        """A note's page, showing the text."""
        self.wait_for_page(lambda b: text in b.find_element(By.TAG_NAME, "main").text
                           and b.find_elements(By.CSS_SELECTOR, "article.note"),
                           f"note showing {text!r}")

    def main_text(self):
        return self.browser.find_element(By.TAG_NAME, "main").text

    def shoot(self, name):
        os.makedirs(self.args.artifacts, exist_ok=True)
        self.browser.save_screenshot(os.path.join(self.args.artifacts, f"kept-{name}.png"))

    # --- tests ---------------------------------------------------------------

    def test_trash_restores_and_deletes_for_good_only_when_asked(self):
        b = self.browser
        wrong = self.api("POST", "", body="Wedding speech draft\n\nfirst lines")["id"]
        kept = self.api("POST", "", body="Shopping: eggs")["id"]
        self.api("DELETE", "/" + wrong)  # quib rm of the wrong prefix
        self.assertEqual([n["id"] for n in self.api("GET", "")], [kept])

        self.sign_in()
        b.find_element(By.LINK_TEXT, "Trash").click()
        self.wait_for_heading("Trash")
        self.assertIn("Wedding speech draft", self.main_text())
        self.shoot("trash")
        b.find_element(By.CSS_SELECTOR, "ol.trash button[type=submit]").click()
        self.wait_for_note("Wedding speech draft")
        self.assertTrue(b.current_url.endswith(wrong), b.current_url)
        self.assertEqual([n["body"] for n in self.api("GET", "") if n["id"] == wrong],
                         ["Wedding speech draft\n\nfirst lines"])

        # Deleted on the page: to the trash, then for good after a question.
        b.find_element(By.LINK_TEXT, "Delete").click()
        self.wait_for_heading("Delete this note?")
        self.assertIn("goes to the trash", self.main_text())
        b.find_element(By.CSS_SELECTOR, "button.danger").click()
        self.wait_for_heading("Notes")
        b.get(self.url + "/notes/trash")
        b.find_element(By.LINK_TEXT, "Delete for good").click()
        self.wait_for_heading("Delete this note for good?")
        b.find_element(By.LINK_TEXT, "Keep it").click()
        self.wait_for_heading("Trash")
        self.assertIn("Wedding speech draft", self.main_text())
        b.find_element(By.LINK_TEXT, "Delete for good").click()
        self.wait_for_heading("Delete this note for good?")
        b.find_element(By.CSS_SELECTOR, "button.danger").click()
        self.wait_for_heading("Trash")
        self.assertIn("The trash is empty.", self.main_text())

        # Emptied at once, after its own question.
        self.api("DELETE", "/" + kept)
        b.get(self.url + "/notes/trash")
        b.find_element(By.LINK_TEXT, "Empty trash").click()
        self.wait_for_heading("Empty the trash?")
        b.find_element(By.CSS_SELECTOR, "button.danger").click()
        self.wait_for_heading("Trash")
        self.assertIn("The trash is empty.", self.main_text())
        self.assertEqual(self.api("GET", ""), [])

    def test_history_shows_what_an_edit_replaced_and_restores_it(self):
        b = self.browser
        note = self.api("POST", "", body="# Recipe\n2 eggs\n1 cup flour")["id"]
        self.sign_in()
        b.get(f"{self.url}/notes/{note}/edit")
        area = b.find_element(By.ID, "body")
        area.send_keys(Keys.CONTROL, "a")
        area.send_keys("# Recipe\n3 eggs\n1 cup flour")
        area.send_keys(Keys.CONTROL, Keys.ENTER)
        self.wait_for_heading("Recipe")
        b.find_element(By.LINK_TEXT, "History").click()
        self.wait_for_heading("History")
        self.assertRegex(self.main_text(), r"by\s+browser")
        b.find_element(By.CSS_SELECTOR, "ol.versions a").click()
        self.wait_for_heading("Version of")
        self.assertEqual(b.find_element(By.CSS_SELECTOR, "pre.diff del").text, "- 2 eggs")
        self.assertEqual(b.find_element(By.CSS_SELECTOR, "pre.diff ins").text, "+ 3 eggs")
        self.shoot("version")
        b.find_element(By.XPATH, "//button[text()='Restore this version']").click()
        self.wait_for_heading("Recipe")
        self.assertEqual(self.api("GET", "")[0]["body"], "# Recipe\n2 eggs\n1 cup flour")
        # The restore is itself undone from the history.
        b.find_element(By.LINK_TEXT, "History").click()
        self.wait_for_heading("History")
        self.assertEqual(len(b.find_elements(By.CSS_SELECTOR, "ol.versions a")), 2)

    def test_export_downloads_an_archive_that_imports_byte_for_byte(self):
        b = self.browser
        bodies = ["plain", "with\x00NUL", "שלום עולם — مرحبا", "---\nid: fake\n---\nfront",
                  "x" * 200_000, "ends without newline\n\n  "]
        for body in bodies:
            self.api("POST", "", body=body)
        self.sign_in()
        b.find_element(By.LINK_TEXT, "Export all notes").click()
        archive = None
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and archive is None:
            done = [f for f in os.listdir(self.downloads) if f.endswith(".zip")]
            archive = os.path.join(self.downloads, done[0]) if done else None
            time.sleep(0.1)
        self.assertIsNotNone(archive, os.listdir(self.downloads))
        self.assertTrue(os.path.basename(archive).startswith("quib-notes-alice-"), archive)
        with zipfile.ZipFile(archive) as z:
            names = z.namelist()
            self.assertIn("index.json", names)
            self.assertEqual(len(json.loads(z.read("index.json"))), len(bodies))
            self.assertEqual(len([n for n in names if n.endswith(".md")]), len(bodies))

        self.sign_in("bob")
        b.get(self.url + "/notes/import")
        self.wait_for_heading("Import notes")
        b.find_element(By.ID, "archive").send_keys(archive)
        b.find_element(By.CSS_SELECTOR, "main form button[type=submit]").click()
        self.wait_for_heading("Imported")
        self.assertIn("Imported 6 notes", self.main_text())
        self.shoot("imported")
        alices = {(n["body"], n["created_at"], n["updated_at"]) for n in self.api("GET", "")}
        bobs = {(n["body"], n["created_at"], n["updated_at"]) for n in self.api("GET", "", "bob")}
        self.assertEqual(bobs, alices)
        self.assertEqual({n[0] for n in bobs}, set(bodies))

        # Again: nothing changes. Something else: refused, nothing changes.
        b.get(self.url + "/notes/import")
        b.find_element(By.ID, "archive").send_keys(archive)
        b.find_element(By.CSS_SELECTOR, "main form button[type=submit]").click()
        self.wait_for_heading("Imported")
        self.assertIn("Imported 0 notes; 6 notes were here already", self.main_text())
        junk = os.path.join(self.work.name, "notes.zip")
        with open(archive, "rb") as whole, open(junk, "wb") as cut:
            cut.write(whole.read()[: os.path.getsize(archive) // 2])
        b.get(self.url + "/notes/import")
        b.find_element(By.ID, "archive").send_keys(junk)
        b.find_element(By.CSS_SELECTOR, "main form button[type=submit]").click()
        self.wait_for_heading("Import notes")
        self.assertIn("Nothing was imported", self.main_text())
        self.assertEqual(len(self.api("GET", "", "bob")), len(bodies))

    def test_editor_text_survives_an_ended_session_and_asks_before_leaving(self):
        b = self.browser
        self.sign_in()
        b.find_element(By.LINK_TEXT, "New note").click()
        self.wait_for_heading("New note")
        b.find_element(By.ID, "body").send_keys("Notes from the call\nnothing to lose")
        # Leaving with unsaved text asks first.
        asks = b.execute_script("""
            var e = new Event("beforeunload", {cancelable: true});
            window.dispatchEvent(e);
            return e.defaultPrevented;""")
        self.assertTrue(asks)
        # The session ends meanwhile (signed out elsewhere, or expired).
        b.delete_cookie("quib_session")
        b.find_element(By.ID, "body").send_keys(Keys.CONTROL, Keys.ENTER)
        self.wait_for_heading("Sign in")
        b.find_element(By.ID, "login").send_keys("alice")
        b.find_element(By.ID, "password").send_keys(PASSWORD)
        b.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        # Back in the editor, the text brought back.
        self.wait_for_heading("New note")
        self.assertEqual(b.find_element(By.ID, "body").get_attribute("value"),
                         "Notes from the call\nnothing to lose")
        self.assertIn("brought back", self.main_text())
        self.shoot("draft")
        b.find_element(By.ID, "body").send_keys(Keys.CONTROL, Keys.ENTER)
        self.wait_for_note("Notes from the call")
        self.assertEqual([n["body"] for n in self.api("GET", "")],
                         ["Notes from the call\nnothing to lose"])
        # Saved: the next new note starts empty, and nothing asks on the way out.
        b.get(self.url + "/notes/new")
        self.wait_for_heading("New note")
        self.assertEqual(b.find_element(By.ID, "body").get_attribute("value"), "")


if __name__ == "__main__":
    harness.main("--artifacts")
