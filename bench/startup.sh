#!/usr/bin/env bash
# Start-up cost of the release build: `quib --help`, and `quib ls` of 20 notes
# against a local quibd, in one hyperfine run with curl making the same
# request as `quib ls`; and the sizes of the stripped binaries.
#
#   bash bench/startup.sh
#
# Environment:
#   RELEASE_BUILD   the release build directory (default: build-release,
#                   made by scripts/package when missing)
#   RUNS            hyperfine runs per command (default: 100)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-100}
scripts/deps bench-startup
release=${RELEASE_BUILD:-build-release}
[ -x "$release/quib" ] && [ -x "$release/quibd" ] || bash scripts/package >/dev/null
quib=$(realpath "$release/quib")
quibd=$(realpath "$release/quibd")

work=$(mktemp -d)
server=
cleanup() {
    if [ -n "$server" ]; then
        kill -TERM "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

"$quibd" serve --listen 127.0.0.1:0 --db "$work/quibd.db" >"$work/out" 2>/dev/null &
server=$!
for _ in $(seq 100); do
    grep -q '^quibd: serving ' "$work/out" && break
    sleep 0.05
done
url=$(sed -n 's/^quibd: serving //p' "$work/out")
token=$("$quibd" token create bench --db "$work/quibd.db" 2>/dev/null)
export QUIB_URL=$url QUIB_TOKEN=$token
for i in $(seq 20); do
    "$quib" "note $i: some text, long enough to look like a real one" >/dev/null
done
[ "$("$quib" ls | wc -l)" -eq 20 ] || { echo "quib did not list 20 notes" >&2; exit 1; }

for binary in "$quib" "$quibd"; do
    stripped=$(mktemp -p "$work")
    strip -o "$stripped" "$binary"
    printf '%s: %s bytes stripped (%s as built)\n' "$(basename "$binary")" \
        "$(stat -c %s "$stripped")" "$(stat -c %s "$binary")"
done

hyperfine --warmup 10 --runs "$runs" -N \
    -n "quib --help" "$quib --help" \
    -n "quib ls" "$quib ls" \
    -n "curl (the same request)" "curl -s -H 'Authorization: Bearer $token' $url/cli/notes -o /dev/null"
