#!/usr/bin/env bash
# Listing benchmark: `quib ls` against `curl` fetching the same reply to
# /dev/null, each case in one hyperfine run, plus the peak RSS of both:
#   - a note list close to the 4 MiB reply limit (10,000 notes), listed whole
#     (`quib ls -n 100000`);
#   - a list of 20 notes (`quib ls`).
#
#   bash bench/ls.sh
#
# Targets: on the 4 MiB list quib's median at most 1.6x curl's and its peak
# RSS at most curl's + 6 MiB; on the 20-note list at most 1.1x curl's. The
# script exits non-zero when a target is missed.
#
# Environment:
#   QUIB_BIN     the quib binary to measure (default: build/quib, configured
#                and brought up to date here)
#   BENCH_BUILD  build directory of the benchmark's helpers (default: build-bench)
#   RUNS         runs per command (default: 60), in blocks of 10
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-60}
block_runs=10
token=bench-token

scripts/deps bench-ls

if [ -z "${QUIB_BIN:-}" ]; then
    QUIB_BIN=build/quib
    [ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DQUIB_TESTS=OFF >/dev/null
    cmake --build build --target quib >/dev/null
fi
QUIB_BIN=$(realpath "$QUIB_BIN")

bench_build=${BENCH_BUILD:-build-bench}
cmake -S bench -B "$bench_build" -G Ninja >/dev/null
cmake --build "$bench_build" --target serve_notes >/dev/null

work=$(mktemp -d)
# With two cores or more, the note server runs on the first and the measured
# commands on the second. Left to the scheduler, on a 2-core VM a client
# sometimes shares the server's core and runs about 30% slower; the mix of
# slow and fast runs then moves each median (the distributions are bimodal)
# and the ratio drifts between runs, though each mode has the same ratio.
server_cpu=()
client_cpu=()
if [ "$(nproc)" -ge 2 ]; then
    server_cpu=(taskset -c 0)
    client_cpu=(taskset -c 1)
fi

servers=()
cleanup() {
    for pid in "${servers[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# The peak RSS (KiB) of a command, the largest of five runs.
peak_rss() {
    local most=0 rss
    for _ in 1 2 3 4 5; do
        "${client_cpu[@]}" /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
        rss=$(tail -n 1 "$work/rss")
        [ "$rss" -gt "$most" ] && most=$rss
    done
    echo "$most"
}

# The median of all the times of one command (name, hyperfine's JSON export).
median_of() {
    jq --arg name "$1" '[.results[] | select(.command == $name) | .times[]] | sort
        | if length % 2 == 1 then .[length / 2 | floor]
          else (.[length / 2 - 1] + .[length / 2]) / 2 end' "$2"
}

status=0
# One case: serve the list, check both sides do the whole work, time them.
measure() { # name, notes, bytes, quib's arguments, target ratio, RSS check (yes/no)
    local name=$1 notes=$2 bytes=$3 args=$4 max_ratio=$5 check_rss=$6
    "${server_cpu[@]}" "$bench_build/serve_notes" --port-file "$work/$name.port" --token "$token" \
        --notes "$notes" --bytes "$bytes" --dump "$work/$name.json" 2>/dev/null &
    servers+=($!)
    for _ in $(seq 100); do
        [ -s "$work/$name.port" ] && break
        sleep 0.1
    done
    [ -s "$work/$name.port" ] || { echo "the note server did not start" >&2; exit 1; }
    local url="http://127.0.0.1:$(cat "$work/$name.port")"
    local listed fetched
    listed=$(QUIB_URL=$url QUIB_TOKEN=$token "$QUIB_BIN" $args | wc -l)
    [ "$listed" -eq "$(jq length "$work/$name.json")" ] ||
        { echo "quib listed $listed of $notes notes" >&2; exit 1; }
    fetched=$(curl -s -H "Authorization: Bearer $token" "$url/cli/notes" -o /dev/null -w '%{size_download}')
    [ "$fetched" -eq "$(stat -c %s "$work/$name.json")" ] || { echo "curl fetched $fetched bytes" >&2; exit 1; }
    echo "== $name: $notes notes, $fetched bytes"

    # The runs of each command are split into blocks that alternate in the one
    # hyperfine run, and each median is taken over all of that command's runs:
    # a busy spell on this machine then falls on both commands alike instead
    # of on whichever one happened to be running.
    local blocks=() block
    for ((block = 0; block < (runs > block_runs ? runs / block_runs : 1); block++)); do
        blocks+=(-n quib "$QUIB_BIN $args"
            -n curl "curl -s -H 'Authorization: Bearer $token' $url/cli/notes -o /dev/null")
    done
    QUIB_URL=$url QUIB_TOKEN=$token "${client_cpu[@]}" hyperfine -N --warmup 2 --runs "$block_runs" \
        --export-json "$work/$name.times.json" "${blocks[@]}" >/dev/null
    local quib_median curl_median
    quib_median=$(median_of quib "$work/$name.times.json")
    curl_median=$(median_of curl "$work/$name.times.json")
    awk -v q="$quib_median" -v c="$curl_median" -v max="$max_ratio" 'BEGIN {
        printf "median: quib %.2f ms, curl %.2f ms, ratio %.2f (target <= %.2f)\n", q * 1000, c * 1000, q / c, max
        exit !(q / c <= max)
    }' || status=1

    local quib_rss curl_rss
    quib_rss=$(QUIB_URL=$url QUIB_TOKEN=$token peak_rss "$QUIB_BIN" $args)
    curl_rss=$(peak_rss curl -s -H "Authorization: Bearer $token" "$url/cli/notes" -o /dev/null)
    awk -v q="$quib_rss" -v c="$curl_rss" -v check="$check_rss" 'BEGIN {
        printf "peak RSS: quib %.1f MiB, curl %.1f MiB", q / 1024, c / 1024
        if (check == "yes") printf " (target: quib <= curl + 6 MiB)"
        printf "\n"
        exit !(check != "yes" || q <= c + 6 * 1024)
    }' || status=1
}

measure large 10000 4150000 "ls -n 100000" 1.6 yes
measure small 20 8000 "ls" 1.1 no

[ "$status" -eq 0 ] && echo "targets met" || echo "target missed" >&2
exit "$status"
