#!/usr/bin/env bash
# quibd under hostile clients, each from loopback addresses of its own
# (bench/hostile.py does the clients' part), one run, every figure printed:
#   (a) 5,000 connections from 127.0.0.2 parked in their request heads (a
#       byte every 1.5 s, reopened as they are closed) while `whoami` is asked
#       from 127.0.0.1 ten times a second: p99 <= 50 ms, none failed;
#   (b) 2,000 uploads announcing 1 MiB, without a token, trickled from 40
#       addresses: quibd's peak RSS <= idle + 64 MiB, and back near idle
#       (within 16 MiB) after they close;
#   (c) bursts of 40 concurrent sign-ins from 20 addresses each while wrk
#       drives GET /cli/notes: GET p99 <= 2x its p99 without them;
#   (d) with QUIBD_BEFORE (an earlier quibd binary), GET and POST requests/s
#       within 10% of that build's, measured alternately in the same run.
#
#   bash bench/hostile.sh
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
scripts/deps bench-hostile

build_quibd
# 5,000 parked connections, and quibd's own.
ulimit -n "$(ulimit -Hn)"

make_workspace

# An account with 20 notes to list, another to write with.
seed() { # database, url, binary
    token=$("$3" token create bench --db "$1" 2>/dev/null)
    writer=$("$3" token create writer --db "$1" 2>/dev/null)
    for i in $(seq 20); do
        curl -sf -H "Authorization: Bearer $token" -d "{\"body\":\"note $i\"}" "$2/cli/notes" >/dev/null
    done
}

start_quibd "$work/quibd.db" quibd
url=$served
quibd_pid=${pids[-1]}
seed "$work/quibd.db" "$url" "$QUIBD_BIN"
port=${url#http://127.0.0.1:}
port=${port%%/*}
status=0

echo "(a) 5000 parked connections from 127.0.0.2; whoami from 127.0.0.1 at 10/s..."
read -r a_p50 a_p99 a_max a_failed a_asked < <(python3 bench/hostile.py slow 127.0.0.1 "$port" "$token" 5000 15)

echo "(b) 2000 trickled 1 MiB uploads without a token..."
read -r b_idle b_peak b_after b_answered < <(python3 bench/hostile.py uploads 127.0.0.1 "$port" "$quibd_pid" 2000)

echo "(c) GET /cli/notes, alone and beside bursts of 40 sign-ins..."
read -r c_rps c_p99 < <(measure "$url/cli/notes" -H "Authorization: Bearer $token")
python3 bench/hostile.py signins 127.0.0.1 "$port" 40 "$duration" >"$work/signins.out" &
signins=$!
read -r c2_rps c2_p99 < <(measure "$url/cli/notes" -H "Authorization: Bearer $token")
wait "$signins"
read -r c_bursts c_checked c_busy <"$work/signins.out"

printf '\n| scenario | figure | target |\n|---|---|---|\n'
printf '| (a) whoami beside 5,000 parked connections | p50 %s ms, p99 %s ms, max %s ms; %s of %s failed | p99 <= 50 ms, none failed |\n' \
    "$a_p50" "$a_p99" "$a_max" "$a_failed" "$a_asked"
printf '| (b) 2,000 trickled uploads without a token | RSS idle %s KiB, peak %s KiB, after %s KiB; %s answered 401 | peak <= idle + 65536 KiB |\n' \
    "$b_idle" "$b_peak" "$b_after" "$b_answered"
printf '| (c) GET /cli/notes alone | %s req/s, p99 %s ms | |\n' "$c_rps" "$c_p99"
printf '| (c) GET /cli/notes beside sign-ins (%s bursts of 40: %s checked, %s told 503) | %s req/s, p99 %s ms | p99 <= 2x alone |\n' \
    "$c_bursts" "$c_checked" "$c_busy" "$c2_rps" "$c2_p99"

awk -v p="$a_p99" -v f="$a_failed" 'BEGIN { exit !(p <= 50 && f == 0) }' || { echo "(a) missed" >&2; status=1; }
awk -v i="$b_idle" -v p="$b_peak" -v a="$b_after" 'BEGIN { exit !(p <= i + 65536 && a <= i + 16384) }' ||
    { echo "(b) missed" >&2; status=1; }
awk -v a="$c_p99" -v b="$c2_p99" 'BEGIN { exit !(b <= 2 * a) }' || { echo "(c) missed" >&2; status=1; }

if [ -n "${QUIBD_BEFORE:-}" ]; then
    cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"body":"a note written by the benchmark"}'
wrk.headers["Content-Type"] = "application/json"
LUA
    new_token=$token new_writer=$writer
    start_quibd "$work/before.db" before "$QUIBD_BEFORE"
    before_url=$served
    seed "$work/before.db" "$before_url" "$QUIBD_BEFORE"
    before_token=$token before_writer=$writer
    echo "(d) GET and POST against this build and the earlier one, alternately..."
    read -r d_get _ < <(measure "$url/cli/notes" -H "Authorization: Bearer $new_token")
    read -r d_before_get _ < <(measure "$before_url/cli/notes" -H "Authorization: Bearer $before_token")
    read -r d_post _ < <(measure "$url/cli/notes" -H "Authorization: Bearer $new_writer" -s "$work/post.lua")
    read -r d_before_post _ < <(measure "$before_url/cli/notes" -H "Authorization: Bearer $before_writer" -s "$work/post.lua")
    printf '| (d) GET /cli/notes req/s, this build / before | %s / %s | >= 90%% |\n' "$d_get" "$d_before_get"
    printf '| (d) POST /cli/notes req/s, this build / before | %s / %s | >= 90%% |\n' "$d_post" "$d_before_post"
    awk -v n="$d_get" -v b="$d_before_get" -v p="$d_post" -v q="$d_before_post" \
        'BEGIN { exit !(n >= 0.9 * b && p >= 0.9 * q) }' || { echo "(d) missed" >&2; status=1; }
fi
echo
[ "$status" -eq 0 ] && echo "targets met" || echo "target missed" >&2
exit "$status"
