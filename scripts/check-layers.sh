#!/usr/bin/env bash
# Checks that every #include "..." in the sources points down the layers:
# SRC_DIR/LAYERS lists the folders of SRC_DIR from the lowest layer to the
# highest, one line each; folders on one line form one layer and may include
# each other. Fails on an include from a lower layer into a higher one, and
# on a folder (or a source file directly in SRC_DIR) that the list lacks.
# Usage: scripts/check-layers.sh [SRC_DIR]   (default: src beside this script)
set -euo pipefail
src=$(cd "${1:-$(dirname "$0")/../src}" && pwd)
list="$src/LAYERS"
root=$(dirname "$src")
[ -f "$list" ] || { echo "no layer list: $list"; exit 2; }

declare -A rank
n=0
while IFS= read -r line || [ -n "$line" ]; do
    line=${line%%#*}
    [ -n "${line//[[:space:]]/}" ] || continue
    for folder in $line; do rank[$folder]=$n; done
    n=$((n + 1))
done <"$list"

include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)"'
bad=0
# Every folder, and every source file directly in SRC_DIR, has a layer.
while IFS= read -r entry; do
    name=${entry##*/}
    [ -n "${rank[$name]:-}" ] || { echo "${entry#"$root"/}: not in ${list#"$root"/}"; bad=1; }
done < <(find "$src" -mindepth 1 -maxdepth 1 \( -type d -o -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) | sort)

# Every include of a listed folder's header from another folder points down.
while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    lineno=${rest%%:*}
    [[ ${rest#*:} =~ $include_re ]] || continue
    inc=${BASH_REMATCH[1]}
    from=${file#"$src"/}
    from=${from%%/*}
    to=${inc%%/*}
    [ "$from" = "$to" ] && continue
    [ -n "${rank[$from]:-}" ] || continue  # reported above
    [ -n "${rank[$to]:-}" ] || continue    # a system or third-party header
    if [ "${rank[$to]}" -gt "${rank[$from]}" ]; then
        echo "${file#"$root"/}:$lineno: $from includes $inc, a higher layer"
        bad=1
    fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src" --include='*.cpp' --include='*.hpp' --include='*.h' | sort)

[ $bad = 0 ] && echo "layers: every include points down ($n layers)"
exit $bad
