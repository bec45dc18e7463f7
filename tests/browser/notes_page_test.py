#!/usr/bin/python3
"""The notes pages in a real browser: headless Chromium, driven through
chromium-driver, against a real quibd. Signs in, writes a note, searches,
opens, edits (and meets an edit saved meanwhile by a second session),
deletes and pages through the listing; shows a note of GitHub-flavoured
Markdown (a real table, boxes that do nothing, raw HTML as visible text);
opens notes with hostile bodies, plain and in those forms, and checks that
none runs script or sends a request to another origin; saves
screenshots of the list, a search, a note and the editor at phone and
desktop sizes.

    notes_page_test.py --quibd BUILD/quibd --artifacts DIR
"""

import http.cookiejar
import http.server
import json
import os
import re
import subprocess
import threading
import time
import urllib.parse
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import harness
from harness import PASSWORD, text_of

SIZES = {"390": (390, 844, True), "1280": (1280, 800, False)}


class Elsewhere(http.server.BaseHTTPRequestHandler):
    """Another origin: counts every request a page sends to it."""
    hits = []

    def do_GET(self):
        Elsewhere.hits.append(self.path)
        self.send_response(204)
        self.end_headers()

    do_POST = do_GET

    def log_message(self, *args):
        pass


class NotesPage(harness.ServiceTest):
    def setUp(self):
        super().setUp()
        made = subprocess.run([self.args.quibd, "token", "create", "alice", "--db", self.db],
                              capture_output=True, text=True, timeout=60)
        self.token = re.search(r"quib_[A-Za-z0-9_-]{43}", made.stdout).group(0)
        self.elsewhere = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Elsewhere)
        threading.Thread(target=self.elsewhere.serve_forever, daemon=True).start()

    def tearDown(self):
        self.elsewhere.shutdown()
        self.elsewhere.server_close()
        super().tearDown()

    # --- helpers -------------------------------------------------------------

    def api_note(self, body):
        request = urllib.request.Request(
            self.url + "/cli/notes", data=json.dumps({"body": body}).encode(), method="POST",
            headers={"Authorization": "Bearer " + self.token, "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as reply:
            return json.load(reply)["id"]

    def sign_in(self):
        b = self.browser
        b.get(self.url + "/notes")
        self.wait_for_heading("Sign in")  # a signed-out browser is sent to sign in
        b.find_element(By.ID, "login").send_keys("alice")
        b.find_element(By.ID, "password").send_keys(PASSWORD)
        b.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        # Signed in, the browser is back on the page it asked for.
        self.wait_for_heading("Notes")
        self.assertTrue(b.current_url.endswith("/notes"), b.current_url)

    def listed(self):
        return [a.get_attribute("href").rsplit("/", 1)[1]
                for a in self.browser.find_elements(By.CSS_SELECTOR, "ol.notes a")]

    def shoot(self, name, size):
        width, height, mobile = SIZES[size]
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
        time.sleep(0.3)  # the layout follows the new size
        os.makedirs(self.args.artifacts, exist_ok=True)
        self.browser.save_screenshot(os.path.join(self.args.artifacts, f"notes-{name}-{size}.png"))
        self.browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def second_session_saves(self, note_id, body):
        """Another browser: signs in with its own session and saves the note."""
        jar = http.cookiejar.CookieJar()
        opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar))
        page = opener.open(self.url + "/tokens", timeout=30).read().decode()
        csrf = re.search(r'name="csrf" value="([^"]+)"', page).group(1)
        opener.open(self.url + "/tokens/sign-in", data=urllib.parse.urlencode(
            {"csrf": csrf, "login": "alice", "password": PASSWORD}).encode(), timeout=60).read()
        edit = opener.open(f"{self.url}/notes/{note_id}/edit", timeout=30).read().decode()
        fields = dict(re.findall(r'name="(csrf|seen)" value="([^"]+)"', edit))
        fields["body"] = body
        opener.open(f"{self.url}/notes/{note_id}/edit",
                    data=urllib.parse.urlencode(fields).encode(), timeout=30).read()

    # --- tests ---------------------------------------------------------------

    def test_write_search_read_edit_conflict_delete_and_page(self):
        b = self.browser
        self.sign_in()
        self.assertIn("No notes yet", b.find_element(By.TAG_NAME, "main").text)
        for body in ("Groceries: oat milk, bread, *tomatoes*", "Call the plumber about the leak",
                     "Книга: «Мастер и Маргарита»", "Ideas\n\n- a reading lamp\n- a bike bell"):
            self.api_note(body)

        # Write a note; Ctrl+Enter saves it.
        b.find_element(By.LINK_TEXT, "New note").click()
        self.wait_for_heading("New note")
        area = b.find_element(By.ID, "body")
        area.send_keys("# Trip to Lisbon\n\nPack the **camera** and [the map](https://maps.example/lx).")
        self.shoot("editor", "390")
        self.shoot("editor", "1280")
        b.find_element(By.ID, "body").send_keys(Keys.CONTROL, Keys.ENTER)
        self.wait_for_heading("Trip to Lisbon")
        self.assertEqual(b.find_element(By.CSS_SELECTOR, "article strong").text, "camera")
        note_url = b.current_url
        self.shoot("note", "390")
        self.shoot("note", "1280")

        # Find it by a word in it, the last word a prefix.
        b.get(self.url + "/notes")
        self.shoot("list", "390")
        self.shoot("list", "1280")
        box = b.find_element(By.ID, "q")
        box.send_keys("pack came")
        box.submit()
        self.wait_for_heading("Search")
        hits = b.find_elements(By.CSS_SELECTOR, "ol.notes li")
        self.assertEqual(len(hits), 1)
        self.assertEqual([m.text.lower() for m in hits[0].find_elements(By.TAG_NAME, "mark")],
                         ["pack", "camera"])
        self.shoot("search", "390")
        self.shoot("search", "1280")
        box = b.find_element(By.ID, "q")
        box.clear()
        box.send_keys('"<script>" NEAR( -x *')
        box.submit()
        self.wait_for_page(text_of("main", "No notes match “\"<script>\" NEAR( -x *”."),
                           "search that matches nothing")
        box = b.find_element(By.ID, "q")
        box.clear()
        box.send_keys("маргарита")
        box.submit()
        self.wait_for_page(lambda b: b.find_element(By.CSS_SELECTOR, "ol.notes mark"),
                           "search hit")
        b.find_element(By.CSS_SELECTOR, "ol.notes a").click()
        self.wait_for_page(text_of("article", "Мастер"), "note of the hit")

        # Edit, while a second session saves the same note first.
        b.get(note_url)
        b.find_element(By.LINK_TEXT, "Edit").click()
        self.wait_for_heading("Edit note")
        note_id = note_url.rsplit("/", 1)[1]
        self.second_session_saves(note_id, "# Trip to Lisbon\n\nPack the charger too.")
        area = b.find_element(By.ID, "body")
        area.send_keys(Keys.CONTROL, Keys.END)
        area.send_keys("\n\nAnd sunscreen.")
        b.find_element(By.XPATH, "//button[.='Save']").click()
        self.wait_for_page(text_of("[role=alert]", "changed after you opened it"),
                           "warning of the other save")
        self.assertIn("Pack the charger too.", b.find_element(By.CSS_SELECTOR, ".other").text)
        self.assertIn("And sunscreen.", b.find_element(By.ID, "body").get_attribute("value"))
        b.find_element(By.XPATH, "//button[.='Save']").click()  # having seen the other one
        self.wait_for_heading("Trip to Lisbon")
        self.assertIn("And sunscreen.", b.find_element(By.TAG_NAME, "article").text)

        # Delete asks once more.
        b.find_element(By.LINK_TEXT, "Delete").click()
        self.wait_for_heading("Delete this note?")
        b.find_element(By.XPATH, "//button[.='Delete']").click()
        self.wait_for_heading("Notes")
        b.get(note_url)
        self.wait_for_heading("No such note")

        # Page through 124 notes: 50, 50, 24, and back.
        for i in range(120):
            self.api_note(f"numbered note {i}")
        b.get(self.url + "/notes")
        self.wait_for_heading("Notes")
        first = self.listed()
        self.assertEqual(len(first), 50)
        b.find_element(By.PARTIAL_LINK_TEXT, "Older").click()
        self.wait_for_heading("Notes")
        second = self.listed()
        self.assertEqual(len(second), 50)
        b.find_element(By.PARTIAL_LINK_TEXT, "Older").click()
        self.wait_for_heading("Notes")
        third = self.listed()
        self.assertEqual(len(third), 24)
        self.assertEqual(len(set(first + second + third)), 124)
        self.assertEqual(b.find_elements(By.PARTIAL_LINK_TEXT, "Older"), [])
        b.find_element(By.PARTIAL_LINK_TEXT, "Newer").click()
        self.wait_for_heading("Notes")
        self.assertEqual(self.listed(), second)
        b.find_element(By.PARTIAL_LINK_TEXT, "Newer").click()
        self.wait_for_heading("Notes")
        self.assertEqual(self.listed(), first)

        b.find_element(By.XPATH, "//button[.='Sign out']").click()
        self.wait_for_heading("Sign in")

    def test_hostile_notes_are_inert(self):
        b = self.browser
        self.sign_in()
        away = "http://127.0.0.1:%d" % self.elsewhere.server_address[1]
        bodies = [
            "<script>window.pwned = 1</script>",
            "<img src=x onerror=\"window.pwned = 2\">",
            f"<img src=\"{away}/img\">",
            "[click](javascript:window.pwned=3) [data](data:text/html,<script>window.pwned=4</script>)",
            f"![pixel]({away}/pixel.png) ![inline](data:image/png;base64,iVBORw0KGgo=)",
            f"<iframe src=\"{away}/frame\"></iframe>\n\n<div>\n<object data=\"{away}/o\"></object>\n</div>",
            f"<style>@import url({away}/css);</style><link rel=stylesheet href=\"{away}/l.css\">",
            f"<meta http-equiv=\"refresh\" content=\"0; url={away}/meta\">",
            "\x1b[31m\x07 \u202egnp.exe\u202c \u200f `code` *unclosed **bold _x <",
            "x " * ((1 << 19) - 64),
        ]
        for body in bodies:
            note_id = self.api_note(body)
            b.get(f"{self.url}/notes/{note_id}")
            self.wait_for_page(lambda b: b.find_element(By.TAG_NAME, "article"), "note")
            time.sleep(0.2)
            self.assertIsNone(b.execute_script("return window.pwned"), body[:80])
            self.assertTrue(b.current_url.endswith(note_id), body[:80])
            origins = b.execute_script(
                "return performance.getEntriesByType('resource').map(e => new URL(e.name).origin)")
            self.assertEqual(set(origins) - {self.url.split("/quib")[0]}, set(), body[:80])
            b.get(f"{self.url}/notes/{note_id}/edit")
            self.assertIsNone(b.execute_script("return window.pwned"), body[:80])
        b.get(self.url + "/notes")
        self.assertIsNone(b.execute_script("return window.pwned"))
        box = b.find_element(By.ID, "q")
        box.send_keys("pwned")
        box.submit()
        self.wait_for_heading("Search")
        self.assertIsNone(b.execute_script("return window.pwned"))
        time.sleep(0.5)
        self.assertEqual(Elsewhere.hits, [])

    def test_markdown_as_people_write_it(self):
        b = self.browser
        self.sign_in()
        note_id = self.api_note(
            "# Shopping\n\n"
            "| Item | Price |\n|:-----|------:|\n| oat milk | 1.20 |\n| ~~bread~~ | 2.10 |\n\n"
            "- [ ] call Ana\n- [x] pay rent\n\n"
            "See www.example.com, as the list says[^1].\n\n"
            "<div> vs <span>: a List<String> of <b id=\"injected\">names</b>\n\n"
            "<script>\nwindow.pwned = 1\n</script>\n\n"
            "[^1]: The one on the fridge.\n")
        b.get(f"{self.url}/notes/{note_id}")
        self.wait_for_heading("Shopping")
        article = b.find_element(By.TAG_NAME, "article")
        # A real table, the columns aligned as written.
        rows = [[cell.text for cell in row.find_elements(By.CSS_SELECTOR, "th, td")]
                for row in article.find_elements(By.CSS_SELECTOR, "table tr")]
        self.assertEqual(rows, [["Item", "Price"], ["oat milk", "1.20"], ["bread", "2.10"]])
        self.assertEqual(article.find_element(By.CSS_SELECTOR, "td del").text, "bread")
        price = article.find_element(By.CSS_SELECTOR, "tbody td:last-child")
        self.assertEqual(price.value_of_css_property("text-align"), "right")
        # Boxes shown as written, doing nothing when clicked.
        boxes = article.find_elements(By.CSS_SELECTOR, "li input[type=checkbox]")
        self.assertEqual([box.is_selected() for box in boxes], [False, True])
        for box in boxes:
            self.assertFalse(box.is_enabled())
            b.execute_script("arguments[0].click()", box)
        self.assertEqual([box.is_selected() for box in boxes], [False, True])
        link = article.find_element(By.LINK_TEXT, "www.example.com")
        self.assertEqual(link.get_attribute("href"), "http://www.example.com/")
        self.assertIn("The one on the fridge.",
                      article.find_element(By.CSS_SELECTOR, ".footnotes").text)
        # Raw HTML is text to read: visible as typed, no element made of it.
        text = article.text
        self.assertIn('<div> vs <span>: a List<String> of <b id="injected">names</b>', text)
        self.assertIn("<script>\nwindow.pwned = 1\n</script>", text)
        self.assertIsNone(b.execute_script("return document.getElementById('injected')"))
        self.assertEqual(article.find_elements(By.CSS_SELECTOR, "div, span, b, script"), [])
        self.assertIsNone(b.execute_script("return window.pwned"))
        self.shoot("markdown", "1280")

    def test_hostile_notes_in_github_forms_are_inert(self):
        b = self.browser
        self.sign_in()
        away = "http://127.0.0.1:%d" % self.elsewhere.server_address[1]
        bodies = [
            "| <script>window.pwned = 1</script> | <img src=x onerror=\"window.pwned = 2\"> |\n"
            f"|-|-|\n| [x](javascript:window.pwned=3) | ![p]({away}/cell.png) |",
            "- [ ] <img src=x onerror=\"window.pwned = 4\">\n"
            f"- [x] <iframe src=\"{away}/frame\"></iframe>",
            "~~<script>window.pwned = 5</script>~~ javascript:window.pwned=6 "
            f"www.127.0.0.1/<img src=\"{away}/auto\">",
            "x[^a\"onmouseover=\"window.pwned=7]\n\n"
            "[^a\"onmouseover=\"window.pwned=7]: <svg onload=\"window.pwned = 8\"> "
            f"![f]({away}/fn.png)",
        ]
        for body in bodies:
            note_id = self.api_note(body)
            b.get(f"{self.url}/notes/{note_id}")
            article = self.wait_for_page(lambda b: b.find_element(By.TAG_NAME, "article"), "note")
            for element in article.find_elements(By.CSS_SELECTOR, "a, input, sup"):
                b.execute_script("arguments[0].dispatchEvent(new MouseEvent('mouseover'))", element)
            time.sleep(0.2)
            self.assertIsNone(b.execute_script("return window.pwned"), body[:80])
            self.assertEqual(
                article.find_elements(By.CSS_SELECTOR, "script, img, iframe, svg, [onerror], "
                                      "[onmouseover], [onload], [src]"), [], body[:80])
            self.assertEqual([a.get_attribute("href") for a in article.find_elements(
                By.CSS_SELECTOR, "a[href^='javascript' i]")], [], body[:80])
            self.assertTrue(b.current_url.endswith(note_id), body[:80])
        time.sleep(0.5)
        self.assertEqual(Elsewhere.hits, [])


if __name__ == "__main__":
    harness.main("--artifacts")
