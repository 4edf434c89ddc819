#!/usr/bin/env bash
# Page load and render() in the product's own web view: the real GTK window
# under a private X server, a fresh data folder per run.
#   bench/web/render_bench_gtk.sh [SMOKE_DRIVER] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
driver=${1:-$here/../../build/bench/bin/tovali-gtk-smoke}
runs=${2:-5}
if [ "${INSIDE_XVFB:-}" != 1 ]; then
  INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$0" "$driver" "$runs"
fi
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
for i in $(seq 1 "$runs"); do
  work=$(mktemp -d)
  mkdir -p "$work/run" && chmod 700 "$work/run"
  XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/run \
    "$driver" --render-bench "$here/render_bench.js" | grep -E '^(TOVALI_BENCH|not ok)' || true
  rm -rf "$work"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
