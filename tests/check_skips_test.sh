#!/usr/bin/env bash
# The skip check itself, on small ctest JUnit reports: a skip whose reason
# is allowed passes, any other fails and is named.
set -u
. "$(dirname "$0")/check_cases.sh"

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
out=$(bash "$here/check_skips.sh" "$work/none.xml" 2>&1)
verdict FAIL "no report at all" $? "$out" "no ctest JUnit report"
cases_done "skip check"
