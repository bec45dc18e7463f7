# Shell functions the benchmarks share. Expects $work (a scratch directory),
# $pids (an array of process IDs to stop at the end), $QUIBD_BIN and
# $duration / $connections for wrk.

# A port nobody listens on.
free_port() {
    local port
    for _ in $(seq 100); do
        port=$((20000 + RANDOM % 40000))
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
    done
    echo "no free port found" >&2
    exit 1
}

# Stops every quibd started.
stop_all() {
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}

# A scratch directory in $work, removed at the end with every quibd started
# stopped first.
make_workspace() {
    work=$(mktemp -d)
    pids=()
    trap 'stop_all; rm -rf "$work"' EXIT
}

# Builds quibd unless $QUIBD_BIN names one; $QUIBD_BIN is then its full path.
build_quibd() {
    if [ -z "${QUIBD_BIN:-}" ]; then
        QUIBD_BIN=build/quibd
        [ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DQUIB_TESTS=OFF >/dev/null
        cmake --build build --target quibd >/dev/null
    fi
    QUIBD_BIN=$(realpath "$QUIBD_BIN")
}

# Starts quibd on a database; its base URL lands in $served. (Not run in a
# subshell, so that its process ID is kept for the clean-up.)
start_quibd() { # database, name[, binary[, more serve arguments...]]
    local db=$1 name=$2 binary=${3:-$QUIBD_BIN}
    shift $(($# < 3 ? $# : 3))
    # The benchmarks write from one account as fast as they can: no write
    # rate, where the build has one.
    # (The help read whole: grep -q stopping early would fail the pipe.)
    if [[ "$("$binary" serve --help 2>/dev/null)" == *--account-writes-per-minute* ]]; then
        set -- "$@" --account-writes-per-minute 0
    fi
    "$binary" serve --listen 127.0.0.1:0 --db "$db" "$@" >"$work/$name.out" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 200); do
        grep -q '^quibd: serving ' "$work/$name.out" && break
        sleep 0.05
    done
    served=$(sed -n 's/^quibd: serving //p' "$work/$name.out")
    [ -n "$served" ] || { echo "quibd did not start on $name" >&2; exit 1; }
}

# Stops the quibd started last.
stop_quibd() {
    kill -TERM "${pids[-1]}"
    wait "${pids[-1]}" || true
    unset 'pids[-1]'
}

# Reads a wrk report: "requests/s p99-ms".
report() { # file
    if grep -q -e "Non-2xx" -e "Socket errors" "$1"; then
        echo "errors during the run:" >&2
        cat "$1" >&2
        exit 1
    fi
    awk '/Requests\/sec:/ { rps = $2 }
         $1 == "99%" { v = $2; ms = v + 0
                       if (v ~ /us$/) ms = v / 1000; else if (v ~ /ms$/) ms = v + 0; else if (v ~ /s$/) ms = v * 1000
                       p99 = ms }
         END { printf "%.0f %.2f\n", rps, p99 }' "$1"
}

# Runs wrk and prints "requests/s p99-ms".
measure() { # url, extra wrk arguments...
    local target=$1
    shift
    wrk -t2 -c"$connections" -d"${duration}s" --latency "$@" "$target" >"$work/wrk.out"
    report "$work/wrk.out"
}

