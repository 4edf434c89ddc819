#!/usr/bin/env bash
# Runs the window smoke test under a private X server and session bus, with
# every XDG folder in a temporary directory.
#   run_smoke.sh SMOKE_DRIVER TOVALI ARTIFACT_DIR
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  exec xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$0" --inside "$@"
fi
shift
driver=$1 tovali=$2 artifacts=$3
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'sleep 0.5; rm -rf "$work" 2>/dev/null || true' EXIT
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/run
# The folder watcher creates and first-scans the home's Downloads, Desktop and Documents.
export HOME=$work/home && mkdir -p "$HOME"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp:print_suppressions=0"
failed=0

marker="stored-$RANDOM-$$"
"$driver" --shot "$artifacts/gtk-smoke.png" --storage-set "$marker" --check-bench || failed=1
"$driver" --storage-expect "$marker" || failed=1

# --minimized: the window exists but is never mapped; a second launch shows it.
"$tovali" --minimized >"$work/minimized.log" 2>&1 &
primary=$!
visible() { xwininfo -name Tovali 2>/dev/null | grep -q "Map State: IsViewable"; }
for _ in $(seq 1 100); do
  [ -d "$XDG_DATA_HOME/com.tovaliapp.tovali" ] && [ -f "$XDG_DATA_HOME/com.tovaliapp.tovali/settings.json" ] && break
  sleep 0.1
done
sleep 2
if visible; then echo "not ok - --minimized keeps the window hidden"; failed=1; else echo "ok - --minimized keeps the window hidden"; fi
"$tovali" >"$work/second.log" 2>&1 && second=0 || second=$?
shown=1
for _ in $(seq 1 50); do visible && { shown=0; break; }; sleep 0.1; done
if [ "$second" = 0 ] && [ "$shown" = 0 ]; then echo "ok - second launch shows the running window"; else
  echo "not ok - second launch shows the running window (exit $second)"; failed=1; fi
import -window root "$artifacts/gtk-second-launch.png" || true
if kill -0 "$primary" 2>/dev/null; then echo "ok - the first copy kept running"; kill "$primary"; wait "$primary" || true
else echo "not ok - the first copy kept running"; cat "$work/minimized.log"; failed=1; fi
exit $failed
