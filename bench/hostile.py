#!/usr/bin/env python3
"""Hostile clients against a running quibd, each scenario from loopback
addresses of its own; prints one line of figures per scenario.

    hostile.py slow  HOST PORT TOKEN COUNT SECONDS
        COUNT connections from 127.0.0.2 parked in their request heads (a
        byte every 1.5 s, reopened when closed) while `whoami` is asked from
        127.0.0.1 ten times a second: "p50 p99 max failed asked" in ms.
    hostile.py uploads  HOST PORT PID COUNT
        COUNT uploads announcing 1 MiB without a token, trickled from 40
        addresses: "idle_kib peak_kib after_kib answered" (quibd's RSS).
    hostile.py signins  HOST PORT COUNT SECONDS
        bursts of COUNT concurrent wrong sign-ins from 20 fresh addresses
        each, for SECONDS: "bursts answered busy".
    hostile.py seed  DB LOGIN COUNT [BYTES]
        COUNT notes of a dozen common words each (or of BYTES bytes of them)
        for LOGIN, written straight into the SQLite database (its triggers
        keep the search index).
    hostile.py session  HOST PORT LOGIN PASSWORD
        signs in through the form: the session cookie ("quib_session=...").
    hostile.py parked  HOST PORT TOKEN COUNT SECONDS
        COUNT uploads announcing 1 MiB with a token from 127.0.0.2, a byte
        a second each, for SECONDS: "admitted refused".
    hostile.py pages  HOST PORT COOKIE PATH COUNT TIMEOUT
        COUNT concurrent GETs of a page from 127.0.0.3: "slowest_ms statuses".
    hostile.py hoard  HOST PORT COOKIE PATH PID COUNT
        COUNT connections from 127.0.0.4 each asking twice for the page and
        reading nothing: "growth_kib statuses" (quibd's RSS, 3 s in).
    hostile.py flood  HOST PORT TOKEN SECONDS
        1 MiB notes from four connections until the account is full (or
        SECONDS pass): "created refused_507 other".
    hostile.py health  HOST PORT SECONDS STOPFILE
        /healthz from 127.0.0.6 twenty times a second, each on a connection
        of its own, until SECONDS pass or STOPFILE exists: "p99_ms max_ms
        asked failed".
    hostile.py writes  HOST PORT TOKEN COUNT SECONDS STOPFILE
        small notes POSTed from 127.0.0.1 on COUNT kept-alive connections,
        each waited for up to 60 s, until SECONDS pass or STOPFILE exists (a
        second at least): "p99_ms max_ms written statuses".
    hostile.py zip  PATH COUNT BYTES
        a zip of COUNT Markdown files of BYTES bytes each, every one of
        different text.
    hostile.py import  HOST PORT COOKIE ZIP SOURCE TIMEOUT
        the archive sent to the import page from SOURCE with the form's CSRF
        token: "status ms" (ms until the reply's head; "timeout" past
        TIMEOUT seconds).
    hostile.py hammer  HOST PORT COOKIE COUNT SECONDS PATH...
        COUNT kept-alive connections from 127.0.0.7 asking for the PATHs in
        turn for SECONDS: "answered statuses".
"""

import http.client
import os
import random
import re
import secrets
import sqlite3
import urllib.parse
import selectors
import socket
import statistics
import sys
import threading
import time
import zipfile


def connect(host, port, source, timeout=10):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect((host, port))
    return s


def exchange(host, port, source, request, timeout=10):
    s = connect(host, port, source, timeout)
    try:
        s.sendall(request)
        reply = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return reply
            reply += chunk
    finally:
        s.close()


def whoami_request(token):
    return (f"GET /quib/cli/whoami HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\n"
            "Connection: close\r\n\r\n").encode()


def slow(host, port, token, count, seconds):
    stop = time.monotonic() + seconds
    parked = {}  # socket -> bytes sent

    def open_one():
        try:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            s.bind(("127.0.0.2", 0))
            s.connect_ex((host, port))
            parked[s] = 0
        except OSError:
            pass

    def attack():
        for _ in range(count):
            open_one()
        head = b"GET /quib/cli/whoami HTTP/1.1\r\nX-Slow: "
        while time.monotonic() < stop:
            time.sleep(1.5)
            for s in list(parked):
                try:
                    sent = parked[s]
                    s.send(head[sent:sent + 1] if sent < len(head) else b"a")
                    parked[s] = sent + 1
                except OSError:
                    s.close()
                    del parked[s]
            for _ in range(count - len(parked)):
                open_one()
        for s in parked:
            s.close()

    attacker = threading.Thread(target=attack)
    attacker.start()
    time.sleep(2)
    took, failed = [], 0
    request = whoami_request(token)
    while time.monotonic() < stop - 1:
        asked = time.monotonic()
        try:
            reply = exchange(host, port, "127.0.0.1", request, timeout=5)
            if not reply.startswith(b"HTTP/1.1 200"):
                failed += 1
        except OSError:
            failed += 1
        took.append((time.monotonic() - asked) * 1000)
        time.sleep(max(0, 0.1 - (time.monotonic() - asked)))
    attacker.join()
    took.sort()
    p99 = took[min(len(took) - 1, int(len(took) * 0.99))]
    print(f"{statistics.median(took):.1f} {p99:.1f} {took[-1]:.1f} {failed} {len(took)}")


def rss_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(rf"^{field}:\s+(\d+)", f.read(), re.M).group(1))


def uploads(host, port, pid, count):
    time.sleep(0.5)
    idle = rss_kib(pid, "VmRSS")
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")  # resets the peak
    head = (b"POST /quib/cli/notes HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            b"Content-Length: 1048576\r\n\r\n")
    sel = selectors.DefaultSelector()
    open_ = []
    for i in range(count):
        try:
            s = connect(host, port, f"127.0.2.{1 + i % 40}")
            s.sendall(head + b'{"body":"' + b"a" * 4096)
            s.setblocking(False)
            sel.register(s, selectors.EVENT_READ)
            open_.append(s)
        except OSError:
            pass
    answered = 0
    deadline = time.monotonic() + 10
    pending = set(open_)
    while pending and time.monotonic() < deadline:
        for s in pending:  # the trickle goes on while replies come
            try:
                s.send(b"a" * 1024)
            except OSError:
                pass
        for key, _ in sel.select(timeout=0.2):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if data.startswith(b"HTTP/1.1 401"):
                answered += 1
            sel.unregister(s)
            pending.discard(s)
    peak = rss_kib(pid, "VmHWM")
    for s in open_:
        s.close()
    time.sleep(2)
    after = rss_kib(pid, "VmRSS")
    print(f"{idle} {peak} {after} {answered}")


def signins(host, port, count, seconds):
    stop = time.monotonic() + seconds
    bursts = answered = busy = 0
    page_request = b"GET /quib/tokens HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
    while time.monotonic() < stop:
        requests = []
        for i in range(count):
            source = f"127.{10 + bursts % 200}.{bursts // 200}.{1 + i % 20}"
            page = exchange(host, port, source, page_request).decode(errors="replace")
            cookie = re.search(r"Set-Cookie: (quib_signin=[^;]*)", page).group(1)
            csrf = re.search(r'name="csrf" value="([^"]*)"', page).group(1)
            form = f"csrf={csrf}&login=guest{bursts}x{i}&password=wrong"
            requests.append((source, (
                f"POST /quib/tokens/sign-in HTTP/1.1\r\nHost: x\r\nCookie: {cookie}\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\n"
                f"Content-Length: {len(form)}\r\nConnection: close\r\n\r\n{form}").encode()))
        replies = [None] * count

        def one(k):
            try:
                replies[k] = exchange(host, port, requests[k][0], requests[k][1], timeout=30)
            except OSError:
                replies[k] = b""
        threads = [threading.Thread(target=one, args=(k,)) for k in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        bursts += 1
        answered += sum(1 for r in replies if r.startswith(b"HTTP/1.1 403"))
        busy += sum(1 for r in replies if r.startswith(b"HTTP/1.1 503"))
    print(f"{bursts} {answered} {busy}")


WORDS = ("the of and to in is was for on are with as it be at by this have from or one had "
         "not but what all were when we there can an your which their said if do will each").split()


def words_of(size):
    text = " ".join(random.choices(WORDS, k=size // 3 + 1))
    return text[:size].rstrip() + "."


def seed(db, login, count, size=None):
    con = sqlite3.connect(db)
    owner = con.execute("SELECT id FROM accounts WHERE login = ?", (login,)).fetchone()[0]
    now = int(time.time() * 1e6)

    def body():
        return words_of(size) if size else " ".join(random.choices(WORDS, k=12))
    rows = ((secrets.token_hex(16), owner, body(), now + i, now + i) for i in range(count))
    con.executemany("INSERT INTO notes (id, account_id, body, created_at, updated_at) "
                    "VALUES (?, ?, ?, ?, ?)", rows)
    # The search index takes a transaction's notes just before its commit.
    if con.execute("SELECT 1 FROM sqlite_schema WHERE name = 'notes_unindexed'").fetchone():
        con.execute("INSERT INTO notes_search (rowid, body) SELECT n.seq, n.body "
                    "FROM notes_unindexed u JOIN notes n ON n.seq = u.seq")
        con.execute("DELETE FROM notes_unindexed")
    con.commit()
    con.close()


def session(host, port, login, password):
    page = exchange(host, port, "127.0.0.1",
                    b"GET /quib/tokens HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").decode()
    cookie = re.search(r"Set-Cookie: (quib_signin=[^;]*)", page).group(1)
    csrf = re.search(r'name="csrf" value="([^"]*)"', page).group(1)
    form = urllib.parse.urlencode({"csrf": csrf, "login": login, "password": password})
    reply = exchange(host, port, "127.0.0.1", (
        f"POST /quib/tokens/sign-in HTTP/1.1\r\nHost: x\r\nCookie: {cookie}\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\n"
        f"Content-Length: {len(form)}\r\nConnection: close\r\n\r\n{form}").encode()).decode()
    return re.search(r"Set-Cookie: (quib_session=[^;]*)", reply).group(1)


def parked_uploads(host, port, token, count, seconds):
    head = (f"POST /quib/cli/notes HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\n"
            "Content-Type: application/json\r\nContent-Length: 1048576\r\n\r\n").encode()
    open_ = []
    for _ in range(count):
        try:
            s = connect(host, port, "127.0.0.2")
            s.sendall(head + b'{"body":"')
            s.setblocking(False)
            open_.append(s)
        except OSError:
            pass
    stop = time.monotonic() + seconds
    refused = set()
    while time.monotonic() < stop:
        for s in open_:
            if s in refused:
                continue
            try:
                if s.recv(4096):
                    refused.add(s)  # answered (503) before its body
                    continue
            except BlockingIOError:
                pass
            except OSError:
                refused.add(s)
                continue
            try:
                s.send(b"a")
            except OSError:
                refused.add(s)
        time.sleep(1)
    for s in open_:
        s.close()
    print(f"{len(open_) - len(refused)} {len(refused)}")


def pages(host, port, cookie, path, count, timeout):
    request = (f"GET {path} HTTP/1.1\r\nHost: x\r\nCookie: {cookie}\r\n"
               "Connection: close\r\n\r\n").encode()
    took, statuses = [0.0] * count, ["-"] * count

    def one(k):
        asked = time.monotonic()
        try:
            reply = exchange(host, port, "127.0.0.3", request, timeout=timeout)
            statuses[k] = reply[9:12].decode() or "-"
        except OSError:
            statuses[k] = "timeout"
        took[k] = (time.monotonic() - asked) * 1000
    threads = [threading.Thread(target=one, args=(k,)) for k in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(f"{max(took):.0f} {','.join(statuses)}")


def hoard(host, port, cookie, path, pid, count):
    time.sleep(0.5)
    idle = rss_kib(pid, "VmRSS")
    request = (f"GET {path} HTTP/1.1\r\nHost: x\r\nCookie: {cookie}\r\n\r\n").encode()
    held = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.bind(("127.0.0.4", 0))
        s.connect((host, port))
        s.sendall(request * 2)
        held.append(s)
    time.sleep(3)
    growth = rss_kib(pid, "VmRSS") - idle
    statuses = []
    for s in held:
        s.settimeout(5)
        try:
            statuses.append(s.recv(12)[9:12].decode() or "-")
        except OSError:
            statuses.append("-")
        s.close()
    print(f"{growth} {','.join(statuses)}")


def flood(host, port, token, seconds):
    body = b'{"body":"' + b"a" * 1000000 + b'"}'
    request = (f"POST /quib/cli/notes HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\n"
               f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n"
               "Connection: close\r\n\r\n").encode() + body
    stop = time.monotonic() + seconds
    counts = {"201": 0, "507": 0, "other": 0}
    lock = threading.Lock()

    def writer():
        full = 0
        while time.monotonic() < stop and full < 3:
            try:
                status = exchange(host, port, "127.0.0.5", request, timeout=30)[9:12].decode()
            except OSError:
                status = "other"
            key = status if status in counts else "other"
            full = full + 1 if key == "507" else 0
            with lock:
                counts[key] += 1
    threads = [threading.Thread(target=writer) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(f"{counts['201']} {counts['507']} {counts['other']}")


def percentile99(took):
    took = sorted(took)
    return took[min(len(took) - 1, int(len(took) * 0.99))] if took else 0.0


def stopped(stop, stopfile):
    return time.monotonic() >= stop or os.path.exists(stopfile)


def health(host, port, seconds, stopfile):
    stop = time.monotonic() + seconds
    request = b"GET /quib/healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
    took, failed = [], 0
    while not stopped(stop, stopfile):
        asked = time.monotonic()
        try:
            if not exchange(host, port, "127.0.0.6", request, timeout=30).startswith(b"HTTP/1.1 200"):
                failed += 1
        except OSError:
            failed += 1
        took.append((time.monotonic() - asked) * 1000)
        time.sleep(max(0, 0.05 - (time.monotonic() - asked)))
    print(f"{percentile99(took):.2f} {max(took, default=0):.1f} {len(took)} {failed}")


def writes(host, port, token, count, seconds, stopfile):
    began = time.monotonic()
    stop = began + seconds
    body = b'{"body":"a note written beside the benchmark"}'
    headers = {"Authorization": f"Bearer {token}", "Content-Type": "application/json"}
    took, statuses = [], {}
    lock = threading.Lock()

    def writer():
        conn = None
        while time.monotonic() < began + 1 or not stopped(stop, stopfile):
            asked = time.monotonic()
            try:
                if conn is None:
                    conn = http.client.HTTPConnection(host, port, timeout=60,
                                                      source_address=("127.0.0.1", 0))
                conn.request("POST", "/quib/cli/notes", body, headers)
                reply = conn.getresponse()
                reply.read()
                status = str(reply.status)
                if reply.getheader("Connection", "").lower() == "close":
                    conn.close()
                    conn = None
            except (OSError, http.client.HTTPException) as e:
                # A request cut with no answer: "Empty reply from server".
                status = "timeout" if isinstance(e, TimeoutError) else "cut"
                if conn is not None:
                    conn.close()
                conn = None
            with lock:
                took.append((time.monotonic() - asked) * 1000)
                statuses[status] = statuses.get(status, 0) + 1
    threads = [threading.Thread(target=writer) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    seen = ",".join(f"{k}×{v}" for k, v in sorted(statuses.items()))
    print(f"{percentile99(took):.2f} {max(took, default=0):.0f} {len(took)} {seen}")


def make_zip(path, count, size):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(count):
            # A few KiB of words of its own, repeated: each note differs,
            # and the zip stays far below the upload's limit.
            block = f"Note {i}.\n" + "\n".join(words_of(76) for _ in range(48)) + "\n"
            text = (block * (size // len(block) + 1))[:size - 1] + "\n"
            z.writestr(f"notes/note-{i:05d}.md", text)


def import_archive(host, port, cookie, path, source, timeout):
    form = exchange(host, port, source, (f"GET /quib/notes/import HTTP/1.1\r\nHost: x\r\n"
                                         f"Cookie: {cookie}\r\nConnection: close\r\n\r\n").encode())
    csrf = re.search(rb'name="csrf" value="([^"]*)"', form).group(1)
    boundary = secrets.token_hex(16).encode()
    with open(path, "rb") as f:
        archive = f.read()
    body = (b"--" + boundary + b'\r\nContent-Disposition: form-data; name="csrf"\r\n\r\n' + csrf +
            b"\r\n--" + boundary + b'\r\nContent-Disposition: form-data; name="archive"; '
            b'filename="notes.zip"\r\nContent-Type: application/zip\r\n\r\n' + archive +
            b"\r\n--" + boundary + b"--\r\n")
    head = (f"POST /quib/notes/import HTTP/1.1\r\nHost: x\r\nCookie: {cookie}\r\n"
            f"Content-Type: multipart/form-data; boundary={boundary.decode()}\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
    s = connect(host, port, source, timeout)

    def send():
        # A refusal may come from the head, before the body is read: the
        # rest of it is then not taken.
        try:
            s.sendall(head + body)
        except OSError:
            pass
    sender = threading.Thread(target=send, daemon=True)
    asked = time.monotonic()
    sender.start()
    reply = b""
    try:
        while len(reply) < 12:
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
        status = reply[9:12].decode() or "cut"
    except TimeoutError:
        status = "timeout"
    except OSError:
        status = "cut"
    took = (time.monotonic() - asked) * 1000
    s.close()
    print(f"{status} {took:.0f}")


def hammer(host, port, cookie, count, seconds, paths):
    stop = time.monotonic() + seconds
    statuses = {}
    lock = threading.Lock()

    def one(k):
        conn, at = None, k
        while time.monotonic() < stop:
            try:
                if conn is None:
                    conn = http.client.HTTPConnection(host, port, timeout=30,
                                                      source_address=("127.0.0.7", 0))
                conn.request("GET", paths[at % len(paths)], headers={"Cookie": cookie})
                reply = conn.getresponse()
                reply.read()
                status = str(reply.status)
            except (OSError, http.client.HTTPException):
                status = "cut"
                if conn is not None:
                    conn.close()
                conn = None
            at += 1
            with lock:
                statuses[status] = statuses.get(status, 0) + 1
    threads = [threading.Thread(target=one, args=(k,)) for k in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    seen = ",".join(f"{k}×{v}" for k, v in sorted(statuses.items()))
    print(f"{sum(statuses.values())} {seen}")


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "seed":
        seed(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]) if len(sys.argv) > 5 else None)
        sys.exit(0)
    if what == "zip":
        make_zip(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        sys.exit(0)
    host, port = sys.argv[2], int(sys.argv[3])
    rest = sys.argv[4:]
    if what == "slow":
        slow(host, port, rest[0], int(rest[1]), float(rest[2]))
    elif what == "uploads":
        uploads(host, port, int(rest[0]), int(rest[1]))
    elif what == "signins":
        signins(host, port, int(rest[0]), float(rest[1]))
    elif what == "session":
        print(session(host, port, rest[0], rest[1]))
    elif what == "parked":
        parked_uploads(host, port, rest[0], int(rest[1]), float(rest[2]))
    elif what == "pages":
        pages(host, port, rest[0], rest[1], int(rest[2]), float(rest[3]))
    elif what == "hoard":
        hoard(host, port, rest[0], rest[1], int(rest[2]), int(rest[3]))
    elif what == "flood":
        flood(host, port, rest[0], float(rest[1]))
    elif what == "health":
        health(host, port, float(rest[0]), rest[1])
    elif what == "writes":
        writes(host, port, rest[0], int(rest[1]), float(rest[2]), rest[3])
    elif what == "import":
        import_archive(host, port, rest[0], rest[1], rest[2], float(rest[3]))
    elif what == "hammer":
        hammer(host, port, rest[0], int(rest[1]), float(rest[2]), rest[3:])
    else:
        sys.exit(__doc__)
