#!/usr/bin/env bash
# quibd's throughput benchmark: wrk on loopback against quibd's
#   GET  /cli/notes  (an account with 20 notes) and
#   POST /cli/notes  (a new note per request, durable before its reply),
# and, in the same run, the ceilings: nginx serving the same 20-note reply as
# a static file, and a plain SQLite loop inserting one row per transaction
# with quibd's pragmas. Then the same GET and POST against one and against two
# quibd instances sharing a PostgreSQL database (a local cluster made for the
# run, with its default durability settings), directly and through a relay
# that delays each direction (bench/delay_relay.cpp, RELAY_DELAY_US, default
# 250), as a database on another machine would answer.
#
#   bash bench/quibd.sh
#
# Targets: GET at least 25% of nginx's requests/s; POST at least 2.0x the
# SQLite loop's rows/s (concurrent writes share a commit, the loop syncs each
# row). On PostgreSQL: through the relay, p99 at most 50 ms and two instances
# GET at least 1.6x one; directly, GET p99 at most 25 ms. With QUIBD_BEFORE, the same SQLite GET and POST are measured against
# that build too, alternately (two runs of each, averaged), and POST's p99
# must be no worse than its and GET's requests/s at least 95% of its; on
# PostgreSQL (one instance each, on databases of their own), GET at least 3x
# and POST at least 2x its through the relay, and GET at least 1.3x directly.
# The script exits non-zero when a target is missed.
#
# Environment:
#   QUIBD_BIN     the quibd binary (default: build/quibd, built here)
#   QUIBD_BEFORE  an earlier quibd binary to compare with (optional)
#   BENCH_BUILD   build directory of the helpers (default: build-bench)
#   DURATION      seconds per measurement (default: 10)
#   CONNECTIONS   wrk connections (default: 32)
set -euo pipefail
cd "$(dirname "$0")/.."

duration=${DURATION:-10}
connections=${CONNECTIONS:-32}

# shellcheck source=bench/common.sh
source bench/common.sh
scripts/deps bench-quibd

build_quibd
bench_build=${BENCH_BUILD:-build-bench}
cmake -S bench -B "$bench_build" -G Ninja >/dev/null
cmake --build "$bench_build" --target sqlite_loop delay_relay >/dev/null

work=$(mktemp -d)
chmod 755 "$work" # nginx's workers read the static reply
pids=()
cluster=tests/support/postgres-cluster
cleanup() {
    stop_all
    bash "$cluster" stop "$work/postgres.state" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT


# An account with 20 notes to list, another to write with.
seed() { # database, url[, binary]
    token=$("${3:-$QUIBD_BIN}" token create bench --db "$1" 2>/dev/null)
    writer=$("${3:-$QUIBD_BIN}" token create writer --db "$1" 2>/dev/null)
    for i in $(seq 20); do
        curl -sf -H "Authorization: Bearer $token" -d "{\"body\":\"# Note $i\\n\\nsome text of note $i, long enough to look like a real one\"}" \
            "$2/cli/notes" >/dev/null
    done
}

start_quibd "$work/quibd.db" sqlite
url=$served
seed "$work/quibd.db" "$url"
curl -sf -H "Authorization: Bearer $token" "$url/cli/notes" -o "$work/notes.json"

# nginx serves the same bytes as a static file.
nginx_port=$(free_port)
mkdir -p "$work/nginx/www"
cp "$work/notes.json" "$work/nginx/www/notes"
chmod -R a+rX "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    default_type application/json;
    client_body_temp_path $work/nginx/tmp;
    proxy_temp_path $work/nginx/tmp;
    fastcgi_temp_path $work/nginx/tmp;
    uwsgi_temp_path $work/nginx/tmp;
    scgi_temp_path $work/nginx/tmp;
    keepalive_requests 1000000;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/nginx/www;
    }
}
CONF
mkdir -p "$work/nginx/tmp"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/start.log" &
pids+=($!)
for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$nginx_port/notes" -o /dev/null && break
    sleep 0.05
done
cmp -s <(curl -sf "http://127.0.0.1:$nginx_port/notes") "$work/notes.json" ||
    { echo "nginx does not serve the reply" >&2; cat "$work/nginx/start.log" >&2; exit 1; }
echo "20-note reply: $(stat -c %s "$work/notes.json") bytes"

cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"body":"a note written by the benchmark"}'
wrk.headers["Content-Type"] = "application/json"
LUA

# Two wrk runs at once, half the connections each, one per instance: the
# summed requests/s and the larger p99.
measure_two() { # url1, url2, extra wrk arguments...
    local first=$1 second=$2
    shift 2
    wrk -t1 -c$((connections / 2)) -d"${duration}s" --latency "$@" "$first" >"$work/wrk1.out" &
    local one=$!
    wrk -t1 -c$((connections / 2)) -d"${duration}s" --latency "$@" "$second" >"$work/wrk2.out"
    wait "$one"
    paste <(report "$work/wrk1.out") <(report "$work/wrk2.out") |
        awk '{ printf "%.0f %.2f\n", $1 + $3, ($2 > $4 ? $2 : $4) }'
}

# Each build measured twice, in turn (this build, the earlier one, this
# build, the earlier one): the machine's drift over the run falls on both
# alike. Prints the mean requests/s and the larger p99 of each build.
measure_alternately() { # url, earlier url, this build's wrk arguments, "--", the earlier's
    local url=$1 earlier=$2
    shift 2
    local ours=() theirs=()
    while [ "$1" != "--" ]; do ours+=("$1"); shift; done
    shift
    theirs=("$@")
    local runs=()
    for _ in 1 2; do
        runs+=("$(measure "$url" "${ours[@]}")" "$(measure "$earlier" "${theirs[@]}")")
    done
    printf '%s\n' "${runs[@]}" | awk 'NR % 2 == 1 { r1 += $1; p1 = ($2 > p1 ? $2 : p1) }
        NR % 2 == 0 { r2 += $1; p2 = ($2 > p2 ? $2 : p2) }
        END { printf "%.0f %.2f %.0f %.2f\n", r1 / 2, p1, r2 / 2, p2 }'
}

echo "measuring ($duration s each, $connections connections)..."
read -r nginx_rps nginx_p99 < <(measure "http://127.0.0.1:$nginx_port/notes")
if [ -n "${QUIBD_BEFORE:-}" ]; then
    start_quibd "$work/before.db" before "$QUIBD_BEFORE"
    before_url=$served
    new_token=$token new_writer=$writer
    # Its own binary makes its tokens: this build's would migrate the file
    # to its schema under the earlier build's feet.
    seed "$work/before.db" "$before_url" "$QUIBD_BEFORE"
    before_token=$token before_writer=$writer
    token=$new_token writer=$new_writer
    read -r get_rps get_p99 before_get_rps before_get_p99 < <(measure_alternately \
        "$url/cli/notes" "$before_url/cli/notes" -H "Authorization: Bearer $token" -- \
        -H "Authorization: Bearer $before_token")
    read -r post_rps post_p99 before_post_rps before_post_p99 < <(measure_alternately \
        "$url/cli/notes" "$before_url/cli/notes" -H "Authorization: Bearer $writer" -s "$work/post.lua" -- \
        -H "Authorization: Bearer $before_writer" -s "$work/post.lua")
else
    read -r get_rps get_p99 < <(measure "$url/cli/notes" -H "Authorization: Bearer $token")
    read -r post_rps post_p99 < <(measure "$url/cli/notes" -H "Authorization: Bearer $writer" -s "$work/post.lua")
fi
loop_rps=$("$bench_build/sqlite_loop" "$work/loop.db" "$duration")

# PostgreSQL: one instance, then two sharing the database.
bash "$cluster" start "$work/postgres.state"
bash "$cluster" createdb "$work/postgres.state" bench
pg=$(bash "$cluster" uri "$work/postgres.state" bench)
# GET and POST against one instance on a database, then against two: sets
# one_get, one_post, two_get and two_post ("requests/s p99-ms"); stops both.
one_then_two() { # database, name
    start_quibd "$1" "$2-1"
    local first=$served
    read -r one_get < <(measure "$first/cli/notes" -H "Authorization: Bearer $token")
    read -r one_post < <(measure "$first/cli/notes" -H "Authorization: Bearer $writer" -s "$work/post.lua")
    start_quibd "$1" "$2-2"
    read -r two_get < <(measure_two "$first/cli/notes" "$served/cli/notes" -H "Authorization: Bearer $token")
    read -r two_post < <(measure_two "$first/cli/notes" "$served/cli/notes" -H "Authorization: Bearer $writer" -s "$work/post.lua")
    stop_quibd
    stop_quibd
}

start_quibd "$pg" pg-seed
seed "$pg" "$served"
stop_quibd
ours_token=$token ours_writer=$writer
one_then_two "$pg" pg
read -r pg_get_rps pg_get_p99 <<<"$one_get"
read -r pg_post_rps pg_post_p99 <<<"$one_post"
read -r pg2_get_rps pg2_get_p99 <<<"$two_get"
read -r pg2_post_rps pg2_post_p99 <<<"$two_post"
if [ -n "${QUIBD_BEFORE:-}" ]; then
    # A database of its own, at the schema the build before knows, seeded by
    # it; measured directly here and through the relay below.
    before_bin=$(realpath "$QUIBD_BEFORE")
    bash "$cluster" createdb "$work/postgres.state" bench_before
    pg_before=$(bash "$cluster" uri "$work/postgres.state" bench_before)
    start_quibd "$pg_before" pg-before "$before_bin"
    seed "$pg_before" "$served" "$before_bin"
    printf '%s\n%s\n' "$token" "$writer" >"$work/before-tokens"
    read -r pb_get_rps pb_get_p99 < <(measure "$served/cli/notes" -H "Authorization: Bearer $token")
    read -r pb_post_rps pb_post_p99 < <(measure "$served/cli/notes" -H "Authorization: Bearer $writer" -s "$work/post.lua")
    stop_quibd
    token=$ours_token writer=$ours_writer
fi

# PostgreSQL as if on another machine: through a relay that holds every
# byte RELAY_DELAY_US (default 250) microseconds each way, a LAN's round
# trip; one instance and two, and the build before through it too.
relay_delay=${RELAY_DELAY_US:-250}
"$bench_build/delay_relay" 0 "$(sed -n 's/.*host=//p' <<<"$pg")/.s.PGSQL.5432" "$relay_delay" \
    >"$work/relay.out" &
pids+=($!)
for _ in $(seq 100); do grep -q '^listening on ' "$work/relay.out" && break; sleep 0.05; done
relay_port=$(sed -n 's/^listening on //p' "$work/relay.out")
relayed="postgresql://$(sed -n 's|^postgresql://\([^@]*\)@.*|\1|p' <<<"$pg")@127.0.0.1:$relay_port/bench"
one_then_two "$relayed" relayed
read -r r_get_rps r_get_p99 <<<"$one_get"
read -r r_post_rps r_post_p99 <<<"$one_post"
read -r r2_get_rps r2_get_p99 <<<"$two_get"
read -r r2_post_rps r2_post_p99 <<<"$two_post"
if [ -n "${QUIBD_BEFORE:-}" ]; then
    relayed_before="${relayed%/bench}/bench_before"
    start_quibd "$relayed_before" relayed-before "$before_bin"
    token=$(sed -n 1p "$work/before-tokens") writer=$(sed -n 2p "$work/before-tokens")
    read -r rb_get_rps rb_get_p99 < <(measure "$served/cli/notes" -H "Authorization: Bearer $token")
    read -r rb_post_rps rb_post_p99 < <(measure "$served/cli/notes" -H "Authorization: Bearer $writer" -s "$work/post.lua")
    stop_quibd
fi

# Through the relay again with many connections at once (PG_CONNECTIONS,
# default 256), as a loop serving hundreds of clients meets them: the build
# before waits out each round trip on a loop, holding every other connection
# of that loop; with few connections (one or two a loop) it hardly shows.
many=${PG_CONNECTIONS:-256}
few=$connections
connections=$many
token=$ours_token writer=$ours_writer
# Twice the default pool of connections to the database, for twice the
# clients it is sized for.
start_quibd "$relayed" relayed-many "$QUIBD_BIN" --max-connections-per-address 0 --db-connections 64
read -r rm_get_rps rm_get_p99 < <(measure "$served/cli/notes" -H "Authorization: Bearer $token")
read -r rm_post_rps rm_post_p99 < <(measure "$served/cli/notes" -H "Authorization: Bearer $writer" -s "$work/post.lua")
stop_quibd
if [ -n "${QUIBD_BEFORE:-}" ]; then
    start_quibd "$relayed_before" relayed-before-many "$before_bin" --max-connections-per-address 0
    token=$(sed -n 1p "$work/before-tokens") writer=$(sed -n 2p "$work/before-tokens")
    read -r rbm_get_rps rbm_get_p99 < <(measure "$served/cli/notes" -H "Authorization: Bearer $token")
    read -r rbm_post_rps rbm_post_p99 < <(measure "$served/cli/notes" -H "Authorization: Bearer $writer" -s "$work/post.lua")
    stop_quibd
fi
connections=$few

printf '\n| | requests/s | p99 |\n|---|---|---|\n'
printf '| nginx, static 20-note reply | %s | %s ms |\n' "$nginx_rps" "$nginx_p99"
printf '| quibd on SQLite, GET /cli/notes (20 notes) | %s | %s ms |\n' "$get_rps" "$get_p99"
printf '| quibd on SQLite, POST /cli/notes | %s | %s ms |\n' "$post_rps" "$post_p99"
printf '| plain SQLite loop, rows/s | %s | |\n' "$loop_rps"
if [ -n "${QUIBD_BEFORE:-}" ]; then
    printf '| earlier quibd on SQLite, GET /cli/notes (20 notes) | %s | %s ms |\n' "$before_get_rps" "$before_get_p99"
    printf '| earlier quibd on SQLite, POST /cli/notes | %s | %s ms |\n' "$before_post_rps" "$before_post_p99"
fi
printf '| quibd on PostgreSQL, 1 instance, GET | %s | %s ms |\n' "$pg_get_rps" "$pg_get_p99"
printf '| quibd on PostgreSQL, 1 instance, POST | %s | %s ms |\n' "$pg_post_rps" "$pg_post_p99"
printf '| quibd on PostgreSQL, 2 instances, GET | %s | %s ms |\n' "$pg2_get_rps" "$pg2_get_p99"
printf '| quibd on PostgreSQL, 2 instances, POST | %s | %s ms |\n' "$pg2_post_rps" "$pg2_post_p99"
printf '| through a %s µs relay, 1 instance, GET | %s | %s ms |\n' "$relay_delay" "$r_get_rps" "$r_get_p99"
printf '| through a %s µs relay, 1 instance, POST | %s | %s ms |\n' "$relay_delay" "$r_post_rps" "$r_post_p99"
printf '| through a %s µs relay, 2 instances, GET | %s | %s ms |\n' "$relay_delay" "$r2_get_rps" "$r2_get_p99"
printf '| through a %s µs relay, 2 instances, POST | %s | %s ms |\n' "$relay_delay" "$r2_post_rps" "$r2_post_p99"
if [ -n "${QUIBD_BEFORE:-}" ]; then
    printf '| earlier quibd on PostgreSQL, 1 instance, GET | %s | %s ms |\n' "$pb_get_rps" "$pb_get_p99"
    printf '| earlier quibd on PostgreSQL, 1 instance, POST | %s | %s ms |\n' "$pb_post_rps" "$pb_post_p99"
    printf '| earlier quibd through the relay, GET | %s | %s ms |\n' "$rb_get_rps" "$rb_get_p99"
    printf '| earlier quibd through the relay, POST | %s | %s ms |\n' "$rb_post_rps" "$rb_post_p99"
fi
printf '| through the relay, %s connections (--db-connections 64), GET | %s | %s ms |\n' "$many" "$rm_get_rps" "$rm_get_p99"
printf '| through the relay, %s connections (--db-connections 64), POST | %s | %s ms |\n' "$many" "$rm_post_rps" "$rm_post_p99"
if [ -n "${QUIBD_BEFORE:-}" ]; then
    printf '| earlier quibd through the relay, %s connections, GET | %s | %s ms |\n' "$many" "$rbm_get_rps" "$rbm_get_p99"
    printf '| earlier quibd through the relay, %s connections, POST | %s | %s ms |\n' "$many" "$rbm_post_rps" "$rbm_post_p99"
fi
echo

status=0
awk -v q="$get_rps" -v n="$nginx_rps" 'BEGIN {
    printf "GET: %.1f%% of nginx (target >= 25%%)\n", 100 * q / n; exit !(q >= 0.25 * n) }' || status=1
awk -v q="$post_rps" -v l="$loop_rps" 'BEGIN {
    printf "POST: %.2fx the SQLite loop (target >= 2.0x)\n", q / l; exit !(q >= 2.0 * l) }' || status=1
if [ -n "${QUIBD_BEFORE:-}" ]; then
    awk -v n="$post_p99" -v b="$before_post_p99" 'BEGIN {
        printf "POST p99: %s ms against %s ms before (target: no worse)\n", n, b; exit !(n <= b) }' || status=1
    awk -v n="$get_rps" -v b="$before_get_rps" 'BEGIN {
        printf "GET: %.1f%% of the earlier build (target >= 95%%)\n", 100 * n / b; exit !(n >= 0.95 * b) }' || status=1
fi
awk -v two="$r2_get_rps" -v one="$r_get_rps" 'BEGIN {
    printf "PostgreSQL through the relay, 2 instances GET: %.2fx 1 instance (target >= 1.6x)\n", two / one
    exit !(two >= 1.6 * one) }' || status=1
for p99 in "$r_get_p99" "$r_post_p99"; do
    awk -v p="$p99" 'BEGIN {
        printf "PostgreSQL through the relay, p99 %s ms (target <= 50 ms)\n", p; exit !(p <= 50) }' || status=1
done
awk -v p="$pg_get_p99" 'BEGIN {
    printf "PostgreSQL directly, GET p99 %s ms (target <= 25 ms)\n", p; exit !(p <= 25) }' || status=1
if [ -n "${QUIBD_BEFORE:-}" ]; then
    awk -v n="$r_get_rps" -v b="$rb_get_rps" 'BEGIN {
        printf "PostgreSQL through the relay, GET: %.2fx the earlier build (target >= 3x)\n", n / b
        exit !(n >= 3 * b) }' || status=1
    awk -v n="$r_post_rps" -v b="$rb_post_rps" 'BEGIN {
        printf "PostgreSQL through the relay, POST: %.2fx the earlier build (target >= 2x)\n", n / b
        exit !(n >= 2 * b) }' || status=1
    awk -v n="$pg_get_rps" -v b="$pb_get_rps" 'BEGIN {
        printf "PostgreSQL directly, GET: %.2fx the earlier build (target >= 1.3x)\n", n / b
        exit !(n >= 1.3 * b) }' || status=1
fi
if [ -n "${QUIBD_BEFORE:-}" ]; then
    awk -v n="$rm_get_rps" -v b="$rbm_get_rps" -v p="$rm_post_rps" -v q="$rbm_post_rps" -v c="$many" 'BEGIN {
        printf "PostgreSQL through the relay, %s connections: GET %.2fx, POST %.2fx the earlier build\n", c, n / b, p / q }'
fi
[ "$status" -eq 0 ] && echo "targets met" || echo "target missed" >&2
exit "$status"
