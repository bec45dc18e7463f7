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

# Starts quibd on a database; its base URL lands in $served. (Not run in a
# subshell, so that its process ID is kept for the clean-up.)
start_quibd() { # database, name[, binary]
    "${3:-$QUIBD_BIN}" serve --listen 127.0.0.1:0 --db "$1" >"$work/$2.out" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 200); do
        grep -q '^quibd: serving ' "$work/$2.out" && break
        sleep 0.05
    done
    served=$(sed -n 's/^quibd: serving //p' "$work/$2.out")
    [ -n "$served" ] || { echo "quibd did not start on $2" >&2; exit 1; }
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

