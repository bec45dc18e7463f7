#!/usr/bin/env bash
# What keeping deletions and changes costs, on SQLite, one run, every figure
# printed:
#   (a) POST, PUT (each a change of text, so a version is kept) and DELETE
#       (to the trash) through the API, beside the build before
#       (QUIBD_BEFORE): each at least 90% of its requests/s;
#   (b) the export of 100,000 notes of about 500 bytes (~50 MB) from the
#       page: quibd's peak RSS at most 32 MiB over its idle RSS, and at
#       least 50 MB/s; `quibd export` of the same, timed too;
#   (c) `quibd import` of that archive into another account: at least
#       20,000 notes/s;
#   (d) 100,000 notes deleted more than --trash-days ago, purged by quibd
#       as it starts while GET runs at full rate: GET's p99 within 2x of
#       its p99 alone; how long the whole purge takes is printed.
#
#   QUIBD_BEFORE=/tmp/before/build/quibd bash bench/kept.sh
#
# Environment: QUIBD_BIN (default build/quibd, built here), QUIBD_BEFORE
# (without it, (a) is measured but not compared), DURATION (seconds per wrk
# run, default 10), CONNECTIONS (wrk, 32), NOTES (for b-d, 100000).
# Exits non-zero when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/.."

duration=${DURATION:-10}
connections=${CONNECTIONS:-32}
notes=${NOTES:-100000}

# shellcheck source=bench/common.sh
source bench/common.sh
scripts/deps bench-kept
build_quibd
ulimit -n "$(ulimit -Hn)"
make_workspace
missed=0

token_for() { # binary, database, login
    "$1" token create "$3" --db "$2" | tail -n 1
}

# Every note ID of a database, one a line.
note_ids() { # database
    python3 -c 'import sqlite3, sys
for (i,) in sqlite3.connect(sys.argv[1]).execute("SELECT id FROM notes"):
    print(i)' "$1"
}

# A wrk script that sends each ID of the file once, with the method given.
cat >"$work/each.lua" <<'LUA'
local ids, at, counter = {}, 0, 0
local method = os.getenv("METHOD")
for line in io.lines(os.getenv("IDS")) do ids[#ids + 1] = line end
function setup(thread)
  thread:set("offset", counter)
  counter = counter + 1
end
function init()
  at = offset
end
function request()
  at = at + 2
  local id = ids[(at % #ids) + 1]
  local body = nil
  if method == "PUT" then body = '{"body":"changed text ' .. at .. ' of a note"}' end
  -- Headers given here replace wrk's own (the token among them).
  local headers = {["Content-Type"] = "application/json"}
  for name, value in pairs(wrk.headers) do headers[name] = value end
  return wrk.format(method, wrk.path .. "/" .. id, headers, body)
end
LUA
cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"body":"a note written by the benchmark, long enough to be a line"}'
wrk.headers["Content-Type"] = "application/json"
LUA

# (a) one build's POST, PUT and DELETE: "post put delete" requests/s.
writes() { # binary, name
    local binary=$1 name=$2 db="$work/$2.db"
    start_quibd "$db" "$name" "$binary"
    stop_quibd
    local token
    token=$(token_for "$binary" "$db" alice)
    start_quibd "$db" "$name" "$binary"
    local post put delete
    post=$(measure "$served/cli/notes" -s "$work/post.lua" -H "Authorization: Bearer $token")
    note_ids "$db" >"$work/$name.ids"
    # Each PUT changes a note's text; each DELETE takes a note not yet deleted.
    put=$(METHOD=PUT IDS="$work/$name.ids" measure "$served/cli/notes" -s "$work/each.lua" \
        -H "Authorization: Bearer $token")
    # Deletes are quicker than the POSTs that made the notes: a quarter of
    # the time leaves each thread notes to spare.
    local quarter=$(((duration + 3) / 4))
    delete=$(METHOD=DELETE IDS="$work/$name.ids" duration=$quarter \
        measure "$served/cli/notes" -s "$work/each.lua" -H "Authorization: Bearer $token")
    stop_quibd
    echo "${post%% *} ${put%% *} ${delete%% *} $(wc -l <"$work/$name.ids")"
}

echo "== (a) writes through the API, ${duration}s each, $connections connections"
read -r post put delete made < <(writes "$QUIBD_BIN" now)
echo "this build:  POST $post/s, PUT $put/s, DELETE $delete/s (of $made notes)"
if [ -n "${QUIBD_BEFORE:-}" ]; then
    read -r bpost bput bdelete bmade < <(writes "$(realpath "$QUIBD_BEFORE")" before)
    echo "build before: POST $bpost/s, PUT $bput/s, DELETE $bdelete/s (of $bmade notes)"
    for pair in "POST $post $bpost" "PUT $put $bput" "DELETE $delete $bdelete"; do
        read -r what mine theirs <<<"$pair"
        ratio=$(awk -v a="$mine" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
        verdict=ok
        awk -v r="$ratio" 'BEGIN { exit !(r >= 0.90) }' || { verdict=MISSED; missed=1; }
        echo "  $what: $ratio of before (target >= 0.90) $verdict"
    done
fi

# A database of $notes notes of about 500 bytes for alice, and bob with 100.
db="$work/many.db"
start_quibd "$db" many
stop_quibd
alice=$(token_for "$QUIBD_BIN" "$db" alice)
bob=$(token_for "$QUIBD_BIN" "$db" bob)
printf '%s\n' "a long enough password" | "$QUIBD_BIN" user passwd alice --db "$db" >/dev/null
python3 - "$db" "$notes" <<'PY'
import random, secrets, sqlite3, sys
db, count = sys.argv[1], int(sys.argv[2])
words = [secrets.token_hex(random.randint(2, 5)) for _ in range(5000)]
c = sqlite3.connect(db)
alice, bob = (c.execute("SELECT id FROM accounts WHERE login = ?", (l,)).fetchone()[0]
              for l in ("alice", "bob"))
t = 1_797_000_000_000_000
def note(n):
    text = " ".join(random.choice(words) for _ in range(70))[:500]
    return (secrets.token_hex(16), text, t + n, t + n)
c.executemany("INSERT INTO notes (id, account_id, body, created_at, updated_at) "
              "VALUES (?, " + str(alice) + ", ?, ?, ?)", (note(n) for n in range(count)))
c.executemany("INSERT INTO notes (id, account_id, body, created_at, updated_at) "
              "VALUES (?, " + str(bob) + ", ?, ?, ?)", (note(n) for n in range(100)))
# Where the search index takes a transaction's notes just before its commit,
# as quibd's writes do.
if c.execute("SELECT 1 FROM sqlite_schema WHERE name = 'notes_unindexed'").fetchone():
    c.execute("INSERT INTO notes_search (rowid, body) SELECT n.seq, n.body "
              "FROM notes_unindexed u JOIN notes n ON n.seq = u.seq")
    c.execute("DELETE FROM notes_unindexed")
c.commit()
PY

echo "== (b) export of $notes notes"
start_quibd "$db" many
pid=${pids[-1]}
jar="$work/jar"
page=$(curl -s -c "$jar" -b "$jar" "$served/tokens")
csrf=$(sed -n 's/.*name="csrf" value="\([^"]*\)".*/\1/p' <<<"$page" | head -n 1)
curl -s -c "$jar" -b "$jar" -o /dev/null --data-urlencode "csrf=$csrf" -d login=alice \
    --data-urlencode "password=a long enough password" "$served/tokens/sign-in"
# Warm: the first export reads the database into the page cache.
curl -s -b "$jar" -o "$work/warm.zip" "$served/notes/export"
idle=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
peak=0
(
    while kill -0 "$pid" 2>/dev/null; do
        awk '/^VmRSS/ { print $2 }' "/proc/$pid/status"
        sleep 0.01
    done
) >"$work/rss" &
watcher=$!
start=$(date +%s.%N)
curl -s -b "$jar" -o "$work/export.zip" -w '%{http_code}' "$served/notes/export" >"$work/code"
end=$(date +%s.%N)
kill "$watcher" 2>/dev/null || true
wait "$watcher" 2>/dev/null || true
peak=$(sort -n "$work/rss" | tail -n 1)
[ "$(cat "$work/code")" = 200 ] || { echo "export answered $(cat "$work/code")" >&2; exit 1; }
files=$(unzip -l "$work/export.zip" | tail -n 1 | awk '{ print $2 }')
bodies=$(python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute(
    "SELECT sum(length(CAST(body AS BLOB))) FROM notes n JOIN accounts a ON a.id = n.account_id "
    "WHERE a.login = ?", ("alice",)).fetchone()[0])' "$db")
seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
rate=$(awk -v n="$bodies" -v s="$seconds" 'BEGIN { printf "%.1f", n / s / 1e6 }')
grown=$(((peak - idle) / 1024))
echo "page: $files files ($((bodies / 1000000)) MB of notes, $(($(stat -c %s "$work/export.zip") / 1000000)) MB zipped) in ${seconds}s: $rate MB/s (target >= 50)"
echo "quibd RSS: idle $((idle / 1024)) MiB, peak $((peak / 1024)) MiB: +$grown MiB (target <= 32)"
awk -v r="$rate" 'BEGIN { exit !(r >= 50) }' || { echo "  MISSED: export rate"; missed=1; }
[ "$grown" -le 32 ] || { echo "  MISSED: export memory"; missed=1; }
stop_quibd
/usr/bin/time -f '%e %M' -o "$work/cli.time" \
    "$QUIBD_BIN" export --user alice --to "$work/cli.zip" --db "$db" >/dev/null
read -r cliseconds clikib <"$work/cli.time"
echo "quibd export: ${cliseconds}s, peak RSS $((clikib / 1024)) MiB"

echo "== (c) import of that archive into another account"
"$QUIBD_BIN" token create carol --db "$db" >/dev/null
cp "$db" "$work/floor.db"
start=$(date +%s.%N)
"$QUIBD_BIN" import --user carol --from "$work/export.zip" --db "$db"
end=$(date +%s.%N)
irate=$(awk -v a="$start" -v b="$end" -v n="$notes" 'BEGIN { printf "%.0f", n / (b - a) }')
echo "imported $notes notes: $irate notes/s (target >= 20000)"
# The floor under it: the same notes inserted by plain SQL in one
# transaction, into a copy of the database as it was before the import.
floor=$(python3 bench/import_floor.py "$work/floor.db" alice)
echo "the same notes by plain SQL INSERTs in one transaction: $floor notes/s (import: $(awk -v a="$irate" -v b="$floor" 'BEGIN { printf "%.2f", a / b }') of that)"
[ "$irate" -ge 20000 ] || { echo "  MISSED: import rate"; missed=1; }

echo "== (d) purging $notes expired notes beside GET"
start_quibd "$db" alone "" --trash-days 0
alone=$(measure "$served/cli/notes" -H "Authorization: Bearer $bob")
stop_quibd
python3 -c 'import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
c.execute("UPDATE notes SET deleted_at = 1 "
          "WHERE account_id = (SELECT id FROM accounts WHERE login = ?)", ("alice",))
c.commit()' "$db"
start_quibd "$db" purging
began=$(date +%s.%N)
beside=$(measure "$served/cli/notes" -H "Authorization: Bearer $bob")
# The rest of the purge, however long it takes (at most 5 minutes).
trashed() {
    python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute(
    "SELECT count(*) FROM notes WHERE deleted_at IS NOT NULL").fetchone()[0])' "$db"
}
left=$(trashed)
for _ in $(seq 600); do
    [ "$left" = 0 ] && break
    sleep 0.5
    left=$(trashed)
done
ended=$(date +%s.%N)
stop_quibd
purged=$(awk -v a="$began" -v b="$ended" -v n="$notes" 'BEGIN { printf "%.1fs, %.0f notes/s", b - a, n / (b - a) }')
echo "GET alone: ${alone% *}/s, p99 ${alone#* } ms; beside the purge: ${beside% *}/s, p99 ${beside#* } ms (target <= 2x)"
echo "purged $notes notes in $purged; left: $left"
awk -v a="${alone#* }" -v b="${beside#* }" 'BEGIN { exit !(b <= 2 * a) }' ||
    { echo "  MISSED: GET p99 beside the purge"; missed=1; }
[ "$left" = 0 ] || { echo "  MISSED: the purge did not finish"; missed=1; }
exit "$missed"
