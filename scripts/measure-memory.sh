#!/usr/bin/env bash
# Measures the memory (PSS, from /proc/PID/smaps_rollup) of build/pellmarsh
# and its two web view processes on a fresh home: with the window hidden after
# start, shown on the dashboard, and hidden again after a stretch of polling.
# PSS gives each process its share of the library pages it maps with others,
# so it moves whenever other programs using the same libraries start or end;
# the anonymous memory (heaps, stacks, JavaScript) moves only with what the
# processes themselves allocate, and is what shows growth.
#
#   bash scripts/with-display.sh bash scripts/measure-memory.sh [polling seconds, default 600] [report every N seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/processes.sh
poll_secs=${1:-600}
every_secs=${2:-$poll_secs}
[ "$every_secs" -gt 0 ] || every_secs=$poll_secs
exe=build/pellmarsh
[ -x "$exe" ] || { echo "build the program first" >&2; exit 1; }

home=$(mktemp -d)
runtime=$(mktemp -d)
chmod 700 "$runtime"
log=$(mktemp)
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$home" "$runtime" "$log"
}
trap cleanup EXIT

HOME="$home" XDG_RUNTIME_DIR="$runtime" "$exe" >"$log" 2>&1 &
pid=$!

report() {
  local web net main
  web=$(child_named "$pid" WebKitWebProcess); net=$(child_named "$pid" WebKitNetworkProcess)
  main=$(pss_kb "$pid")
  local w=0 n=0 aw=0 an=0 anon
  [ -n "$web" ] && w=$(pss_kb "$web") && aw=$(anon_kb "$web")
  [ -n "$net" ] && n=$(pss_kb "$net") && an=$(anon_kb "$net")
  anon=$(( $(anon_kb "$pid") + aw + an ))
  awk -v label="$1" -v m="$main" -v w="$w" -v n="$n" -v a="$anon" 'BEGIN {
    printf "%-34s program %6.1f MB  web %6.1f MB  network %6.1f MB  total %6.1f MB  (anonymous %6.1f MB)\n",
      label, m/1024, w/1024, n/1024, (m+w+n)/1024, a/1024 }'
}

window() { xdotool search --name "Pellmarsh Dashboard" 2>/dev/null | head -1; }

for _ in $(seq 1 100); do grep -q "Orvel started" "$log" && break; sleep 0.2; done
sleep 15  # the page loads, its first polls and the update check (8 s) run
report "hidden after start"

HOME="$home" XDG_RUNTIME_DIR="$runtime" "$exe" >/dev/null 2>&1 || true  # a second launch shows the window
for _ in $(seq 1 50); do [ -n "$(window)" ] && xdotool search --onlyvisible --name "Pellmarsh Dashboard" >/dev/null 2>&1 && break; sleep 0.2; done
sleep 10
report "shown (dashboard)"

w=$(window)
xdotool windowactivate --sync "$w" key --clearmodifiers alt+F4 2>/dev/null || true
sleep 5
report "hidden again"
polled=0
while [ "$polled" -lt "$poll_secs" ]; do
  step=$(( every_secs < poll_secs - polled ? every_secs : poll_secs - polled ))
  sleep "$step"
  polled=$(( polled + step ))
  report "hidden after ${polled}s of polling"
done
