#!/usr/bin/env bash
# The skip check itself, on small ctest JUnit reports: a skip whose reason
# is allowed passes, any other fails and is named. NODE_SUITE is the command
# ctest starts the node suites with; its report must show their skips too.
#   check_skips_test.sh NODE_SUITE...
set -u
. "$(dirname "$0")/check_cases.sh"
node_suite=("$@")

# A gtest case as ctest writes it: "skip" with a GTEST_SKIP message, or "run".
gtest_case() {  # gtest_case NAME run|skip [MESSAGE]
  if [ "$2" = skip ]; then
    printf '<testcase name="%s" classname="%s" time="0.1" status="notrun">\n<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>\n' "$1" "$1"
    printf '<system-out>Running main()\n[ RUN      ] %s\n/src/x_test.cpp:21: Skipped\n%s\n[  SKIPPED ] %s (0 ms)\n[  PASSED  ] 0 tests.\n</system-out>\n</testcase>\n' "$1" "$3" "$1"
  else
    printf '<testcase name="%s" classname="%s" time="0.1" status="run">\n<system-out>[  PASSED  ] 1 test.\n</system-out>\n</testcase>\n' "$1" "$1"
  fi
}
# A suite whose output holds TAP lines.
tap_case() {  # tap_case NAME LINE...
  local name=$1
  shift
  printf '<testcase name="%s" classname="%s" time="1" status="run">\n<system-out>' "$name" "$name"
  printf '%s\n' "$@"
  printf '</system-out>\n</testcase>\n'
}

# expect PASS|FAIL NAME NEEDLE CASES...: the report of CASES (each a
# command that prints one), then the check, which must name NEEDLE: the
# skip that fails, or for a PASS the skip it listed and allowed.
expect() {
  local want=$1 name=$2 needle=$3 out rc
  shift 3
  { echo '<?xml version="1.0" encoding="UTF-8"?>'; echo '<testsuite name="(empty)" tests="1">'
    for c in "$@"; do eval "$c"; done
    echo '</testsuite>'; } >"$work/junit.xml"
  out=$(bash "$here/check_skips.sh" "$work/junit.xml" 2>&1)
  rc=$?
  if [ "$want" = PASS ] && [ $rc -eq 0 ] && ! grep -qF -- "$needle" <<<"$out"; then
    printf 'FAIL %s: passed without listing %s:\n%s\n' "$name" "$needle" "$out"
    failures=$((failures + 1))
    return
  fi
  verdict "$want" "$name" $rc "$out" "$needle"
}

ok='gtest_case Fine.Test run'
expect PASS "nothing skipped" "Every test ran in full." "$ok"
expect PASS "a refused mount" "allowed: the machine refuses mounts" "$ok" 'gtest_case Vault.AcrossDisks skip "cannot mount a tmpfs here (needs root): Operation not permitted"'
expect FAIL "no Xvfb" "Display.Modes" "$ok" 'gtest_case Display.Modes skip "Xvfb could not be started"'
expect FAIL "no sound server" "Sound.Volume" 'gtest_case Sound.Volume skip "no PulseAudio server could be started"'
expect FAIL "no tovali-dev" "Dev.Invoke" 'gtest_case Dev.Invoke skip "tovali-dev is not built next to the tests"'
expect FAIL "a reason on no list" "Any.Test" 'gtest_case Any.Test skip "something new"'
expect PASS "the keyring case, its wrapper passed" "allowed: run, with its keyring, by account_secret_service" 'gtest_case SecretServiceReal.Seals skip "needs the private keyring of tests/account/secret_service.sh"' 'gtest_case account_secret_service run'
expect FAIL "the keyring case, its wrapper not run" "did not pass" 'gtest_case SecretServiceReal.Seals skip "needs the private keyring of tests/account/secret_service.sh"'
expect PASS "an escaped reason" 'reason: "/proc/kallsyms" reports a size here' 'gtest_case Config.Size skip "&quot;/proc/kallsyms&quot; reports a size here"'
expect FAIL "a test ctest did not run" "Gone.Test" "echo '<testcase name=\"Gone.Test\" classname=\"Gone.Test\" time=\"0\" status=\"disabled\"><skipped message=\"Disabled\"/></testcase>'"
expect PASS "TAP: a todo of a known page fault" "e2e_page_errors > opening shield early" "tap_case e2e_page_errors 'ok 1 - errors fail' \"not ok 3 - opening shield early # TODO known fault of the page: its list painters use PageList\""
expect FAIL "TAP: another todo" "e2e_views > the hero" "tap_case e2e_views 'not ok 2 - the hero # TODO later'"
expect FAIL "TAP: a skipped subtest" "e2e_views > the hero" "tap_case e2e_views 'ok 1 - the hero # SKIP no browser here'"
expect PASS "TAP: a shell suite's allowed skip" "allowed: the file system takes no immutable flag" "tap_case gtk_smoke 'ok - # skip no immutable folders here (chattr)'"
expect FAIL "TAP: a shell suite's other skip" "gtk_smoke" "tap_case gtk_smoke 'ok - # skip no display'"
expect PASS "TAP: a count line is no skip" "Every test ran in full." "tap_case e2e_views '# skip 0' '# todo 0'"
# An allowed reason is allowed whole: inside another reason, or with more
# after it, it is another reason.
expect FAIL "an allowed reason after another" "Display.Modes" 'gtest_case Display.Modes skip "Xvfb could not be started, and cannot mount a tmpfs here (needs root)"'
expect FAIL "the keyring reason after another" "SecretServiceReal.Seals" 'gtest_case SecretServiceReal.Seals skip "no PulseAudio server could be started; needs the private keyring of tests/account/secret_service.sh"' 'gtest_case account_secret_service run'
expect FAIL "an allowed reason before another" "Watch.Notices" 'gtest_case Watch.Notices skip "the kernel refuses unprivileged folder notices; Xvfb could not be started"'
expect FAIL "TAP: a known page fault inside another todo" "e2e_views > the hero" "tap_case e2e_views 'not ok 2 - the hero # TODO not a known fault of the page: later'"
expect FAIL "TAP: an allowed skip with more after it" "gtk_smoke" "tap_case gtk_smoke 'ok - # skip no immutable folders here (chattr) and no display'"
expect PASS "an allowed reason with spaces around it" "allowed: the file system takes no immutable flag" "tap_case gtk_smoke 'ok - # skip   no immutable folders here (chattr)  '"

# A node suite as ctest starts it prints TAP, whatever reporter NODE_OPTIONS
# names: its skipped subtest reaches the check.
node_case() {  # node_case NAME NODE_OPTIONS: the suite's report of a fixture
  local out
  out=$(NODE_OPTIONS=$2 "${node_suite[@]}" "$work/fixture.test.mjs" 2>&1 | sed -e 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g')
  printf '<testcase name="%s" classname="%s" time="1" status="run">\n<system-out>%s\n</system-out>\n</testcase>\n' "$1" "$1" "$out"
}
cat >"$work/fixture.test.mjs" <<'EOF_NODE'
import test from "node:test";
test("runs", () => {});
test("a skipped case", { skip: "no browser here" }, () => {});
EOF_NODE
if [ ${#node_suite[@]} -eq 0 ]; then
  printf 'FAIL node suites: no NODE_SUITE command given\n'
  failures=$((failures + 1))
else
  for options in "" "--test-reporter=spec" "--test-reporter=dot" "--test-reporter=spec --test-reporter-destination=stdout"; do
    expect FAIL "a node suite's skip, NODE_OPTIONS='$options'" "node_suite > a skipped case" "node_case node_suite '$options'"
  done
fi

out=$(bash "$here/check_skips.sh" "$work/none.xml" 2>&1)
verdict FAIL "no report at all" $? "$out" "no ctest JUnit report"
cases_done "skip check"
