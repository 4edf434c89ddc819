#!/usr/bin/env bash
# The first message check of a fresh page, this checkout's page scripts
# beside another commit's (the anchor, ea6df65 by default), in turns, each
# launch a new bench_check_page window under a private X server: the
# check as the Check view asks it (in the worker, with what the page
# starts when the Check view is about to open) and the first call on the
# page's thread (where it builds the rule set's tables). The check comes
# REACH_MS after the pointer reaches Check (default 600: the view opened,
# an example pressed). Prints each launch, the medians, their spreads and
# the ratios to the anchor.
#   bench/web/first_check.sh [BENCH_CHECK_PAGE] [RUNS] [REACH_MS]
#   env: ANCHOR_COMMIT (default ea6df65), ANCHOR_EARLY=1 to start the
#   anchor's worker as its page-load.js does too (a commit that has it)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$(realpath "${1:-$root/build/bench/bin/bench_check_page}")
runs=${2:-7}
reach=${3:-600}
commit=${ANCHOR_COMMIT:-ea6df65}
if [ "${INSIDE_XVFB:-}" != 1 ]; then
  INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$0" "$bin" "$runs" "$reach"
fi
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each checkout's web/ as the host serves it (its configuration written in).
mkdir -p "$work/anchor" "$work/this"
git -C "$root" archive "$commit" web | tar -x -C "$work/anchor"
cp -r "$root/web" "$work/this/"
for d in anchor this; do
  sed -i 's/{{TOVALI_OWN_HOSTS}}/tovali.invalid,api.tovali.invalid,account.tovali.invalid/g' "$work/$d"/web/*.js
done
# The scripts the check's worker imports, in order: what the page loads for it.
scripts_of() { sed -n 's/^importScripts(\(.*\));/\1/p' "$1/scanner-worker.js" | tr -d '" ' ; }
one() { # checkout mode early
  "$bin" "$work/$1/web" "$here/first_check.js" "mode=$2&early=$3&pause=1500&reach=$reach&scripts=$(scripts_of "$work/$1/web")" 2>/dev/null |
    sed -n 's/^TOVALI_BENCH first-check //p'
}
field() { sed -n "s/.*\"$1\":\([0-9.]*\).*/\1/p"; }
cases=("anchor worker ${ANCHOR_EARLY:-0}" "this worker 1" "anchor page 0" "this page 0")
echo "first check of a fresh page: $runs launches of each, $reach ms after the pointer reaches Check, anchor $commit; $(uptime)"
: >"$work/all.txt"
for run in $(seq 1 "$runs"); do
  n=${#cases[@]}
  for k in $(seq 0 $((n - 1))); do
    c=${cases[$(((k + run - 1) % n))]}
    read -r who mode early <<<"$c"
    got=$(one "$who" "$mode" "$early")
    echo "run $run $who $mode: $got"
    echo "$who-$mode $(echo "$got" | field firstMs) $(echo "$got" | field scriptsMs) $(echo "$got" | field laterMedianMs)" >>"$work/all.txt"
  done
done
echo "$(uptime)"
stats() { # name column
  awk -v n="$1" -v c="$2" '$1 == n {print $c}' "$work/all.txt" | sort -n |
    awk '{a[NR] = $1} END {m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%s (%s-%s)", m, a[1], a[NR]}'
}
for c in anchor-worker this-worker anchor-page this-page; do
  echo "$c: first check $(stats "$c" 2) ms, scripts loaded in $(stats "$c" 3) ms, later checks $(stats "$c" 4) ms"
done
med() { awk -v n="$1" -v c="$2" '$1 == n {print $c}' "$work/all.txt" | sort -n | awk '{a[NR] = $1} END {print NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
awk -v aw="$(med anchor-worker 2)" -v tw="$(med this-worker 2)" -v ap="$(med anchor-page 2)" -v tp="$(med this-page 2)" 'BEGIN {
  printf "ratios to the anchor (medians): first check in the worker %.2fx, first call on the page thread %.2fx\n",
    (aw > 0 ? tw / aw : 0), (ap > 0 ? tp / ap : 0) }'
