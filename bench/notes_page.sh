#!/usr/bin/env bash
# The notes pages' benchmark, on SQLite: one account with 100,000 notes of
# about 200 bytes; one connection at a time (wrk -c1), each request's latency:
#   the API's GET of 20 notes (the reference, quibd --list-limit 20),
#   /notes (the first page of 50),
#   /notes?q=WORD   a word in 1% of the notes,
#   /notes?q=PRE    a prefix of that word (the last word is a prefix),
#   /notes?q=PR     a two-letter prefix matching many words.
# Then the size on disk of the notes table and its indexes beside the search
# index's.
#
#   bash bench/notes_page.sh
#
# Targets: /notes median at most 3x the API GET's; the word search median at
# most 10 ms and p99 at most 50 ms; the prefix search median at most 20 ms.
# The script exits non-zero when one is missed.
#
# Environment:
#   QUIBD_BIN  the quibd binary (default: build/quibd, built here)
#   DURATION   seconds per measurement (default: 5)
#   NOTES      notes to make (default: 100000)
set -euo pipefail
cd "$(dirname "$0")/.."

duration=${DURATION:-5}
notes=${NOTES:-100000}

# shellcheck source=bench/common.sh
source bench/common.sh
scripts/deps bench-notes-page
build_quibd

make_workspace
db=$work/quibd.db

# quibd makes the database; the notes go in through SQLite itself (the
# store's triggers index them as the API's writes would), and a browser
# session beside them.
start_quibd "$db" quibd "" --list-limit 20
stop_quibd
token=$("$QUIBD_BIN" token create alice --db "$db" 2>/dev/null | grep -o 'quib_[A-Za-z0-9_-]*')
secret=$(python3 - "$db" "$notes" <<'PY'
import hashlib, random, secrets, sqlite3, sys
db, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(1)
syllables = ["ka", "lo", "mi", "ne", "ru", "ta", "po", "si", "ve", "do", "an", "el", "or", "us"]
vocabulary = sorted({"".join(rng.choice(syllables) for _ in range(rng.randint(2, 4)))
                     for _ in range(3000)})
c = sqlite3.connect(db)
account = c.execute("SELECT id FROM accounts WHERE login = 'alice'").fetchone()[0]
start = 1_765_000_000_000_000
def body(i):
    words = []
    while sum(len(w) + 1 for w in words) < 200:
        words.append(rng.choice(vocabulary))
    if i % 100 == 0:
        words[rng.randrange(len(words))] = "zebra"
    return " ".join(words)
c.execute("BEGIN")
c.executemany("INSERT INTO notes (id, account_id, body, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
              ((secrets.token_hex(16), account, body(i), start + i * 1000, start + i * 1000)
               for i in range(count)))
# The search index takes a transaction's notes just before its commit.
if c.execute("SELECT 1 FROM sqlite_schema WHERE name = 'notes_unindexed'").fetchone():
    c.execute("INSERT INTO notes_search (rowid, body) SELECT n.seq, n.body "
              "FROM notes_unindexed u JOIN notes n ON n.seq = u.seq")
    c.execute("DELETE FROM notes_unindexed")
secret = secrets.token_urlsafe(32)
c.execute("INSERT INTO sessions (hash, account_id, created_at, expires_at) VALUES (?, ?, ?, ?)",
          (hashlib.sha256(secret.encode()).hexdigest(), account, 0, 2**62))
c.commit()
c.execute("PRAGMA wal_checkpoint(TRUNCATE)")
print(secret)
PY
)
start_quibd "$db" quibd "" --list-limit 20
cookie="Cookie: quib_session=$secret"
matches() { curl -s -H "$cookie" "$served/notes?q=$1" | grep -c '^<li>' || true; }
echo "notes: $notes; the word's page shows $(matches zebra) notes (50 at most), the prefix's $(matches zeb), the two letters' $(matches ka)"

# wrk's latency distribution: the median and the 99th percentile, in ms.
measure() { # label, url, header
    local out
    out=$(wrk -t1 -c1 -d"${duration}s" --latency -H "$3" "$2")
    python3 - "$1" "$out" <<'PY'
import re, sys
label, out = sys.argv[1], sys.argv[2]
def ms(pct):
    m = re.search(r"^\s+%s%%\s+([\d.]+)(us|ms|s)\s*$" % pct, out, re.M)
    value, unit = float(m.group(1)), m.group(2)
    return value / 1000 if unit == "us" else value * 1000 if unit == "s" else value
requests = re.search(r"^\s*(\d+) requests in", out, re.M).group(1)
print(f"{label}\t{ms(50):.2f}\t{ms(99):.2f}\t{requests}")
PY
}

results=$work/results
{
    measure "API GET, 20 notes" "$served/cli/notes" "Authorization: Bearer $token"
    measure "/notes, first page" "$served/notes" "$cookie"
    measure "search: a word in 1%" "$served/notes?q=zebra" "$cookie"
    measure "search: its prefix" "$served/notes?q=zeb" "$cookie"
    measure "search: two letters" "$served/notes?q=ka" "$cookie"
} >"$results"
stop_quibd

python3 - "$results" "$db" <<'PY'
import sqlite3, sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
print("| request | median ms | p99 ms | requests |")
print("|---|---|---|---|")
for label, median, p99, count in rows:
    print(f"| {label} | {median} | {p99} | {count} |")
t = {label: (float(m), float(p)) for label, m, p, _ in rows}
api, page = t["API GET, 20 notes"][0], t["/notes, first page"][0]
word, prefix = t["search: a word in 1%"], t["search: its prefix"]
print(f"/notes / API GET: {page / api:.2f}x (target 3x)")
c = sqlite3.connect(sys.argv[2])
sizes = dict(c.execute("SELECT name, sum(pgsize) FROM dbstat GROUP BY name"))
table = sum(v for k, v in sizes.items() if k in ("notes", "notes_by_recency", "sqlite_autoindex_notes_1"))
index = sum(v for k, v in sizes.items() if k.startswith("notes_search"))
print(f"on disk: notes table with its indexes {table / 2**20:.1f} MiB, search index {index / 2**20:.1f} MiB")
missed = []
if page > 3 * api: missed.append("/notes median above 3x the API GET's")
if word[0] > 10: missed.append("word search median above 10 ms")
if word[1] > 50: missed.append("word search p99 above 50 ms")
if prefix[0] > 20: missed.append("prefix search median above 20 ms")
for m in missed:
    print("missed: " + m)
sys.exit(1 if missed else 0)
PY
