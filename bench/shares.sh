#!/usr/bin/env bash
# Every client's share bounded: quibd against a greedy signed-in user and a
# hostile client, each from loopback addresses of its own (bench/hostile.py
# does the clients' part), one run, every figure printed:
#   (e) 64 uploads of 1 MiB with a token from one address, parked a byte a
#       second, while other addresses write: their POSTs all 201, p99 <= 2x
#       alone;
#   (f) 4 concurrent searches of 1,000 words, and of the most a search may
#       hold (32 words), from one account, on 100,000 notes of another
#       account: each answered within 2 s; GET /cli/notes p99 beside them
#       <= 2x alone;
#   (g) a 600 KB note of "![[]()" viewed by 4 clients at once: each answer
#       within 1 s; GET p99 beside them <= 2x alone;
#   (h) 8 connections from one address each asking twice for the largest
#       page (a note of 1,000,000 '>') and reading nothing: quibd's RSS
#       grows by at most 64 MiB;
#   (i) one account writing 1 MiB notes from four connections into a limit
#       of 64 MiB: other accounts' POST p99 <= 3x alone; the writer is
#       refused with 507 once full and holds no more than the limit.
# With QUIBD_BEFORE (an earlier quibd binary) the same clients meet that
# build too, after this one, each request given 30 s; its figures are
# printed beside, not judged (it has none of these bounds).
#
#   bash bench/shares.sh
#
# Environment: QUIBD_BIN (default build/quibd, built here), QUIBD_BEFORE,
# DURATION (seconds per wrk measurement, default 10), CONNECTIONS (wrk, 32).
# Exits non-zero when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/.."

duration=${DURATION:-10}
connections=${CONNECTIONS:-32}

# shellcheck source=bench/common.sh
source bench/common.sh
scripts/deps bench-shares
build_quibd
ulimit -n "$(ulimit -Hn)"
make_workspace

password="a long enough password"
cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"body":"a note written by the benchmark"}'
wrk.headers["Content-Type"] = "application/json"
LUA

# wrk's "requests/s p99-ms non-2xx", without stopping at a refusal.
measure_all() { # url, extra wrk arguments...
    local target=$1
    shift
    wrk -t2 -c"$connections" -d"${duration}s" --latency "$@" "$target" >"$work/wrk.out" || true
    local refused
    refused=$(awk '/Non-2xx/ { print $NF }' "$work/wrk.out")
    sed -i '/Non-2xx/d; /Socket errors/d' "$work/wrk.out"
    echo "$(report "$work/wrk.out") ${refused:-0}"
}

# A page asked for by 4 clients at once, over and over for the length of a
# wrk run; the slowest answer and every status seen.
pages_for_a_while() { # port, cookie, path
    local end=$((SECONDS + duration)) slowest=0 seen=""
    while [ "$SECONDS" -lt "$end" ]; do
        read -r took statuses < <(python3 bench/hostile.py pages 127.0.0.1 "$1" "$2" "$3" 4 30)
        [ "$took" -gt "$slowest" ] && slowest=$took
        seen="$seen,$statuses"
    done
    echo "$slowest $(tr ',' '\n' <<<"${seen#,}" | sort | uniq -c | awk '{ printf "%s%s×%s", s, $2, $1; s = "," }')"
}

run_build() { # name, binary, more serve arguments...
    local name=$1 binary=$2
    shift 2
    local db="$work/$name.db"
    # Only serve makes a database; the admin commands then work beside it.
    start_quibd "$db" "$name" "$binary" "$@"
    local url=$served port=${served#http://127.0.0.1:}
    port=${port%%/*}
    local pid=${pids[-1]}
    local lister greedy writer reader
    lister=$("$binary" token create lister --db "$db" 2>/dev/null)
    greedy=$("$binary" token create greedy --db "$db" 2>/dev/null)
    writer=$("$binary" token create writer --db "$db" 2>/dev/null)
    "$binary" token create other --db "$db" >/dev/null 2>&1
    printf '%s\n' "$password" | "$binary" user add reader --db "$db" >/dev/null 2>&1
    reader=$("$binary" token create reader --db "$db" 2>/dev/null)
    python3 bench/hostile.py seed "$db" other 100000
    for i in $(seq 20); do
        curl -sf -H "Authorization: Bearer $lister" -d "{\"body\":\"note $i\"}" "$url/cli/notes" >/dev/null
    done
    local brackets quotes
    python3 -c 'print("{\"body\":\"" + "![[]()" * 100000 + "\"}")' >"$work/brackets.json"
    python3 -c 'print("{\"body\":\"" + ">" * 1000000 + "\"}")' >"$work/quotes.json"
    brackets=$(curl -sf -H "Authorization: Bearer $reader" --data-binary @"$work/brackets.json" "$url/cli/notes" |
        sed 's/.*"id":"\([0-9a-f]*\)".*/\1/')
    quotes=$(curl -sf -H "Authorization: Bearer $reader" --data-binary @"$work/quotes.json" "$url/cli/notes" |
        sed 's/.*"id":"\([0-9a-f]*\)".*/\1/')
    local cookie
    cookie=$(python3 bench/hostile.py session 127.0.0.1 "$port" reader "$password")
    local get=("$url/cli/notes" -H "Authorization: Bearer $lister")
    local post=("$url/cli/notes" -H "Authorization: Bearer $writer" -s "$work/post.lua")

    echo "$name: (e) POST alone, then beside 64 parked uploads from 127.0.0.2..."
    read -r e_rps e_p99 e_refused < <(measure_all "${post[@]}")
    python3 bench/hostile.py parked 127.0.0.1 "$port" "$greedy" 64 $((duration + 2)) >"$work/parked.out" &
    local parked=$!
    sleep 1
    read -r e2_rps e2_p99 e2_refused < <(measure_all "${post[@]}")
    wait "$parked"
    read -r e_admitted e_turned <"$work/parked.out"

    echo "$name: (f) GET alone, then beside searches..."
    read -r f_rps f_p99 _ < <(measure_all "${get[@]}")
    local thousand longest
    thousand=$(python3 -c 'import urllib.parse; print(urllib.parse.quote(" ".join(["the"] * 1000)))')
    longest=$(python3 -c 'import urllib.parse, sys; sys.path.insert(0, "bench"); import hostile
print(urllib.parse.quote(" ".join(hostile.WORDS[:31]) + " t"))')
    pages_for_a_while "$port" "$cookie" "/quib/notes?q=$thousand" >"$work/f1.out" &
    local searching=$!
    read -r f2_rps f2_p99 _ < <(measure_all "${get[@]}")
    wait "$searching"
    read -r f_slowest f_seen <"$work/f1.out"
    read -r f_long_ms f_long_seen < <(python3 bench/hostile.py pages 127.0.0.1 "$port" "$cookie" "/quib/notes?q=$longest" 4 30)

    echo "$name: (h) 8 connections hoarding the largest page..."
    read -r h_growth h_seen < <(python3 bench/hostile.py hoard 127.0.0.1 "$port" "$cookie" "/quib/notes/$quotes" "$pid" 8)

    echo "$name: (i) POST alone from another account, then beside a writer filling its limit..."
    read -r i_rps i_p99 _ < <(measure_all "${post[@]}")
    python3 bench/hostile.py flood 127.0.0.1 "$port" "$greedy" $((duration + 20)) >"$work/flood.out" &
    local flooding=$!
    sleep 1
    read -r i2_rps i2_p99 _ < <(measure_all "${post[@]}")
    wait "$flooding"
    read -r i_created i_full i_other <"$work/flood.out"
    local i_stored
    i_stored=$(python3 -c 'import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
print(con.execute("SELECT coalesce(sum(length(CAST(body AS BLOB))), 0) FROM notes JOIN accounts a ON a.id = account_id WHERE a.login = ?", ("greedy",)).fetchone()[0])' "$db")

    echo "$name: (g) GET alone, then beside the 600 KB note of brackets viewed by 4 at once..."
    read -r g_rps g_p99 _ < <(measure_all "${get[@]}")
    pages_for_a_while "$port" "$cookie" "/quib/notes/$brackets" >"$work/g.out" &
    local viewing=$!
    read -r g2_rps g2_p99 _ < <(measure_all "${get[@]}")
    wait "$viewing"
    read -r g_slowest g_seen <"$work/g.out"

    # An earlier build may still be rendering: it is not waited for.
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    unset 'pids[-1]'

    printf '| %s | (e) POST alone: %s req/s, p99 %s ms, %s refused; beside 64 parked uploads (%s held, %s turned away): %s req/s, p99 %s ms, %s refused |\n' \
        "$name" "$e_rps" "$e_p99" "$e_refused" "$e_admitted" "$e_turned" "$e2_rps" "$e2_p99" "$e2_refused" >>"$work/table"
    printf '| %s | (f) GET alone: p99 %s ms; beside 1,000-word searches: p99 %s ms, slowest search %s ms (%s); 32-word searches: slowest %s ms (%s) |\n' \
        "$name" "$f_p99" "$f2_p99" "$f_slowest" "$f_seen" "$f_long_ms" "$f_long_seen" >>"$work/table"
    printf '| %s | (g) GET alone: p99 %s ms; beside 4 views of the bracket note: p99 %s ms; slowest view %s ms (%s) |\n' \
        "$name" "$g_p99" "$g2_p99" "$g_slowest" "$g_seen" >>"$work/table"
    printf '| %s | (h) RSS growth with 8 hoarding connections: %s KiB (%s) |\n' "$name" "$h_growth" "$h_seen" >>"$work/table"
    printf '| %s | (i) POST alone: p99 %s ms; beside the writer: p99 %s ms; writer: %s made, %s told 507, %s other; stored %s bytes |\n' \
        "$name" "$i_p99" "$i2_p99" "$i_created" "$i_full" "$i_other" "$i_stored" >>"$work/table"

    if [ "$name" = quibd ]; then
        status=0
        check() { awk "BEGIN { exit !($2) }" || { echo "($1) missed" >&2; status=1; }; }
        # A p99 under a millisecond moves by more than itself from run to
        # run: GET's "2x alone" is judged against at least 1 ms.
        local floor=1
        check e "$e2_refused == 0 && $e2_p99 <= 2 * $e_p99"
        check f "$f_slowest <= 2000 && $f_long_ms <= 2000 && $f2_p99 <= 2 * ($f_p99 > $floor ? $f_p99 : $floor)"
        check g "$g_slowest <= 1000 && $g2_p99 <= 2 * ($g_p99 > $floor ? $g_p99 : $floor)"
        check h "$h_growth <= 65536"
        check i "$i2_p99 <= 3 * $i_p99 && $i_full > 0 && $i_stored <= 64 * 1048576"
    fi
}

: >"$work/table"
run_build quibd "$QUIBD_BIN" --max-account-mib 64
[ -n "${QUIBD_BEFORE:-}" ] && run_build before "$QUIBD_BEFORE"
printf '\n| build | figures |\n|---|---|\n'
cat "$work/table"
echo
[ "$status" -eq 0 ] && echo "targets met" || echo "target missed" >&2
exit "$status"
