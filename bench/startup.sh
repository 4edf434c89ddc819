#!/usr/bin/env bash
# Start-up and big-quarantine benchmark of the desktop program, as a user
# starts it: under a private Xvfb display and session bus, a fresh home each
# launch, beside a bare WebKitGTK window with the same web-view settings
# (bench/anchor/webkit_anchor.cpp) measured in the same run.
#
# Start-up half: RUNS launches each of the anchor and the program. For
# each: window mapped, first paint and (program) Home with the native status,
# from the page's own paint timing; the proportional set size (PSS), the
# private and the anonymous memory of the process and its web helpers after
# 10 s idle; wake-ups while idle; and (program) the PSS after opening each
# view. Then each program launch against the anchor launched just before it.
# Big-quarantine half: BIG_RUNS rounds, each launching the program once
# with each size in QUARANTINE_SIZES of quarantine list (the first size,
# 0 by default, is the anchor of the others), each item with its vault
# file: window mapped, Home with the native status and Home with the
# quarantine count after launch, idle CPU of the process and its helpers
# over 30 s (two 15 s refreshes), PSS, the program's own anonymous memory
# (RssAnon), and click on File Shield until the view's first frame is
# drawn; then each size's medians against the first size's. With
# BEFORE_BINARY set, every launch is made with each of the two builds in
# turn, and each build is reported on its own.
#
#   bash bench/startup.sh [TOVALI_BINARY] [RUNS] [OUT_DIR]
#   env: ANCHOR_BINARY (default: bench_webkit_anchor beside the program),
#        QUARANTINE_SIZES (default "0 1000 10000 100000"), BIG_RUNS (default 2),
#        PARTS (default "startup big": either part alone),
#        BEFORE_BINARY (another build to launch in turn with the first, in
#        both halves: in the start-up half after each launch of the first),
#        BIG_IDLE_SECS (default 30; 0 leaves the idle CPU out),
#        VAULT_FILES (default 1; 0 writes the list without vault files)
# Not a test: it asserts nothing. Prints each launch and the medians; saves
# screenshots of Home, Settings and File Shield with the biggest list.
set -euo pipefail
trap 'echo "startup.sh: stopped at line $LINENO (exit $?)" >&2' ERR
if [ "${1:-}" != "--inside" ]; then
  exec xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$0" --inside "$@"
fi
shift
bin=$(realpath "${1:-build/release/bin/tovali}")
runs=${2:-5}
out=${3:-build/startup-bench}
anchor=$(realpath "${ANCHOR_BINARY:-$(dirname "$bin")/bench_webkit_anchor}")
sizes=${QUARANTINE_SIZES:-0 1000 10000 100000}
big_runs=${BIG_RUNS:-2}
parts=${PARTS:-startup big}
mkdir -p "$out"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 TOVALI_STARTUP_TRACE=${TOVALI_STARTUP_TRACE:-1}
tick=$(getconf CLK_TCK)

now_ms() { date +%s%3N; }

descendants() {
  echo "$1"
  local c
  for c in $(pgrep -P "$1" 2>/dev/null); do descendants "$c"; done
}
# The sum over a process tree of the smaps_rollup lines whose name matches
# a pattern, in kB.
smaps_tree() {
  local pattern=$1 total=0 p kb
  for p in $(descendants "$2"); do
    kb=$(awk -v re="$pattern" '$1 ~ re {s += $2} END {print s + 0}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}
# PSS in kB of a process and every process below it.
pss_tree() { smaps_tree '^Pss:$' "$1"; }
# Private memory in kB (pages no other process maps) of a process tree: what
# PSS cannot hide by sharing libraries with other WebKit programs running.
private_tree() { smaps_tree '^Private_(Clean|Dirty):$' "$1"; }
# Anonymous memory in kB (PSS) of a process tree: heaps, stacks, JIT code.
# Unlike PSS and private memory it does not move with other programs that
# map the same libraries (another WebKit program running on the machine
# makes the library pages shared, moving both by about 50 MB).
anon_tree() { smaps_tree '^Pss_Anon:$' "$1"; }
# "tid switches" for every thread of a process tree.
switches_tree() {
  local p t
  for p in $(descendants "$1"); do
    for t in /proc/"$p"/task/*; do
      awk -v t="${t##*/}" '/^voluntary_ctxt_switches|^nonvoluntary_ctxt_switches/ {s += $2} END {print t, s + 0}' "$t/status" 2>/dev/null
    done
  done
}
# "pid cpu_ticks" (user + system, all threads) for every process of a tree.
cpu_tree() {
  local p
  for p in $(descendants "$1"); do
    # The command name may hold spaces: fields count from after its ")".
    sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | awk -v p="$p" '{print p, $12 + $13}'
  done
}
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" "$2" | head -1; }
since() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.0f", a - b}'; }
median() { sort -n | awk '{a[NR]=$1} END {if (NR) print (NR % 2 ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2)}'; }
col_medians() {
  local cols c
  cols=$(head -1 "$1" | wc -w)
  for c in $(seq 1 "$cols"); do printf ' %s' "$(awk -v c="$c" '{print $c}' "$1" | median)"; done
}

# A fresh home; `$home` is set for the caller.
new_home() {
  home=$(mktemp -d)
  mkdir -p "$home/run" "$home/Downloads" "$home/Desktop" "$home/Documents" && chmod 700 "$home/run"
}
# Starts a program in $home; sets `pid` and `t0`.
launch() {
  t0=$(now_ms)
  HOME=$home XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config \
    XDG_CACHE_HOME=$home/.cache "$@" 2>"$home/err" >/dev/null &
  pid=$!
  for _ in $(seq 1 1200); do grep -q 'TOVALI_STARTUP page' "$home/err" 2>/dev/null && break; sleep 0.05; done
}
finish() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$home"
}
# The program's real window: GTK's unmapped 10x10 leader window carries the
# same name, so only a visible one will do.
window_of() {
  local w=""
  for _ in $(seq 1 100); do
    w=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) && [ -n "$w" ] && break
    sleep 0.1
  done
  echo "$w"
}
# Sidebar items at the default window size: Check is the second row.
# A pointer that arrives before the press, as a real one does.
click_row() {
  xdotool mousemove --window "$1" 100 $((184 + 47 * $2)); sleep 0.2
  xdotool mousedown 1; sleep 0.05; xdotool mouseup 1
}
# A data folder with a quarantine list of N items, newest first, as the
# program writes it, and (VAULT_FILES) each item's file in the vault.
write_quarantine() {
  local dir=$1
  mkdir -p "$dir" && chmod 700 "$dir"
  node -e '
    const n = Number(process.argv[1]);
    const out = [];
    for (let i = 0; i < n; i++) {
      const hex = i.toString(16).padStart(12, "0");
      out.push({ id: "1790000000-" + hex, originalPath: "/home/user/Downloads/invoice-" + i + ".pdf.exe",
        fileName: "invoice-" + i + ".pdf.exe", sha256: "ab".repeat(26) + hex, score: 90,
        flags: ["Double extension hides the real file type", "Risky file type"], sizeBytes: 4096,
        quarantinedAtSecs: 1790000000 - i });
    }
    process.stdout.write(JSON.stringify(out, null, 2));' "$2" >"$dir/quarantine.json"
  if [ "${VAULT_FILES:-1}" = 1 ]; then
    mkdir -p "$dir/quarantine" && chmod 700 "$dir/quarantine"
    node -e '
      const fs = require("fs");
      const n = Number(process.argv[1]);
      for (let i = 0; i < n; i++) fs.writeFileSync(process.argv[2] + "/1790000000-" + i.toString(16).padStart(12, "0"), "");' \
      "$2" "$dir/quarantine"
  fi
}
# Each size's data folder is made once; a launch gets hard links to it.
data_of() { echo "$out/data-$1"; }

VIEWS=(check shield technician activity settings)

# One launch of a program (BIN LABEL FILE): its start-up figures, printed
# and added to FILE.
program_launch() {
  new_home
  launch "$1"
  d_map=$(since "$(field mapped_ms "$home/err")" "$t0")
  d_paint=$(since "$(field first_paint_ms "$home/err")" "$t0")
  d_home=$(since "$(field home_status_ms "$home/err")" "$t0")
  [ "$run" = 1 ] && [ "$2" = tovali ] && import -window root "$out/startup-home.png" 2>/dev/null || true
  sleep 10
  idle=$(( $(pss_tree "$pid") / 1024 ))
  priv=$(( $(private_tree "$pid") / 1024 ))
  anon=$(( $(anon_tree "$pid") / 1024 ))
  # Wake-ups while idle: context switches of every thread over 10 s.
  switches_tree "$pid" >"$home/w0"; sleep 10; switches_tree "$pid" >"$home/w1"
  # Threads that came or went in between are left out.
  wake=$(awk 'NR == FNR {a[$1] = $2; next} ($1 in a) {s += $2 - a[$1]} END {printf "%.0f", s / 10}' "$home/w0" "$home/w1")
  wid=$(window_of Tovali)
  after=()
  for i in "${!VIEWS[@]}"; do
    click_row "$wid" "$i"
    sleep 1.5
    after+=($(( $(pss_tree "$pid") / 1024 )))
  done
  printf '%-4s %-7s %9s %9s %9s %8s %8s %8s %8s %s\n' "$run" "$2" "$d_map" "$d_paint" "$d_home" "$idle" "$priv" "$anon" "$wake" "${after[*]}"
  echo "$d_map $d_paint $d_home $idle $wake $priv $anon ${after[*]}" >>"$3"
  [ "$run" = 1 ] && [ "$2" = tovali ] && import -window root "$out/startup-settings.png" 2>/dev/null || true
  # The page's own timing of its load, with TOVALI_STARTUP_TRACE=detail.
  grep -h 'TOVALI_STARTUP detail' "$home/err" >>"$out/detail-$2.txt" 2>/dev/null || true
  finish
}

# ---------------------------------------------------------------- start-up
if [[ " $parts " == *" startup "* ]]; then
echo "== start-up: the bare web-view window (anchor) and the program, $runs launches each"
printf '%-4s %-7s %9s %9s %9s %8s %8s %8s %8s %s\n' run what mapped_ms paint_ms home_ms idle_MB priv_MB anon_MB wakeup/s "after each view (MB): ${VIEWS[*]}"
: >"$out/anchor.txt"
: >"$out/runs.txt"
: >"$out/runs-before.txt"
# One launch of each first, not counted: the session's first web process
# starts the accessibility bus, which only the first launch would pay.
for first in "$anchor" "$bin"; do
  new_home
  if [ "$first" = "$anchor" ]; then launch "$first" "$home/webview"; else launch "$first"; fi
  finish
done
for run in $(seq 1 "$runs"); do
  new_home
  launch "$anchor" "$home/webview"
  d_map=$(since "$(field mapped_ms "$home/err")" "$t0")
  d_paint=$(since "$(field first_paint_ms "$home/err")" "$t0")
  sleep 10
  idle=$(( $(pss_tree "$pid") / 1024 ))
  priv=$(( $(private_tree "$pid") / 1024 ))
  anon=$(( $(anon_tree "$pid") / 1024 ))
  switches_tree "$pid" >"$home/w0"; sleep 10; switches_tree "$pid" >"$home/w1"
  wake=$(awk 'NR == FNR {a[$1] = $2; next} ($1 in a) {s += $2 - a[$1]} END {printf "%.0f", s / 10}' "$home/w0" "$home/w1")
  printf '%-4s %-7s %9s %9s %9s %8s %8s %8s %8s\n' "$run" anchor "$d_map" "$d_paint" - "$idle" "$priv" "$anon" "$wake"
  echo "$d_map $d_paint $idle $wake $priv $anon" >>"$out/anchor.txt"
  finish

  # With a build before, the two take turns at being first after the anchor.
  if [ -n "${BEFORE_BINARY:-}" ] && [ $((run % 2)) = 0 ]; then
    program_launch "$(realpath "$BEFORE_BINARY")" before "$out/runs-before.txt"
    program_launch "$bin" tovali "$out/runs.txt"
  else
    program_launch "$bin" tovali "$out/runs.txt"
    [ -z "${BEFORE_BINARY:-}" ] || program_launch "$(realpath "$BEFORE_BINARY")" before "$out/runs-before.txt"
  fi
done
read -r a_map a_paint a_idle a_wake a_priv a_anon <<<"$(col_medians "$out/anchor.txt")"
read -r p_map p_paint p_home p_idle p_wake p_priv p_anon p_rest <<<"$(col_medians "$out/runs.txt")"
echo "median anchor: mapped $a_map ms, first paint $a_paint ms, PSS $a_idle MB (private $a_priv MB, anonymous $a_anon MB), $a_wake wake-ups/s"
echo "median tovali: mapped $p_map ms, first paint $p_paint ms, Home with status $p_home ms, PSS $p_idle MB (private $p_priv MB, anonymous $p_anon MB), $p_wake wake-ups/s; MB after each view: $p_rest"
awk -v m="$p_map" -v am="$a_map" -v p="$p_paint" -v ap="$a_paint" -v h="$p_home" -v i="$p_idle" -v ai="$a_idle" -v v="$p_priv" -v av="$a_priv" -v n="$p_anon" -v an="$a_anon" 'BEGIN {
  printf "against the anchor: mapped %.2fx, first paint %.2fx, Home with status %.2fx the anchor first paint, PSS %.2fx, private %.2fx, anonymous %.2fx\n",
    m / am, p / ap, h / ap, i / ai, v / av, n / an }'
if [ -s "$out/runs-before.txt" ]; then
  read -r b_map b_paint b_home b_idle b_wake b_priv b_anon b_rest <<<"$(col_medians "$out/runs-before.txt")"
  echo "median before: mapped $b_map ms, first paint $b_paint ms, Home with status $b_home ms, PSS $b_idle MB (private $b_priv MB, anonymous $b_anon MB), $b_wake wake-ups/s; MB after each view: $b_rest"
  awk -v m="$b_map" -v am="$a_map" -v p="$b_paint" -v ap="$a_paint" -v h="$b_home" -v i="$b_idle" -v ai="$a_idle" -v v="$b_priv" -v av="$a_priv" -v n="$b_anon" -v an="$a_anon" 'BEGIN {
    printf "before against the anchor: mapped %.2fx, first paint %.2fx, Home with status %.2fx the anchor first paint, PSS %.2fx, private %.2fx, anonymous %.2fx\n",
      m / am, p / ap, h / ap, i / ai, v / av, n / an }'
  paste -d' ' "$out/anchor.txt" "$out/runs-before.txt" | awk '{
    printf "before, launch %d: Home with status %.2fx the anchor first paint, PSS %.2fx\n", NR, $9 / $2, $10 / $3 }'
fi
# Launch by launch: each program launch beside the anchor launched just
# before it, so both saw the same machine.
paste -d' ' "$out/anchor.txt" "$out/runs.txt" | awk '{
  printf "launch %d: Home with status %.2fx the anchor first paint, PSS %.2fx, private %.2fx, anonymous %.2fx\n",
    NR, $9 / $2, $10 / $3, $12 / $5, $13 / $6 }'

fi

# ---------------------------------------------------------------- big quarantine
# Launch by launch, each size in turn (0 first), so every size sees the
# same machine; the empty list is the anchor of the others.
if [[ " $parts " == *" big "* ]]; then
idle_secs=${BIG_IDLE_SECS:-30}
builds=("$bin")
[ -n "${BEFORE_BINARY:-}" ] && builds+=("$(realpath "$BEFORE_BINARY")")
label_of() {
  if [ -z "${BEFORE_BINARY:-}" ]; then echo tovali; elif [ "$1" = "$bin" ]; then echo after; else echo before; fi
}
for n in $sizes; do
  d=$(data_of "$n")
  [ -s "$d/quarantine.json" ] || { rm -rf "$d"; write_quarantine "$d" "$n"; }
done
echo "== a big quarantine: $big_runs launch(es) per size and build, in turn; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %-8s %-4s %9s %9s %9s %12s %8s %8s %16s\n' build items run mapped_ms home_ms count_ms idle_cpu_ms/s PSS_MB anon_MB click_to_shield_ms
for b in "${builds[@]}"; do
  : >"$out/big-$(label_of "$b").txt"
  for n in $sizes; do : >"$out/big-$(label_of "$b")-$n.txt"; done
done
for run in $(seq 1 "$big_runs"); do
  for n in $sizes; do
    for b in "${builds[@]}"; do
    label=$(label_of "$b")
    new_home
    mkdir -p "$home/.local/share"
    cp -al "$(data_of "$n")" "$home/.local/share/com.tovaliapp.tovali"
    launch "$b"
    for _ in $(seq 1 1200); do grep -q 'TOVALI_STARTUP home_count_ms' "$home/err" 2>/dev/null && break; sleep 0.05; done
    d_map=$(since "$(field mapped_ms "$home/err")" "$t0")
    d_home=$(since "$(field home_status_ms "$home/err")" "$t0")
    d_count=$(since "$(field home_count_ms "$home/err")" "$t0")
    sleep 10
    cpu=-
    if [ "$idle_secs" -gt 0 ]; then
      cpu_tree "$pid" >"$home/c0"; sleep "$idle_secs"; cpu_tree "$pid" >"$home/c1"
      cpu=$(awk -v tick="$tick" -v s="$idle_secs" 'NR == FNR {a[$1] = $2; next} ($1 in a) {t += $2 - a[$1]} END {printf "%.1f", t * 1000 / tick / s}' "$home/c0" "$home/c1")
    fi
    pss=$(( $(pss_tree "$pid") / 1024 ))
    # The program alone, not its web helpers: heaps, stacks, the list.
    anon=$(awk '/^RssAnon:/ {printf "%.1f", $2 / 1024}' "/proc/$pid/status")
    wid=$(window_of Tovali)
    # The program polls for the view's drawn mark only after this signal.
    kill -USR1 "$pid"; sleep 0.5
    before=$(grep -c 'TOVALI_STARTUP drawn' "$home/err" || true)
    click_row "$wid" 1
    t_click=$(now_ms)
    drawn=-
    for _ in $(seq 1 1200); do
      if [ "$(grep -c 'TOVALI_STARTUP drawn' "$home/err" || true)" -gt "$before" ]; then
        drawn=$(since "$(grep 'TOVALI_STARTUP drawn' "$home/err" | tail -1 | sed -n 's/.*ms=\([0-9.]*\).*/\1/p')" "$t_click")
        break
      fi
      sleep 0.05
    done
    [ "$drawn" = - ] && drawn=">60000"
    sleep 1
    [ "$run" = 1 ] && import -window root "$out/shield-$label-$n.png" 2>/dev/null || true
    printf '%-6s %-8s %-4s %9s %9s %9s %12s %8s %8s %16s\n' "$label" "$n" "$run" "$d_map" "$d_home" "$d_count" "$cpu" "$pss" "$anon" "$drawn"
    echo "$d_home ${cpu/-/0} $pss ${drawn/>/} $d_map $d_count $anon" >>"$out/big-$label-$n.txt"
    finish
    done
  done
  echo "   round $run done, load average $(cut -d' ' -f1-3 /proc/loadavg)"
done
for b in "${builds[@]}"; do
  label=$(label_of "$b")
  for n in $sizes; do echo "$n$(col_medians "$out/big-$label-$n.txt")" >>"$out/big-$label.txt"; done
  echo "$label, medians (items home_ms idle_cpu_ms/s PSS_MB click_to_shield_ms mapped_ms count_ms anon_MB):"
  cat "$out/big-$label.txt"
  # Each size against the empty list of the same build and run, by the
  # medians; the count's extra time over the empty list, and its growth
  # from one size to the next as a power of the size (1: linear).
  awk -v b="$label" 'NR == 1 {m0 = $6; h0 = $2; c0 = $7; a0 = $8}
    NR > 1 && m0 > 0 && h0 > 0 && c0 > 0 {
      printf "%s: %s items against the empty list: window mapped %.2fx, Home with status %.2fx, count on Home %.2fx (+%d ms), anonymous memory +%.1f MB, %.2f KB per item",
        b, $1, $6 / m0, $2 / h0, $7 / c0, $7 - c0, $8 - a0, ($8 - a0) * 1024 / $1
      if (pn > 0 && pe > 0 && $7 - c0 > 0) printf ", extra time grows as items^%.2f from %s", log(($7 - c0) / pe) / log($1 / pn), pn
      printf "\n"
      pn = $1; pe = $7 - c0 }' "$out/big-$label.txt"
done
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "screenshots: $out/startup-home.png $out/startup-settings.png $out/shield-*.png"
