# Helpers of the measuring scripts for the running program's processes
# (sourced, not run).

# The pid of the child of $1 whose command line holds $2 (WebKitWebProcess,
# WebKitNetworkProcess); nothing when there is none.
child_named() {
  for c in $(ps -o pid= --ppid "$1"); do
    if tr '\0' ' ' <"/proc/$c/cmdline" 2>/dev/null | grep -q "$2"; then echo "$c"; return; fi
  done
}
# The proportional set size and the anonymous memory of a process, in kB.
pss_kb() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
anon_kb() { awk '/^Anonymous:/ {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
