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
# A folder made immutable below gives up that flag before it is removed.
trap 'sleep 0.5; chattr -i "$work/data-away" "$work/data-readonly/com.tovaliapp.tovali" 2>/dev/null || true; rm -rf "$work" 2>/dev/null || true' EXIT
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

visible() { xwininfo -name Tovali 2>/dev/null | grep -q "Map State: IsViewable"; }
# The tray's window, by its class (the tray's id). A start makes it only
# from its main loop, after the set-up, and the set-up maps a window it
# shows before it returns: once the tray is there, a window that was to be
# shown is mapped already (X handles one client's requests in order).
tray_up() { xwininfo -root -tree 2>/dev/null | grep -q '("tovali-tray" '; }
# Only the copy's own products: not another tool's windows or processes.
stop_all() {
  for p in "$@"; do kill "$p" 2>/dev/null || true; done
  for p in "$@"; do wait "$p" 2>/dev/null || true; done
}

# --minimized: the program comes up, with its tray, and its window is never
# mapped (GTK does not even make it on the X server); a second launch shows it.
"$tovali" --minimized >"$work/minimized.log" 2>&1 &
primary=$!
# Limits are generous for a loaded machine; each loop ends as soon as its
# condition holds.
up=no
deadline=$((SECONDS + 120))
while [ $SECONDS -lt $deadline ] && kill -0 "$primary" 2>/dev/null; do
  tray_up && { up=yes; break; }
  sleep 0.1
done
if [ "$up" = yes ] && ! visible; then echo "ok - --minimized keeps the window hidden"; else
  echo "not ok - --minimized keeps the window hidden (tray up: $up, window mapped: $(visible && echo yes || echo no))"
  cat "$work/minimized.log"; failed=1; fi
"$tovali" >"$work/second.log" 2>&1 && second=0 || second=$?
shown=1
for _ in $(seq 1 300); do visible && { shown=0; break; }; sleep 0.1; done
if [ "$second" = 0 ] && [ "$shown" = 0 ]; then echo "ok - second launch shows the running window"; else
  echo "not ok - second launch shows the running window (exit $second)"; failed=1; fi
import -window root "$artifacts/gtk-second-launch.png" || true
if kill -0 "$primary" 2>/dev/null; then echo "ok - the first copy kept running"; stop_all "$primary"
else echo "not ok - the first copy kept running"; cat "$work/minimized.log"; failed=1; fi

# A second launch while the first copy is still starting (before its
# window or event loop exist) is not lost.
for delay in 0 0.05 0.2; do
  "$tovali" --minimized >"$work/early-first.log" 2>&1 &
  first=$!
  sleep "$delay"
  "$tovali" >"$work/early-second.log" 2>&1 &
  second=$!
  shown=1
  for _ in $(seq 1 600); do visible && { shown=0; break; }; sleep 0.1; done
  # Exactly one copy stays: the other handed its launch over and ended
  # (its exit, with the sanitizers' checks, can take a while).
  alive=2
  for _ in $(seq 1 300); do
    alive=0
    for p in "$first" "$second"; do kill -0 "$p" 2>/dev/null && alive=$((alive + 1)); done
    [ "$alive" -le 1 ] && break
    sleep 0.1
  done
  if [ "$shown" = 0 ] && [ "$alive" = 1 ]; then echo "ok - second launch ${delay}s after the first shows the window"
  else echo "not ok - second launch ${delay}s after the first shows the window (shown=$shown, copies=$alive)"
    cat "$work/early-first.log" "$work/early-second.log"; failed=1; fi
  stop_all "$first" "$second"
done

# No service set up (the user's file switches off whatever the build has):
# every sign-in says so, the sidebar names no address. Then a file that
# names a site: the sidebar shows it.
cfg=$XDG_CONFIG_HOME/tovali/config.json
mkdir -p "$(dirname "$cfg")"
printf '%s' '{"ACCOUNT_BASE_URL":"","AI_BACKEND_BASE_URL":"","PRODUCT_SITE_URL":"","SIGN_IN_URL":""}' >"$cfg"
"$driver" --no-services --shot "$artifacts/gtk-no-services.png" || failed=1
printf '%s' '{"PRODUCT_SITE_URL":"https://site.example","SIGN_IN_URL":"https://site.example/sign-in"}' >"$cfg"
"$driver" --expect-site https://site.example || failed=1

# A user file that is wrong in any way is left out whole: the program
# starts on its built-in values and says why in one log line.
bad_config() {
  local name=$1 content=$2 reason=$3 data=$work/data-$1 pid started lines
  printf '%s' "$content" >"$cfg"
  XDG_DATA_HOME=$data "$tovali" --minimized >"$work/config-$name.log" 2>&1 &
  pid=$!
  started=no
  for _ in $(seq 1 600); do
    [ -f "$data/com.tovaliapp.tovali/settings.json" ] && { started=yes; break; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null || started=no
  stop_all "$pid"
  lines=$(grep -c "configuration file" "$work/config-$name.log" || true)
  if [ "$started" = yes ] && [ "$lines" = 1 ] &&
     grep -qF "Ignoring the configuration file $cfg and starting on the built-in values: $reason" "$work/config-$name.log"; then
    echo "ok - a config file with $name is left out with one log line, and the program starts"
  else
    echo "not ok - a config file with $name is left out with one log line, and the program starts (started=$started, lines=$lines)"
    cat "$work/config-$name.log"; failed=1
  fi
}
bad_config "invalid JSON" '{"PRODUCT_SITE_URL":' "The configuration file is not valid JSON"
bad_config "a wrong type" '{"AI_TIMEOUT_SECS":"40"}' "Configuration value AI_TIMEOUT_SECS must be a whole number of seconds above 0."
bad_config "http off loopback" '{"AI_BACKEND_BASE_URL":"http://ai.example"}' \
  "Configuration value AI_BACKEND_BASE_URL may use http:// only for a loopback address."
bad_config "an unknown key" '{"PRODUCT_SITE":"https://site.example"}' "Unknown configuration value PRODUCT_SITE."
rm -f "$cfg"

# A damaged, missing or unwritable data folder, each on a home of its own.
# A program posing as an invoice, built here (scores 100, never malware).
risky() { mkdir -p "$(dirname "$1")"; printf 'MZ\x90\x00 powershell -enc AAAA' >"$1"; }
case_env() { echo "HOME=$work/home-$1 XDG_DATA_HOME=$work/data-$1"; }

# settings.json cut short on a folder that has a scan history: the defaults
# come back, the window says so once, and the first scan does not run again.
data=$work/data-damaged/com.tovaliapp.tovali
mkdir -p "$data" && printf '[]' >"$data/scans.json" && printf '{\n  "watcherEnabled": true,\n  "autoQuar' >"$data/settings.json"
risky "$work/home-damaged/Downloads/kept-invoice.pdf.exe"
env $(case_env damaged) "$driver" --shot "$artifacts/gtk-settings-reset.png" \
  --expect-home "Your settings could not be read and were reset to their defaults. The damaged file was kept as $data/settings.json.corrupt-" \
  --expect-hero "You’re protected" || failed=1
if [ -f "$work/home-damaged/Downloads/kept-invoice.pdf.exe" ] && ls "$data"/settings.json.corrupt-* >/dev/null 2>&1; then
  echo "ok - a reset keeps the damaged file aside and moves none of the user's files"
else echo "not ok - a reset keeps the damaged file aside and moves none of the user's files"; ls -R "$work/home-damaged" "$data"; failed=1; fi

# A data folder that cannot be made (its parent is immutable): the window
# comes up, says nothing can be saved and why.
mkdir -p "$work/data-away"
if chattr +i "$work/data-away" 2>/dev/null; then
  env $(case_env away) "$driver" --shot "$artifacts/gtk-data-folder-unavailable.png" \
    --expect-home "Tovali can’t save anything: its data folder $work/data-away/com.tovaliapp.tovali could not be used. " \
    --expect-hero "Tovali can’t save its lists" --expect-shield "risky ones cannot be quarantined" || failed=1
  chattr -i "$work/data-away"
else echo "ok - # skip no immutable folders here (chattr)"; fi

# A data folder that takes no writes: the first save fails and both Home
# and File Shield say what that means.
# As an earlier run left it: its lock file and settings are there.
mkdir -p "$work/data-readonly/com.tovaliapp.tovali"
: >"$work/data-readonly/com.tovaliapp.tovali/tovali.lock"
printf '{}' >"$work/data-readonly/com.tovaliapp.tovali/settings.json"
if chattr +i "$work/data-readonly/com.tovaliapp.tovali" 2>/dev/null; then
  env $(case_env readonly) "$driver" --shot "$artifacts/gtk-cannot-save.png" \
    --expect-home "Tovali can’t save its lists: your settings (settings.json)" \
    --expect-hero "Tovali can’t save its lists" --expect-shield "Tovali can’t save its lists" || failed=1
  chattr -i "$work/data-readonly/com.tovaliapp.tovali"
else echo "ok - # skip no immutable folders here (chattr)"; fi

# A data folder another process holds: the start stops with a dialog and
# the line on standard error.
mkdir -p "$work/data-held/com.tovaliapp.tovali"
# This shell holds it, on a descriptor of its own, until the check is over.
exec {held_fd}<"$work/data-held/com.tovaliapp.tovali"
flock -x "$held_fd"
env $(case_env held) "$driver" --shot "$artifacts/gtk-data-folder-held.png" \
  --expect-start-dialog "Another Tovali process is already using the data folder $work/data-held/com.tovaliapp.tovali" \
  >"$work/held.log" 2>&1 && held=0 || held=1
grep -E "^(ok|not ok)" "$work/held.log" || true
if [ "$held" = 0 ] && grep -q "^Tovali could not start: Another Tovali process is already using the data folder" "$work/held.log"; then
  echo "ok - a held data folder stops the start with a dialog and one log line"
else echo "not ok - a held data folder stops the start with a dialog and one log line"; cat "$work/held.log"; failed=1; fi
exec {held_fd}<&-

# Quit while a folder scan of 5,000 files runs: exit code 0, and nothing
# for the sanitizers to report. How soon it ends is printed, not held to a
# bound (a loaded machine takes seconds to tear a window down); that the
# scan stops when the app stops is ScanFolder.AQuittingAppEndsTheWalkEarly.
mkdir -p "$work/scan-me"
(cd "$work/scan-me" && for i in $(seq 1 5000); do printf 'file %s\n' "$i" > "f$i.txt"; done)
"$driver" --quit-during-scan "$work/scan-me" >"$work/quit.log" 2>&1 && quit_code=0 || quit_code=$?
read -r end_at _ </proc/uptime
quit_at=$(sed -n 's/^TOVALI_QUIT_AT //p' "$work/quit.log")
took=$(awk -v a="${quit_at:-0}" -v b="$end_at" 'BEGIN { printf "%.2f", b - a }')
if [ "$quit_code" = 0 ] && [ -n "$quit_at" ] &&
   ! grep -qE "AddressSanitizer|LeakSanitizer|runtime error:" "$work/quit.log"; then
  echo "ok - quit during a folder scan exits 0 (in ${took}s)"
else
  echo "not ok - quit during a folder scan exits 0 in ${took}s (exit $quit_code)"; cat "$work/quit.log"; failed=1
fi
exit $failed
