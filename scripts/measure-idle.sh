#!/usr/bin/env bash
# Measures what the running program costs while nobody uses it: the CPU time
# of build/pellmarsh, its web and network processes and the tools it starts,
# as a share of one core over a stretch of SECONDS, and their memory (PSS).
# Tracking is on, the AI proxy is build/fake-ai-proxy on loopback and the tray
# registers with build/sni-watch on the session bus.
#
#   bash scripts/with-display.sh bash scripts/measure-idle.sh [fresh|year] [hidden|shown] [SECONDS] [SETTLE]
#
# fresh: an empty home; year: the benchmarks' synthetic year ending today.
# hidden: the window as it is after start; shown: the dashboard on screen.
# SETTLE (default 90) is how long the program runs before the measurement
# starts, so start-up work (the integrity check, the first polls, the update
# check) is not counted. The load average is printed beside the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/processes.sh
kind=${1:-fresh}
state=${2:-hidden}
secs=${3:-300}
settle=${4:-90}
for exe in build/pellmarsh build/fake-ai-proxy build/sni-watch build/pellmarsh-fixture; do
  [ -x "$exe" ] || { echo "build $exe first (cmake --build build)" >&2; exit 1; }
done

work=$(mktemp -d)
runtime=$(mktemp -d)
chmod 700 "$runtime"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work" "$runtime"
}
trap cleanup EXIT

case "$kind" in
  fresh) home="$work/home"; mkdir -p "$home" ;;
  year) home=$(build/pellmarsh-fixture year "$work/home" | tail -n 1) ;;
  *) echo "unknown home kind: $kind (fresh or year)" >&2; exit 2 ;;
esac

mkfifo "$work/keep"
exec 8<>"$work/keep"  # the helpers serve until this pipe ends
build/sni-watch <"$work/keep" >/dev/null 2>&1 &
pids+=($!)
build/fake-ai-proxy <"$work/keep" >"$work/proxy" 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do grep -q '^listening' "$work/proxy" && break; sleep 0.1; done
proxy_url=$(awk '/^listening/ {print $2}' "$work/proxy")

run=(env HOME="$home" XDG_RUNTIME_DIR="$runtime" PELLMARSH_API_BASE_URL="$proxy_url" PELLMARSH_API_SECRET=measure)
"${run[@]}" build/pellmarsh >"$work/log" 2>&1 &
pid=$!
pids+=("$pid")
for _ in $(seq 1 600); do grep -q "started" "$work/log" && break; sleep 0.2; done

if [ "$state" = shown ]; then
  sleep 10
  "${run[@]}" build/pellmarsh >/dev/null 2>&1 || true  # a second launch shows the window
fi
sleep "$settle"

web=$(child_named "$pid" WebKitWebProcess)
net=$(child_named "$pid" WebKitNetworkProcess)

# utime+stime (own) and cutime+cstime (reaped children) in clock ticks.
ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13, $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo "0 0"; }
thread_ticks() {
  for t in /proc/"$pid"/task/*; do  # threads may end while they are read
    printf '%s\t%s\n' "$(cat "$t/comm" 2>/dev/null)" "$(awk '{ sub(/.*\) /, ""); print $12 + $13 }' "$t/stat" 2>/dev/null)"
  done | grep -v '^\s' | awk -F'\t' '{ t[$1] += $2 } END { for (n in t) printf "%s\t%d\n", n, t[n] }' | sort
}

read -r p0 c0 <<<"$(ticks "$pid")"
read -r w0 _ <<<"$(ticks "${web:-0}")"
read -r n0 _ <<<"$(ticks "${net:-0}")"
thread_ticks >"$work/threads0"
load0=$(cut -d' ' -f1-3 /proc/loadavg)
sleep "$secs"
read -r p1 c1 <<<"$(ticks "$pid")"
read -r w1 _ <<<"$(ticks "${web:-0}")"
read -r n1 _ <<<"$(ticks "${net:-0}")"
thread_ticks >"$work/threads1"
load1=$(cut -d' ' -f1-3 /proc/loadavg)

hz=$(getconf CLK_TCK)
awk -v hz="$hz" -v s="$secs" -v kind="$kind" -v state="$state" \
    -v p=$((p1 - p0)) -v w=$((w1 - w0)) -v n=$((n1 - n0)) -v c=$((c1 - c0)) \
    -v pm="$(pss_kb "$pid")" -v wm="$(pss_kb "${web:-0}")" -v nm="$(pss_kb "${net:-0}")" \
    -v l0="$load0" -v l1="$load1" 'BEGIN {
  pct = 100 / (hz * s)
  printf "%s home, %s, %d s (load average %s -> %s)\n", kind, state, s, l0, l1
  printf "  CPU (share of one core): program %.3f %%  web %.3f %%  network %.3f %%  total %.3f %%  tool children %.3f %%\n",
    p * pct, w * pct, n * pct, (p + w + n) * pct, c * pct
  printf "  PSS: program %.1f MB  web %.1f MB  network %.1f MB  total %.1f MB\n", pm/1024, wm/1024, nm/1024, (pm+wm+nm)/1024
}'
echo "  program threads (share of one core; threads that ended in between are left out):"
join -t $'\t' -a 2 -e 0 -o 0,1.2,2.2 "$work/threads0" "$work/threads1" 2>/dev/null \
  | awk -F'\t' -v hz="$hz" -v s="$secs" '{ d = $3 - $2; if (d > 0) printf "    %-24s %.3f %%\n", $1, d * 100 / (hz * s) }'
