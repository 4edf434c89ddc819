#!/usr/bin/env bash
# Message-check timings (bench/web/page_bench.js) in the product's own web
# view: the window smoke driver with --check-bench, under a private X server,
# a fresh data folder per run. With a second driver (another build, say the
# one before a change) the two run turn about.
#   bench/web/check_bench_gtk.sh [SMOKE_DRIVER [OTHER_SMOKE_DRIVER]] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
driver=${1:-$here/../../build/bench/bin/tovali-gtk-smoke}
other=""
if [ $# -ge 2 ] && [ -x "$2" ]; then other=$2; shift; fi
runs=${2:-3}
if [ "${INSIDE_XVFB:-}" != 1 ]; then
  INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$0" "$driver" $other "$runs"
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
for i in $(seq 1 "$runs"); do
  if [ -n "$other" ]; then one "$other" "other run $i:"; fi
  one "$driver" "run $i:"
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
done
