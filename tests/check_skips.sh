#!/usr/bin/env bash
# After a ctest run: lists every test that did not run in full, with the
# reason it gave, and fails unless each reason is one this machine may
# have. ctest counts a skipped test as passed, so a set-up that lost a tool
# (no Xvfb, no sound server, no tovali-dev) would otherwise go unseen.
#   check_skips.sh JUNIT   (ctest --output-junit JUNIT)
# Read: gtest skips (GTEST_SKIP's message), any other test ctest did not
# run, and the TAP "# SKIP" and "# TODO" lines of the node and shell suites.
set -u
junit=${1:?usage: check_skips.sh JUNIT}
[ -s "$junit" ] || { echo "check_skips: no ctest JUnit report at $junit"; exit 1; }

# "reason (ERE) @@ why this machine may skip it @@ condition". A pattern
# matches the whole reason, never a part of it: a reason that merely
# contains an allowed one is another reason. A condition "passed:TEST"
# holds when that ctest test ran and passed in the same run; "nonroot" when
# the run is not root's. Any other reason fails the run: what
# scripts/install-deps installs, or the build makes, must be there.
allowed=(
  'cannot mount a (tmpfs|ramfs) here \(needs root\)([:;] .+)? @@ the machine refuses mounts (a container without CAP_SYS_ADMIN); no package gives that @@ '
  'needs the private keyring of tests/account/secret_service\.sh @@ run, with its keyring, by account_secret_service @@ passed:account_secret_service'
  'needs root to .+ @@ the tests run as an ordinary user here; the README runs them as root @@ nonroot'
  '/dev/shm and the temporary folder share one device @@ the machine has one file system for both @@ '
  'no unreadable regular file can be made here @@ root reads every file, and this machine has no write-only kernel attribute to try @@ '
  '"/proc/kallsyms" (reports a size|is not larger than the limit) here @@ what this kernel reports for /proc/kallsyms @@ '
  'a program is registered for every file here @@ the desktop has a program for every file type @@ '
  'no immutable folders here \(chattr\) @@ the file system takes no immutable flag (an overlay, say) @@ '
  'the kernel refuses unprivileged folder notices @@ an older kernel, or a container that forbids fanotify; the watcher then looks at every folder @@ '
  'known fault of the page: .+ @@ reproduced as a todo test in tests/e2e/page_errors.e2e.mjs until the page mends it @@ '
)

unescape() { sed -e 's/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&apos;/'"'"'/g; s/&#10;/ /g; s/&amp;/\&/g'; }

# One line per finding: "ran<TAB>TEST", or "skip<TAB>TEST<TAB>REASON".
findings=$(awk '
  function attr(line, key,   m) {
    if (match(line, key "=\"[^\"]*\"")) { m = substr(line, RSTART + length(key) + 2, RLENGTH - length(key) - 3); return m }
    return ""
  }
  function flush() {
    if (name == "") return
    if (status == "run") print "ran\t" name
    else if (status == "notrun" || status == "disabled") {
      if (reason == "") reason = message != "" ? message : status
      print "skip\t" name "\t" reason
    }
    name = ""
  }
  /<testcase / { flush(); name = attr($0, "name"); status = attr($0, "status"); message = ""; reason = ""; skipped = 0 }
  /<skipped / { message = attr($0, "message") }
  /<\/testcase>/ { flush(); next }
  /<testcase |<skipped / { next }
  name != "" {
    line = $0
    sub(/^[[:space:]]*<system-out>/, "", line)
    # gtest: "file:line: Skipped", the message, then "[  SKIPPED ] test".
    if (skipped && line ~ /^\[  SKIPPED \]/) { skipped = 0; next }
    if (skipped) { reason = reason (reason == "" ? "" : " ") line; next }
    if (line ~ /: Skipped$/ && reason == "") { skipped = 1; next }
    # TAP: "ok 3 - name # SKIP reason", "not ok 4 - name # TODO why", "ok - # skip why".
    if (line ~ /^[[:space:]]*(not )?ok([[:space:]]|$)/) {
      rest = line; sub(/^[[:space:]]*(not )?ok( [0-9]+)?( -)?/, "", rest)
      low = tolower(" " rest)
      i = index(low, " # skip"); if (i == 0) i = index(low, " # todo")
      if (i == 0) next
      sub_name = substr(" " rest, 1, i - 1); gsub(/^[[:space:]]+|[[:space:]]+$/, "", sub_name)
      why = substr(" " rest, i + 7); sub(/^[[:space:]]+/, "", why)
      print "skip\t" name (sub_name == "" ? "" : " > " sub_name) "\t" why
    }
  }
  END { flush() }
' "$junit" | unescape)

passed() { grep -qxF "ran	$1" <<<"$findings"; }
root=no
[ "$(id -u)" = 0 ] && root=yes

status=0 shown=0
while IFS=$'\t' read -r kind test reason; do
  [ "$kind" = skip ] || continue
  # Spaces at either end are no part of the reason.
  reason=${reason#"${reason%%[![:space:]]*}"} reason=${reason%"${reason##*[![:space:]]}"}
  [ $shown -gt 0 ] || echo "Tests that did not run in full:"
  shown=$((shown + 1))
  verdict="NOT ALLOWED: the README's set-up (scripts/install-deps, the build) is meant to provide this"
  for entry in "${allowed[@]}"; do
    pattern=${entry%% @@ *} rest=${entry#* @@ }
    why=${rest%% @@ *} condition=${rest#* @@ }
    grep -qxE -- "$pattern" <<<"$reason" || continue
    case $condition in
      passed:*) passed "${condition#passed:}" || { verdict="NOT ALLOWED: ${condition#passed:} did not pass in this run"; break; } ;;
      nonroot) [ $root = no ] || { verdict="NOT ALLOWED: the run is root's"; break; } ;;
    esac
    verdict="allowed: $why"
    break
  done
  printf '  %s\n    reason: %s\n    %s\n' "$test" "$reason" "$verdict"
  case $verdict in allowed:*) ;; *) status=1 ;; esac
done <<<"$findings"
[ $shown -gt 0 ] || echo "Every test ran in full."
[ $status -eq 0 ] || echo "check_skips: a test skipped for a reason the set-up is meant to rule out (above)."
exit $status
