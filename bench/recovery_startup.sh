#!/usr/bin/env bash
# Start-up after a crash: `tovali-dev invoke get_status` on a data folder
# whose quarantine list holds ITEMS items (each with its vault file and its
# audit line), once as it is ("clean", every item from one folder), once
# with one more vault file that the list does not name, as a kill between a
# quarantine's move and its list save leaves it ("unlisted"), and once with
# every item from a folder of its own ("distinct": ITEMS folders, which the
# start must not have to list). The unlisted file is listed again by each
# start, so the list is put back before every launch. The kinds take turns,
# run by run. The first start of the distinct folder, without the mark that
# the vault notes its hidden names (the first start after an upgrade), is
# timed once apart ("upgrade").
#
#   bash bench/recovery_startup.sh [TOVALI_DEV] [ITEMS] [RUNS] [WORK_DIR]
#   defaults: build/bench/bin/tovali-dev 100000 5 a fresh folder under /tmp
#
# Prints each launch (wall seconds, peak resident memory) and the medians.
# Not a test: it asserts nothing.
set -euo pipefail
bin=$(realpath "${1:-build/bench/bin/tovali-dev}")
items=${2:-100000}
runs=${3:-5}
work=${4:-$(mktemp -d /tmp/tovali-recovery-bench.XXXXXX)}
mkdir -p "$work"
data=$work/data
home=$work/home

spread=$work/spread
echo "building $items items in $data, and $items from as many folders in $spread"
rm -rf "$data" "$home" "$spread"
mkdir -p "$data/quarantine" "$home/Downloads" "$spread/data/quarantine" "$spread/home/Downloads"
build() {  # DATA DOWNLOADS LAYOUT (one | distinct)
python3 - "$1" "$2" "$items" "$3" <<'EOF'
import hashlib, json, os, sys
data, downloads, n, layout = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
base = 1700000000
items, audit = [], []
for i in range(n):
    body = b"score:90 bench item %d\n" % i
    sha = hashlib.sha256(body).hexdigest()
    secs = base + i
    item_id = "%d-%s" % (secs, sha[:12])
    with open(os.path.join(data, "quarantine", item_id), "wb") as f:
        f.write(body)
    folder = downloads if layout == "one" else os.path.join(downloads, "d%d" % i)
    if layout != "one":
        os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "invoice-%d.pdf.exe" % i)
    items.append({"id": item_id, "originalPath": path, "fileName": os.path.basename(path), "sha256": sha,
                  "score": 90, "flags": ["Double extension"], "sizeBytes": len(body), "quarantinedAtSecs": secs})
    audit.append(json.dumps({"action": "manual_quarantine", "detail": path, "ts": secs}, separators=(",", ":")))
items.reverse()  # newest first
with open(os.path.join(data, "quarantine.json"), "w") as f:
    f.write(json.dumps(items, indent=2, ensure_ascii=False))
with open(os.path.join(data, "audit-log.jsonl"), "w") as f:
    f.write("\n".join(audit) + "\n")
# The unlisted file of a quarantine killed before its list save: written
# aside, put in place by the launches that need it.
body = b"score:95 killed quarantine\n"
sha = hashlib.sha256(body).hexdigest()
secs = base + n + 5
with open(os.path.join(data, "..", "unlisted-id"), "w") as f:
    f.write("%d-%s" % (secs, sha[:12]))
with open(os.path.join(data, "..", "unlisted-body"), "wb") as f:
    f.write(body)
with open(os.path.join(data, "..", "unlisted-audit"), "w") as f:
    f.write(json.dumps({"action": "manual_quarantine", "detail": os.path.join(downloads, "killed.pdf.exe"),
                        "ts": secs}, separators=(",", ":")) + "\n")
EOF
}
build "$data" "$home/Downloads" one
build "$spread/data" "$spread/home/Downloads" distinct
cp "$data/quarantine.json" "$work/quarantine.json.orig"
cp "$data/audit-log.jsonl" "$work/audit-log.jsonl.orig"
cp "$spread/data/quarantine.json" "$work/spread-quarantine.json.orig"
unlisted=$(cat "$work/unlisted-id")

launch() {  # $1: clean | unlisted | distinct | upgrade
  local d=$data h=$home
  if [ "$1" = distinct ] || [ "$1" = upgrade ]; then
    d=$spread/data h=$spread/home
    cp "$work/spread-quarantine.json.orig" "$d/quarantine.json"
    if [ "$1" = upgrade ]; then rm -f "$d/quarantine-asides-noted"; fi
  else
    cp "$work/quarantine.json.orig" "$d/quarantine.json"
    cp "$work/audit-log.jsonl.orig" "$d/audit-log.jsonl"
    rm -f "$d/quarantine/$unlisted"
  fi
  rm -rf "$d/quarantine-pending"
  if [ "$1" = unlisted ]; then
    cp "$work/unlisted-body" "$d/quarantine/$unlisted"
    cat "$work/unlisted-audit" >> "$d/audit-log.jsonl"
  fi
  sync
  /usr/bin/time -o "$work/time" -f "%e %U %S %M" env HOME="$h" XDG_DOWNLOAD_DIR="$h/Downloads" \
    "$bin" invoke --data-dir "$d" get_status >/dev/null 2>"$work/stderr"
  cat "$work/time"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# The first start after an upgrade, once (it also makes the mark the
# distinct runs find).
line=$(launch upgrade)
echo "upgrade (first start, no mark): $(awk '{print $1}' <<<"$line") s wall, peak RSS $(awk '{print $4}' <<<"$line") kB"
upgrade=$(awk '{print $1}' <<<"$line")

# The kinds take turns, so a change in the machine's load falls on all.
for kind in clean unlisted distinct; do
  : > "$work/$kind.times"
  : > "$work/$kind.rss"
  : > "$work/$kind.cpu"
done
for r in $(seq 1 "$runs"); do
  for kind in clean unlisted distinct; do
    line=$(launch "$kind")
    secs=$(awk '{print $1}' <<<"$line")
    cpu=$(awk '{printf "%.2f", $2 + $3}' <<<"$line")
    kb=$(awk '{print $4}' <<<"$line")
    echo "$kind run $r: ${secs} s wall, ${cpu} s CPU, peak RSS ${kb} kB"
    echo "$secs" >> "$work/$kind.times"
    echo "$cpu" >> "$work/$kind.cpu"
    echo "$kb" >> "$work/$kind.rss"
    if [ "$kind" = unlisted ] && ! grep -q "$unlisted" "$data/quarantine.json"; then
      echo "the unlisted vault file was not listed again" >&2
      exit 1
    fi
  done
done
clean=$(median < "$work/clean.times")
dirty=$(median < "$work/unlisted.times")
clean_cpu=$(median < "$work/clean.cpu")
dirty_cpu=$(median < "$work/unlisted.cpu")
spread_wall=$(median < "$work/distinct.times")
spread_cpu=$(median < "$work/distinct.cpu")
echo "items: $items, runs: $runs, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "median clean start:        ${clean} s wall, ${clean_cpu} s CPU, peak RSS $(median < "$work/clean.rss") kB"
echo "median with unlisted file: ${dirty} s wall, ${dirty_cpu} s CPU, peak RSS $(median < "$work/unlisted.rss") kB"
echo "median from distinct folders: ${spread_wall} s wall, ${spread_cpu} s CPU, peak RSS $(median < "$work/distinct.rss") kB"
echo "first start after an upgrade (distinct folders, once): ${upgrade} s wall"
awk -v a="$dirty" -v b="$clean" -v c="$dirty_cpu" -v d="$clean_cpu" \
  'BEGIN {printf "ratio unlisted: %.2fx wall, %.2fx CPU\n", (b > 0 ? a / b : 0), (d > 0 ? c / d : 0)}'
awk -v a="$spread_wall" -v b="$clean" -v c="$spread_cpu" -v d="$clean_cpu" \
  'BEGIN {printf "ratio distinct folders: %.2fx wall, %.2fx CPU\n", (b > 0 ? a / b : 0), (d > 0 ? c / d : 0)}'
