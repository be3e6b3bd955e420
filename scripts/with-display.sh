#!/usr/bin/env bash
# Runs a command with an X display, a window manager and a session bus.
# With DISPLAY already set it runs the command as it is; otherwise it starts
# a private Xvfb server with openbox and a D-Bus session for the command's life.
set -euo pipefail
if [ -n "${DISPLAY:-}" ] && [ -z "${PELLMARSH_FORCE_XVFB:-}" ]; then
  exec "$@"
fi

xvfb_pid=""; wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# -displayfd makes Xvfb pick a free display number and report it once ready.
fifo=$(mktemp -u); mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb_pid=$!
read -r display_num <"$fifo"; rm -f "$fifo"
export DISPLAY=":${display_num}"

openbox >/dev/null 2>&1 &
wm_pid=$!
# Wait until the window manager has claimed the screen.
for _ in $(seq 1 100); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then break; fi
  sleep 0.05
done

if command -v dbus-run-session >/dev/null 2>&1 && [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  dbus-run-session -- "$@"
else
  "$@"
fi
