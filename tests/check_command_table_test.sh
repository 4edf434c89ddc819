#!/usr/bin/env bash
# The command-table check itself: on a copy of src/ with one edit, it must
# fail and name the command, or pass.
set -u
. "$(dirname "$0")/check_cases.sh"
src=${1:-$here/../src}

# expect PASS|FAIL NAME FILE SCRIPT: a fresh copy, perl SCRIPT run over FILE
# (below src), then the check; a FAIL must name get_status.
expect() {
  local want=$1 name=$2 file=$3 script=$4 out rc
  fresh_src "$src"
  if [ -n "$file" ]; then
    perl -0777 -pi -e "$script" "$work/src/$file"
    cmp -s "$src/$file" "$work/src/$file" && { printf 'FAIL %s: the edit changed nothing\n' "$name"; failures=$((failures + 1)); return; }
  fi
  out=$(bash "$here/check_command_table.sh" "$work/src" 2>&1)
  rc=$?
  verdict "$want" "$name" $rc "$out" "get_status: "
}

status=core/shield/status.cpp table=core/app/dispatcher.cpp
expect PASS "the tree as it is" "" ""
expect FAIL "the bind commented out" $status 's{^(\s*)(d\.bind\("get_status")}{$1// $2}m'
expect FAIL "the bind in a block comment" $status 's{^(\s*)(d\.bind\("get_status".*)$}{$1/* $2 */}m'
expect FAIL "the bind gone, its words left in a comment" $status 's{^\s*d\.bind\("get_status".*$}{  // was d.bind("get_status", ...)}m'
expect FAIL "the table names another file" $table 's{// core/shield/status\.cpp}{// core/shield/scan_commands.cpp}'
expect FAIL "the table names a file that is not there" $table 's{// core/shield/status\.cpp}{// core/shield/gone.cpp}'
expect PASS "a comment after the bind, with a quote and slashes" $status \
  's{^(\s*d\.bind\("get_status".*)$}{$1  // it'"'"'s "http://x" /* */}m'
expect PASS "a string holding slashes before the bind" $status \
  's{^(\s*)(d\.bind\("get_status")}{$1static const char* kUrl = "http://127.0.0.1/"; (void)kUrl;\n$1$2}m'

cases_done "command table check"
