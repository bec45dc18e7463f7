#!/usr/bin/env bash
# What the trigram index (schema 8) costs a write and the disk, on SQLite:
# one account POSTs notes of about 500 bytes, every one mixing English,
# Japanese, Chinese, Thai and Russian sentences, through wrk over
# CONNECTIONS connections (default 32) into a new database: DURATION seconds
# (default 10) for its requests/s, then on to NOTES notes (default 100,000);
# then the database's size once quibd has stopped (its WAL checkpointed),
# with what each search index takes of it (SQLite's dbstat). The same for
# the build before (QUIBD_BEFORE), alternately, RUNS rounds (default 3).
# With MIX=spaced the notes hold the English and Russian sentences alone:
# what the trigram index costs people who write no script without spaces.
#
#   QUIBD_BEFORE=/path/to/older/quibd bash bench/search_index.sh
#
# Environment:
#   QUIBD_BIN     the quibd binary (default: build/quibd, built here)
#   QUIBD_BEFORE  the build to compare with (required)
#   NOTES, RUNS, DURATION, CONNECTIONS, MIX  as above
set -euo pipefail
cd "$(dirname "$0")/.."

notes=${NOTES:-100000}
runs=${RUNS:-3}
duration=${DURATION:-10}
connections=${CONNECTIONS:-32}

# shellcheck source=bench/common.sh
source bench/common.sh
scripts/deps bench-search-index

[ -n "${QUIBD_BEFORE:-}" ] || {
    echo "QUIBD_BEFORE must name the quibd binary to compare with" >&2
    exit 1
}
QUIBD_BEFORE=$(realpath "$QUIBD_BEFORE")
build_quibd
make_workspace

# Every note is five or six sentences drawn at random, with its number. With
# SHARE set, each of wrk's two threads stops once it has written that many
# (wrk itself still waits out its duration).
cat >"$work/post.lua" <<'LUA'
local sentences = {
  "Meeting notes: the supplier called about the invoice, send the revised quote by Friday.",
  "Remember to back up the laptop before the trip and pack the charger and the camera.",
  "今日は天気がいいので、午後から公園を散歩して写真を撮りました。",
  "明日までにコードレビューのチェックをお願いします。",
  "会議の議事録を共有フォルダに保存しておきます。",
  "我昨天写了很多笔记，今天继续整理会议记录。",
  "下周三之前把预算表发给财务部门。",
  "วันนี้อากาศดีมาก เราไปเดินเล่นที่สวนสาธารณะกัน",
  "อย่าลืมซื้อนมและขนมปังตอนกลับบ้าน",
  "Купить молоко и хлеб по дороге домой, позвонить маме вечером.",
  "Встреча перенесена на четверг, подготовить отчёт о продажах.",
  "Ideas for the weekend: fix the bike, read two chapters, call the plumber.",
}
if os.getenv("MIX") == "spaced" then
  local spaced = {}
  for _, s in ipairs(sentences) do
    if not s:find("[\224-\239]") then spaced[#spaced + 1] = s end
  end
  sentences = spaced
end
local share = tonumber(os.getenv("SHARE") or "0")
local done, written = 0, 0
function init(args)
  math.randomseed(os.time() + math.floor(os.clock() * 1000000))
end
function request()
  written = written + 1
  local parts = {"Note " .. written .. ":"}
  for i = 1, math.random(5, 6) do parts[#parts + 1] = sentences[math.random(#sentences)] end
  local headers = {["Content-Type"] = "application/json"}
  for name, value in pairs(wrk.headers) do headers[name] = value end
  return wrk.format("POST", wrk.path, headers, '{"body":"' .. table.concat(parts, " ") .. '"}')
end
function response(status, headers, body)
  done = done + 1
  if share > 0 and done >= share then wrk.thread:stop() end
end
LUA

# One build's round: "requests/s p99-ms notes database-bytes word-index-bytes
# trigram-index-bytes average-note-bytes".
fill() { # binary, name
    local binary=$1 name=$2 db="$work/$2.db"
    rm -f "$db" "$db-wal" "$db-shm"
    start_quibd "$db" "$name" "$binary"
    stop_quibd
    local token
    token=$("$binary" token create bench --db "$db" 2>/dev/null)
    start_quibd "$db" "$name" "$binary"
    local rate
    rate=$(measure "$served/cli/notes" -s "$work/post.lua" -H "Authorization: Bearer $token")
    # The rest of the notes, with time to spare at half that rate.
    local left=$((notes - $(sqlite3 "$db" "SELECT count(*) FROM notes")))
    if [ "$left" -gt 0 ]; then
        SHARE=$(((left + 1) / 2)) wrk -t2 -c"$connections" \
            -d"$((left * 2 / ${rate%% *} + 2))s" -s "$work/post.lua" \
            -H "Authorization: Bearer $token" "$served/cli/notes" >"$work/fill.out"
    fi
    stop_quibd
    local bytes
    bytes=$(stat -c %s "$db")
    [ -f "$db-wal" ] && bytes=$((bytes + $(stat -c %s "$db-wal")))
    local counted
    counted=$(sqlite3 "$db" "SELECT count(*), avg(length(CAST(body AS BLOB))) FROM notes" | tr '|' ' ')
    local words trigrams
    words=$(sqlite3 "$db" "SELECT coalesce(sum(pgsize), 0) FROM dbstat WHERE name LIKE 'notes_search%'")
    trigrams=$(sqlite3 "$db" "SELECT coalesce(sum(pgsize), 0) FROM dbstat WHERE name LIKE 'notes_trigrams%'")
    rm -f "$db" "$db-wal" "$db-shm"
    read -r count average <<<"$counted"
    printf '%s %s %s %s %s %.0f\n' "$rate" "$count" "$bytes" "$words" "$trigrams" "$average"
}

mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

export MIX=${MIX:-mixed}
echo "== POST /cli/notes ${duration}s, then on to $notes notes ($MIX scripts); $connections connections, $runs rounds"
printf '%-7s %-7s %10s %9s %8s %10s %12s %14s %9s\n' round build "POST/s" "p99 ms" notes "db MiB" \
    "words MiB" "trigrams MiB" "avg note"
for round in $(seq "$runs"); do
    for build in before after; do
        binary=$QUIBD_BIN
        [ "$build" = before ] && binary=$QUIBD_BEFORE
        read -r rps p99 count bytes words trigrams average < <(fill "$binary" "$build")
        printf '%-7s %-7s %10s %9s %8s %10s %12s %14s %9s\n' "$round" "$build" "$rps" "$p99" \
            "$count" "$(mib "$bytes")" "$(mib "$words")" "$(mib "$trigrams")" "$average"
    done
done
