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
# Then quibd is started again on the same database with 300 MiB an account:
#   (j) a 250 MiB import through the page (250 notes of 1 MiB, a zip of
#       2 MB) from 127.0.0.3: another account's POST p99 beside it <= 2x
#       alone (judged against at least 1 ms), every one 201 and none
#       waiting over 1 s;
#   (k) one user asking for a 128 KiB note that renders in ~75 ms, and its
#       version pages, from 64 connections: another user's note view p99
#       <= 3x alone;
#   (l) quibd's RSS under 8 connections asking twice for a version page of
#       a 700 KB note with 2,000 changed places and reading nothing, 64
#       connections of 1 MB listings, and slow readers (slowhttptest -X) of
#       a 3.6 MB listing: each at its peak <= idle + the reply budget
#       (64 MiB) + 32 MiB, and <= idle + 16 MiB 10 s after;
#   (m) 100,000 small notes imported through the page and through `quibd
#       import`: each >= 0.8 of the floor measured in the same run (plain
#       inserts with the search index, bench/import_floor.py); the 250 MiB
#       archive sent by an account without the room for it refused within
#       100 ms;
#   (n) /healthz from 127.0.0.6 beside every one of these: p99 <= 10 ms.
# With QUIBD_BEFORE (an earlier quibd binary) the same clients meet that
# build too, after this one, each request given 30 s (an import 120 s); its
# figures are printed beside, not judged (it has none of these bounds).
# A feature the build lacks shows as a refusal (its status), never a wait.
#
#   bash bench/shares.sh
#
# Environment: QUIBD_BIN (default build/quibd, built here), QUIBD_BEFORE,
# DURATION (seconds per wrk measurement, default 10), CONNECTIONS (wrk, 32).
# About 4 minutes a build at DURATION=8.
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

# /healthz asked beside a scenario, from an address of its own: started,
# then stopped with its p99 (ms) added to $healths under the scenario's tag.
health_start() { # port
    rm -f "$work/health.stop"
    python3 bench/hostile.py health 127.0.0.1 "$1" 900 "$work/health.stop" >"$work/health.out" &
    health_pid=$!
}
health_stop() { # tag
    touch "$work/health.stop"
    wait "$health_pid"
    local p99
    read -r p99 _ <"$work/health.out"
    healths+=("$1:$p99")
}

# quibd's memory, in KiB: now, and its peak since the peak was last reset.
rss_now() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
rss_peak() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }

# A load run beside quibd: "idle peak after" (KiB: before it, its peak,
# 10 s after it ended); the load's own output lands in $work/load.out.
rss_around() { # pid, command...
    local pid=$1 idle peak
    shift
    sleep 1
    idle=$(rss_now "$pid")
    echo 5 >"/proc/$pid/clear_refs" # the peak starts again from now
    "$@" >"$work/load.out" 2>&1 || true
    peak=$(rss_peak "$pid")
    sleep 10
    echo "$idle $peak $(rss_now "$pid")"
}

# A note's ID from the API's answer to its creation.
created_id() { # url, token, JSON file
    curl -sf -H "Authorization: Bearer $2" --data-binary @"$3" "$1/cli/notes" |
        sed 's/.*"id":"\([0-9a-f]*\)".*/\1/'
}

# A note's text as the API's JSON.
note_json() { # text file, JSON file
    python3 -c 'import json, sys; json.dump({"body": open(sys.argv[1]).read()}, open(sys.argv[2], "w"))' "$1" "$2"
}

# The paths of a note's versions, as its history page links them.
version_paths() { # url, cookie, ID
    curl -sf -H "Cookie: $2" "$1/notes/$3/history" | grep -o 'href="[^"]*?version=[0-9]*"' |
        sed 's/^href="//; s/"$//'
}

# Statuses and times of one import through the page: "status ms".
page_import() { # port, cookie, zip
    python3 bench/hostile.py import 127.0.0.1 "$1" "$2" "$3" 127.0.0.3 120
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
    healths=()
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
    health_start "$port"
    read -r e2_rps e2_p99 e2_refused < <(measure_all "${post[@]}")
    health_stop e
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
    health_start "$port"
    read -r f2_rps f2_p99 _ < <(measure_all "${get[@]}")
    wait "$searching"
    health_stop f
    read -r f_slowest f_seen <"$work/f1.out"
    read -r f_long_ms f_long_seen < <(python3 bench/hostile.py pages 127.0.0.1 "$port" "$cookie" "/quib/notes?q=$longest" 4 30)

    echo "$name: (h) 8 connections hoarding the largest page..."
    health_start "$port"
    read -r h_growth h_seen < <(python3 bench/hostile.py hoard 127.0.0.1 "$port" "$cookie" "/quib/notes/$quotes" "$pid" 8)
    health_stop h

    echo "$name: (i) POST alone from another account, then beside a writer filling its limit..."
    read -r i_rps i_p99 _ < <(measure_all "${post[@]}")
    python3 bench/hostile.py flood 127.0.0.1 "$port" "$greedy" $((duration + 20)) >"$work/flood.out" &
    local flooding=$!
    sleep 1
    health_start "$port"
    read -r i2_rps i2_p99 _ < <(measure_all "${post[@]}")
    health_stop i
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
    health_start "$port"
    read -r g2_rps g2_p99 _ < <(measure_all "${get[@]}")
    wait "$viewing"
    health_stop g
    read -r g_slowest g_seen <"$work/g.out"

    # An earlier build may still be rendering: it is not waited for.
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    unset 'pids[-1]'

    # The second half, on the same database: room for the 250 MiB import.
    # What it needs is written while no quibd runs.
    local roomy=()
    [[ "$("$binary" serve --help 2>/dev/null)" == *--max-account-mib* ]] && roomy=(--max-account-mib 300)
    local login
    for login in importer hammer restorer full; do
        printf '%s\n' "$password" | "$binary" user add "$login" --db "$db" >/dev/null 2>&1
    done
    local hammer_token slow_token list_token
    hammer_token=$("$binary" token create hammer --db "$db" 2>/dev/null)
    slow_token=$("$binary" token create slowlist --db "$db" 2>/dev/null)
    list_token=$("$binary" token create biglist --db "$db" 2>/dev/null)
    "$binary" token create restorer2 --db "$db" >/dev/null 2>&1
    python3 bench/hostile.py seed "$db" slowlist 1000 3450
    python3 bench/hostile.py seed "$db" biglist 1000 850
    # 100 MiB of the 300: no room left for 250 MiB more.
    python3 bench/hostile.py seed "$db" full 100 1048576
    # The 100,000 notes of (f) as this build exports them, and the floor
    # under their import, on a copy of the database as it is now.
    "$binary" export --user other --to "$work/$name-many.zip" --db "$db" >/dev/null 2>&1
    python3 -c 'import sqlite3, sys; sqlite3.connect(sys.argv[1]).backup(sqlite3.connect(sys.argv[2]))' \
        "$db" "$work/floor.db"
    local m_floor
    m_floor=$(python3 bench/import_floor.py "$work/floor.db" other)
    rm -f "$work/floor.db"*

    start_quibd "$db" "$name-roomy" "$binary" "${roomy[@]}"
    url=$served port=${served#http://127.0.0.1:}
    port=${port%%/*}
    pid=${pids[-1]}
    local importer_cookie hammer_cookie restorer_cookie full_cookie
    cookie=$(python3 bench/hostile.py session 127.0.0.1 "$port" reader "$password")
    importer_cookie=$(python3 bench/hostile.py session 127.0.0.1 "$port" importer "$password")
    hammer_cookie=$(python3 bench/hostile.py session 127.0.0.1 "$port" hammer "$password")
    restorer_cookie=$(python3 bench/hostile.py session 127.0.0.1 "$port" restorer "$password")
    full_cookie=$(python3 bench/hostile.py session 127.0.0.1 "$port" full "$password")

    # The notes (k) and (l) read, written before anything is in the way.
    # 128 KiB of emphasis: within the bounds of what is rendered, and slow.
    local costly small letter diffnote
    python3 -c 'print("*a* " * 32700)' >"$work/costly.md"
    note_json "$work/costly.md" "$work/costly.json"
    costly=$(created_id "$url" "$hammer_token" "$work/costly.json")
    for letter in b c; do
        python3 -c 'import sys; print(("*" + sys.argv[1] + "* ") * 32700)' "$letter" >"$work/costly.md"
        note_json "$work/costly.md" "$work/costly.json"
        curl -sf -X PUT -H "Authorization: Bearer $hammer_token" --data-binary @"$work/costly.json" \
            "$url/cli/notes/$costly" >/dev/null
    done
    echo '{"body":"a short note of my own, viewed now and then"}' >"$work/small.json"
    small=$(created_id "$url" "$reader" "$work/small.json")
    # 20,000 lines with markup to escape, one in ten changed.
    local l_page_bytes
    python3 - "$work/before.json" "$work/after.json" <<'PY'
import json, sys
lines = [f'<{i:05d}> & "quoted" <b>a line</b>.' for i in range(20000)]
json.dump({"body": "\n".join(lines) + "\n"}, open(sys.argv[1], "w"))
json.dump({"body": "\n".join(l + " changed" if i % 10 == 0 else l
                             for i, l in enumerate(lines)) + "\n"}, open(sys.argv[2], "w"))
PY
    diffnote=$(created_id "$url" "$reader" "$work/before.json")
    curl -sf -X PUT -H "Authorization: Bearer $reader" --data-binary @"$work/after.json" \
        "$url/cli/notes/$diffnote" >/dev/null
    local costly_versions diff_version
    mapfile -t costly_versions < <(version_paths "$url" "$hammer_cookie" "$costly")
    diff_version=$(version_paths "$url" "$cookie" "$diffnote" | head -n 1)

    echo "$name: (j) POST alone, then beside a 250 MiB import through the page..."
    read -r j_p99 j_max _ j_seen < <(python3 bench/hostile.py writes 127.0.0.1 "$port" "$writer" 4 "$duration" "$work/never")
    rm -f "$work/imported"
    (
        page_import "$port" "$importer_cookie" "$work/big.zip" >"$work/j.out"
        touch "$work/imported"
    ) &
    local importing=$!
    health_start "$port"
    # For as long as the import runs (its answer given 120 s at most).
    read -r j2_p99 j2_max _ j2_seen < <(python3 bench/hostile.py writes 127.0.0.1 "$port" "$writer" 4 200 "$work/imported")
    wait "$importing"
    health_stop j
    read -r j_status j_ms <"$work/j.out"

    echo "$name: (k) note views alone, then beside 64 connections on a costly note and its versions..."
    local k_render
    k_render=$(curl -s -o /dev/null -w '%{time_total}' -H "Cookie: $hammer_cookie" "$url/notes/$costly" |
        awk '{ printf "%.0f", $1 * 1000 }')
    local view=("$url/notes/$small" -H "Cookie: $cookie" --timeout 30s)
    # The other user reads as a person's browser does, two pages at a time:
    # the heavy lane runs at most two of one account's at once.
    read -r _ k_p99 k_refused < <(connections=2 measure_all "${view[@]}")
    python3 bench/hostile.py hammer 127.0.0.1 "$port" "$hammer_cookie" 64 $((duration + 2)) \
        "/quib/notes/$costly" "${costly_versions[@]}" >"$work/k.out" &
    local hammering=$!
    sleep 1
    health_start "$port"
    read -r _ k2_p99 k2_refused < <(connections=2 measure_all "${view[@]}")
    health_stop k
    wait "$hammering"
    read -r k_answered k_seen <"$work/k.out"

    echo "$name: (l) RSS beside unread version pages, 1 MB listings and slow readers..."
    local l_slow_bytes l_list_bytes
    l_slow_bytes=$(curl -s -o /dev/null -w '%{size_download}' -H "Authorization: Bearer $slow_token" "$url/cli/notes")
    l_list_bytes=$(curl -s -o /dev/null -w '%{size_download}' -H "Authorization: Bearer $list_token" "$url/cli/notes")
    l_page_bytes=$(curl -s -o /dev/null -w '%{size_download}' -H "Cookie: $cookie" "http://127.0.0.1:$port$diff_version")
    health_start "$port"
    read -r l2_idle l2_peak l2_after < <(rss_around "$pid" python3 bench/hostile.py hoard 127.0.0.1 "$port" \
        "$cookie" "$diff_version" "$pid" 8)
    health_stop l-versions
    local l2_seen l3_seen
    read -r _ l2_seen <"$work/load.out"
    health_start "$port"
    read -r l3_idle l3_peak l3_after < <(rss_around "$pid" wrk -t2 -c64 -d"${duration}s" --timeout 30s \
        -H "Authorization: Bearer $list_token" "$url/cli/notes")
    health_stop l-listings
    l3_seen=$(awk '/Requests\/sec:/ { r = $2 } /Non-2xx/ { n = $NF } /Socket errors/ { s = $0; sub(/^ +/, "", s) }
                   END { printf "%s req/s, %s non-2xx%s", r, n + 0, s ? ", " s : "" }' "$work/load.out")
    # Last: an earlier build keeps what slow readers took.
    local slow=$((duration * 2))
    health_start "$port"
    # slowhttptest sends no header but its cookie: the token rides in it.
    read -r l1_idle l1_peak l1_after < <(rss_around "$pid" timeout $((slow + 30)) slowhttptest -X \
        -c 60 -r 30 -l "$slow" -n 2 -w 512 -y 1024 -z 32 -k 2 -p 5 -u "$url/cli/notes" \
        -j $'quib_bench=1\r\nAuthorization: Bearer '"$slow_token")
    health_stop l-slow
    local l1_seen
    l1_seen=$(sed 's/\x1b\[[0-9;]*m//g' "$work/load.out" |
        awk '$1 == "connected:" { c = $2 } $1 == "closed:" { d = $2 } $1 == "error:" { e = $2 }
             /service available:/ { a = $NF }
             END { printf "%s connected, %s closed, %s errors, service available: %s", c, d, e, a }')

    echo "$name: (m) 100,000 notes imported through the page and by quibd import, then a refused 250 MiB..."
    local m_notes=100000
    health_start "$port"
    read -r m_status m_ms < <(page_import "$port" "$restorer_cookie" "$work/$name-many.zip")
    local m_start m_end m_cli
    m_start=$(date +%s.%N)
    timeout 600 "$binary" import --user restorer2 --from "$work/$name-many.zip" --db "$db" >/dev/null 2>&1 &&
        m_cli=ok || m_cli=failed
    m_end=$(date +%s.%N)
    read -r m2_status m2_ms < <(page_import "$port" "$full_cookie" "$work/big.zip")
    health_stop m
    local m_rate=0 m_cli_rate=0
    [ "$m_status" = 200 ] && m_rate=$(awk -v n="$m_notes" -v ms="$m_ms" 'BEGIN { printf "%.0f", n / (ms / 1000) }')
    [ "$m_cli" = ok ] && m_cli_rate=$(awk -v a="$m_start" -v b="$m_end" -v n="$m_notes" 'BEGIN { printf "%.0f", n / (b - a) }')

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

    printf '| %s | (j) POST alone: p99 %s ms, slowest %s ms (%s); beside the 250 MiB page import (%s after %s ms): p99 %s ms, slowest %s ms (%s) |\n' \
        "$name" "$j_p99" "$j_max" "$j_seen" "$j_status" "$j_ms" "$j2_p99" "$j2_max" "$j2_seen" >>"$work/table"
    printf '| %s | (k) note view alone: p99 %s ms, %s refused; beside 64 connections on a 128 KiB note (%s ms a view alone) and its %s versions (%s answered: %s): p99 %s ms, %s refused |\n' \
        "$name" "$k_p99" "$k_refused" "$k_render" "${#costly_versions[@]}" "$k_answered" "$k_seen" "$k2_p99" "$k2_refused" >>"$work/table"
    printf '| %s | (l) RSS idle / peak / 10 s after, MiB: 8 hoarding a %s-byte version page (%s): %s / %s / %s; 64 connections of a %s-byte listing (%s): %s / %s / %s; slow readers of a %s-byte listing (%s): %s / %s / %s |\n' \
        "$name" "$l_page_bytes" "$l2_seen" $((l2_idle / 1024)) $((l2_peak / 1024)) $((l2_after / 1024)) \
        "$l_list_bytes" "$l3_seen" $((l3_idle / 1024)) $((l3_peak / 1024)) $((l3_after / 1024)) \
        "$l_slow_bytes" "$l1_seen" $((l1_idle / 1024)) $((l1_peak / 1024)) $((l1_after / 1024)) >>"$work/table"
    printf '| %s | (m) floor: %s notes/s; page import of %s notes: %s after %s ms, %s notes/s; quibd import: %s, %s notes/s; the 250 MiB import past the quota: %s after %s ms |\n' \
        "$name" "$m_floor" "$m_notes" "$m_status" "$m_ms" "$m_rate" "$m_cli" "$m_cli_rate" "$m2_status" "$m2_ms" >>"$work/table"
    printf '| %s | (n) /healthz p99 beside each, ms: %s |\n' "$name" "${healths[*]}" >>"$work/table"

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
        # Every write beside the import made, none waiting over a second.
        local j_all=0
        [[ $j2_seen =~ ^201×[0-9]+$ ]] && j_all=1
        check j "$j_status == 200 && $j_all && $j2_max <= 1000 && $j2_p99 <= 2 * ($j_p99 > $floor ? $j_p99 : $floor)"
        check k "$k_refused == 0 && $k2_refused == 0 && $k2_p99 <= 3 * ($k_p99 > $floor ? $k_p99 : $floor)"
        # The replies' budget, in KiB: --max-buffered-mib's default.
        local budget=65536 which
        for which in 1 2 3; do
            local idle_of="l${which}_idle" peak_of="l${which}_peak" after_of="l${which}_after"
            check l "${!peak_of} <= ${!idle_of} + $budget + 32768 && ${!after_of} <= ${!idle_of} + 16384"
        done
        local m2_refused=0
        [[ $m2_status =~ ^[45][0-9][0-9]$ ]] && m2_refused=1
        check m "$m_rate >= 0.8 * $m_floor && $m_cli_rate >= 0.8 * $m_floor && $m2_refused && $m2_ms <= 100"
        local each
        for each in "${healths[@]}"; do
            check "n, ${each%%:*}" "${each#*:} <= 10"
        done
    fi
}

: >"$work/table"
python3 bench/hostile.py zip "$work/big.zip" 250 1048576
run_build quibd "$QUIBD_BIN" --max-account-mib 64
[ -n "${QUIBD_BEFORE:-}" ] && run_build before "$QUIBD_BEFORE"
printf '\n| build | figures |\n|---|---|\n'
cat "$work/table"
echo
[ "$status" -eq 0 ] && echo "targets met" || echo "target missed" >&2
exit "$status"
