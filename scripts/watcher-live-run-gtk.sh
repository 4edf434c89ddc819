#!/usr/bin/env bash
# The folder watcher in the real program: `tovali --minimized` under a
# private X server and session bus, in a throw-away home, with a stand-in
# notification server. The anti-virus test file (built here, never stored)
# is dropped into Downloads under a name with markup characters; the run
# passes when the file is quarantined within 6.25 s (two poll intervals plus
# the scan), its alert is saved, and the notification arrives escaped.
#   scripts/watcher-live-run-gtk.sh [BUILD_DIR]
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" --inside "$@"
fi
shift
bin=$(cd "${1:-build/dev}/bin" && pwd)
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; sleep 0.3; rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 ASAN_OPTIONS=detect_leaks=0

"$bin/tovali-notify-sink" >"$work/notify.log" &
for _ in $(seq 1 50); do grep -q READY "$work/notify.log" && break; sleep 0.1; done
"$bin/tovali" --minimized >"$work/tovali.log" 2>&1 &
data=$XDG_DATA_HOME/com.tovaliapp.tovali
for _ in $(seq 1 300); do [ -f "$data/settings.json" ] && grep -q '"firstScanDone": true' "$data/settings.json" && break; sleep 0.1; done
grep -q '"firstScanDone": true' "$data/settings.json" || { echo "not ok - the watcher never finished its first scan"; exit 1; }

name='<i>invoice & co.com'
file=$HOME/Downloads/$name
sleep "$((RANDOM % 3)).$((RANDOM % 10))"  # a random point of the poll cycle
start=$(date +%s%N)
# The 68-byte test file, kept scrambled so no file here is the file itself.
node -e '
const s = [0x02,0x6f,0x15,0x7b,0x0a,0x7f,0x1a,0x1b,0x0a,0x01,0x6e,0x06,0x0a,0x00,0x02,0x6f,0x6e,0x72,0x0a,0x04,0x73,0x6d,0x19,0x19,0x73,0x6d,0x27,0x7e,0x1f,0x13,0x19,0x1b,0x08,0x77,0x09,0x0e,0x1b,0x14,0x1e,0x1b,0x08,0x1e,0x77,0x1b,0x14,0x0e,0x13,0x0c,0x13,0x08,0x0f,0x09,0x77,0x0e,0x1f,0x09,0x0e,0x77,0x1c,0x13,0x16,0x1f,0x7b,0x7e,0x12,0x71,0x12,0x70];
require("fs").writeFileSync(process.argv[1], Buffer.from(s.map((b) => b ^ 0x5a)));' "$file"
for _ in $(seq 1 200); do [ -e "$file" ] || break; sleep 0.02; done
gone=$(date +%s%N)
ms=$(( (gone - start) / 1000000 ))
for _ in $(seq 1 100); do grep -q '^NOTIFY' "$work/notify.log" && break; sleep 0.05; done

failed=0
if [ ! -e "$file" ] && [ "$ms" -le 6250 ]; then echo "ok - quarantined after $ms ms"; else echo "not ok - still in Downloads after $ms ms"; failed=1; fi
if grep -q '"fileName": "<i>invoice & co.com"' "$data/alerts.json" 2>/dev/null; then echo "ok - alert saved"; else echo "not ok - no alert"; failed=1; fi
if grep -q '"action":"auto_quarantine"' "$data/audit-log.jsonl" 2>/dev/null; then echo "ok - audit line"; else echo "not ok - no audit line"; failed=1; fi
want='NOTIFY "Tovali File Shield: risky file quarantined" "Risk 100/100 — &lt;i&gt;invoice &amp; co.com. '
if grep -qF "$want" "$work/notify.log"; then echo "ok - notification through libnotify, markup escaped"; else
  echo "not ok - notification"; failed=1; fi
cat "$work/notify.log" | grep NOTIFY || true
exit $failed
