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
"""

import re
import selectors
import socket
import statistics
import sys
import threading
import time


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


if __name__ == "__main__":
    what, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    rest = sys.argv[4:]
    if what == "slow":
        slow(host, port, rest[0], int(rest[1]), float(rest[2]))
    elif what == "uploads":
        uploads(host, port, int(rest[0]), int(rest[1]))
    elif what == "signins":
        signins(host, port, int(rest[0]), float(rest[1]))
    else:
        sys.exit(__doc__)
