#!/usr/bin/env bash
# Listing benchmark: `quib ls -n 100000` over a note list close to the 4 MiB
# reply limit (about 10,000 notes) against `curl` fetching the same reply, in
# one hyperfine run, plus quib's peak RSS.
#
#   bash bench/ls.sh
#
# Targets: quib's median within 1.3x of curl's, peak RSS under 40 MiB; the
# script exits non-zero when either is missed.
#
# Environment:
#   QUIB_BIN     the quib binary to measure (default: build/quib, configured
#                and brought up to date here)
#   BENCH_BUILD  build directory of the benchmark's helpers (default: build-bench)
#   RUNS         hyperfine runs per command (default: 60)
set -euo pipefail
cd "$(dirname "$0")/.."

max_ratio=1.3
max_rss_kib=$((40 * 1024))
runs=${RUNS:-60}
token=bench-token

scripts/deps g++ cmake ninja-build pkg-config libcurl4-openssl-dev libsimdjson-dev \
    libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev hyperfine curl time jq

if [ -z "${QUIB_BIN:-}" ]; then
    QUIB_BIN=build/quib
    [ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DQUIB_WERROR=ON >/dev/null
    cmake --build build --target quib >/dev/null
fi
QUIB_BIN=$(realpath "$QUIB_BIN")

bench_build=${BENCH_BUILD:-build-bench}
cmake -S bench -B "$bench_build" -G Ninja >/dev/null
cmake --build "$bench_build" >/dev/null

work=$(mktemp -d)
server=
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

"$bench_build/serve_notes" --port-file "$work/port" --token "$token" --dump "$work/notes.json" &
server=$!
for _ in $(seq 100); do
    [ -s "$work/port" ] && break
    kill -0 "$server" 2>/dev/null || { echo "the note server did not start" >&2; exit 1; }
    sleep 0.1
done
[ -s "$work/port" ] || { echo "the note server did not report its port" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$work/port")"
export QUIB_URL=$url QUIB_TOKEN=$token

# Both sides must really do the work: quib lists every note, curl gets every byte.
notes=$(jq length "$work/notes.json")
bytes=$(stat -c %s "$work/notes.json")
lines=$("$QUIB_BIN" ls -n 100000 | wc -l)
[ "$lines" -eq "$notes" ] || { echo "quib listed $lines of $notes notes" >&2; exit 1; }
fetched=$(curl -s -H "Authorization: Bearer $token" "$url/cli/notes" -o /dev/null -w '%{size_download}')
[ "$fetched" -eq "$bytes" ] || { echo "curl fetched $fetched of $bytes bytes" >&2; exit 1; }
echo "note list: $notes notes, $bytes bytes"

hyperfine --warmup 5 --runs "$runs" --export-json "$work/times.json" \
    -n quib "$QUIB_BIN ls -n 100000 >/dev/null" \
    -n curl "curl -s -H 'Authorization: Bearer $token' $url/cli/notes -o /dev/null"

quib_median=$(jq '.results[] | select(.command == "quib") | .median' "$work/times.json")
curl_median=$(jq '.results[] | select(.command == "curl") | .median' "$work/times.json")

rss_kib=0
for _ in 1 2 3 4 5; do
    /usr/bin/time -f %M -o "$work/rss" "$QUIB_BIN" ls -n 100000 >/dev/null
    rss=$(tail -n 1 "$work/rss")
    [ "$rss" -gt "$rss_kib" ] && rss_kib=$rss
done

status=0
awk -v q="$quib_median" -v c="$curl_median" -v max="$max_ratio" 'BEGIN {
    printf "median: quib %.2f ms, curl %.2f ms, ratio %.2f (target <= %.2f)\n", q * 1000, c * 1000, q / c, max
    exit !(q / c <= max)
}' || status=1
awk -v r="$rss_kib" -v max="$max_rss_kib" 'BEGIN {
    printf "peak RSS of quib: %.1f MiB (target < %.0f MiB)\n", r / 1024, max / 1024
    exit !(r < max)
}' || status=1
[ "$status" -eq 0 ] && echo "targets met" || echo "target missed" >&2
exit "$status"
