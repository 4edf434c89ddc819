#!/usr/bin/env bash
# Message-check timings (bench/web/page_bench.js) in the product's own web
# view: the window smoke driver with --check-bench, under a private X server,
# a fresh data folder per run. Given other drivers (other builds, say the
# ones before a change) they all run in turns, each run in another order.
#   bench/web/check_bench_gtk.sh [SMOKE_DRIVER [OTHER_SMOKE_DRIVER]...] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
drivers=()
runs=3
for a in "$@"; do
  if [ -x "$a" ] && [ -f "$a" ]; then drivers+=("$a"); else runs=$a; fi
done
[ ${#drivers[@]} -gt 0 ] || drivers=("$here/../../build/bench/bin/tovali-gtk-smoke")
if [ "${INSIDE_XVFB:-}" != 1 ]; then
  INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$0" "${drivers[@]}" "$runs"
fi
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
one() {
  local work
  work=$(mktemp -d)
  mkdir -p "$work/run" "$work/home" && chmod 700 "$work/run"
  HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/run \
    "$1" --shot "$work/shot.png" --check-bench | grep -E '^TOVALI_BENCH gtk-check|^not ok' | sed "s|^|$2 |" || true
  rm -rf "$work"
}
n=${#drivers[@]}
for i in $(seq 1 "$runs"); do
  for k in $(seq 0 $((n - 1))); do
    d=${drivers[$(((k + i - 1) % n))]}
    echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
    one "$d" "run $i ($d):"
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
