#!/usr/bin/env bash
# Start-up benchmark of the desktop program, as a user starts it: under a
# private Xvfb display and session bus, a fresh home each launch. For each
# of RUNS launches it reads the program's start-up trace (window mapped;
# first paint and Home with the native status, from the page's own paint
# timing) and the proportional set size (PSS) of the program and its web
# helper processes after 10 s idle and after opening each view. Prints
# each launch and the medians; saves a screenshot of Home.
#   bash bench/startup.sh [TOVALI_BINARY] [RUNS] [OUT_DIR]
# Not a test: it asserts nothing.
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  exec xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$0" --inside "$@"
fi
shift
bin=$(realpath "${1:-build/release/bin/tovali}")
runs=${2:-5}
out=${3:-build/startup-bench}
mkdir -p "$out"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 TOVALI_STARTUP_TRACE=1

now_ms() { date +%s%3N; }

# PSS in kB of a process and every process below it.
pss_tree() {
  local total=0 p kb
  for p in $(descendants "$1"); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}
# "tid switches" for every thread of a process tree.
switches_tree() {
  local p t
  for p in $(descendants "$1"); do
    for t in /proc/"$p"/task/*; do
      awk -v t="${t##*/}" '/^voluntary_ctxt_switches|^nonvoluntary_ctxt_switches/ {s += $2} END {print t, s + 0}' "$t/status" 2>/dev/null
    done
  done
}
descendants() {
  echo "$1"
  local c
  for c in $(pgrep -P "$1" 2>/dev/null); do descendants "$c"; done
}
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" "$2" | head -1; }
median() { sort -n | awk '{a[NR]=$1} END {if (NR) print (NR % 2 ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2)}'; }

VIEWS=(check shield technician activity settings)
printf '%-4s %9s %11s %11s %9s %8s %s\n' run mapped_ms paint_ms home_ms idle_MB wakeup/s "after each view (MB): ${VIEWS[*]}"
: >"$out/runs.txt"
for run in $(seq 1 "$runs"); do
  home=$(mktemp -d)
  mkdir -p "$home/run" "$home/Downloads" "$home/Desktop" "$home/Documents" && chmod 700 "$home/run"
  t0=$(now_ms)
  HOME=$home XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config \
    XDG_CACHE_HOME=$home/.cache "$bin" 2>"$home/err" >/dev/null &
  pid=$!
  for _ in $(seq 1 600); do grep -q 'TOVALI_STARTUP page' "$home/err" 2>/dev/null && break; sleep 0.05; done
  mapped=$(field mapped_ms "$home/err"); paint=$(field first_paint_ms "$home/err"); status=$(field home_status_ms "$home/err")
  d_map=$(awk -v a="$mapped" -v b="$t0" 'BEGIN {printf "%.0f", a - b}')
  d_paint=$(awk -v a="$paint" -v b="$t0" 'BEGIN {printf "%.0f", a - b}')
  d_home=$(awk -v a="$status" -v b="$t0" 'BEGIN {printf "%.0f", a - b}')
  [ "$run" = 1 ] && import -window root "$out/startup-home.png" 2>/dev/null || true
  sleep 10
  idle=$(( $(pss_tree "$pid") / 1024 ))
  # Wake-ups while idle: context switches of every thread over 10 s.
  switches_tree "$pid" >"$home/w0"; sleep 10; switches_tree "$pid" >"$home/w1"
  # Threads that came or went in between are left out.
  wake=$(awk 'NR == FNR {a[$1] = $2; next} ($1 in a) {s += $2 - a[$1]} END {printf "%.0f", s / 10}' "$home/w0" "$home/w1")
  wid=$(xdotool search --name '^Tovali$' | head -1)
  after=()
  for i in "${!VIEWS[@]}"; do
    # Sidebar items at the default window size: Check is the second row.
    # A pointer that arrives before the press, as a real one does.
    xdotool mousemove --window "$wid" 100 $((184 + 47 * i)); sleep 0.2
    xdotool mousedown 1; sleep 0.05; xdotool mouseup 1
    sleep 1.5
    after+=($(( $(pss_tree "$pid") / 1024 )))
  done
  printf '%-4s %9s %11s %11s %9s %8s %s\n' "$run" "$d_map" "$d_paint" "$d_home" "$idle" "$wake" "${after[*]}"
  echo "$d_map $d_paint $d_home $idle $wake ${after[*]}" >>"$out/runs.txt"
  [ "$run" = 1 ] && import -window root "$out/startup-settings.png" 2>/dev/null || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$home"
done
cols=$(head -1 "$out/runs.txt" | wc -w)
printf 'median'
for c in $(seq 1 "$cols"); do printf ' %s' "$(awk -v c="$c" '{print $c}' "$out/runs.txt" | median)"; done
printf '   (mapped_ms paint_ms home_ms idle_MB wakeup/s, then MB after each view)\n'
echo "screenshots: $out/startup-home.png $out/startup-settings.png"
