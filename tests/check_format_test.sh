#!/usr/bin/env bash
# The format check on a small tree, with the clang-format it meets on PATH
# chosen by each case: stand-ins that print another version, and the real
# clang-format-14.
set -u
check=$(cd "$(dirname "$0")" && pwd)/check_format.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
real=$(command -v clang-format-14) || { echo "clang-format-14 is not installed"; exit 1; }

mkdir -p "$work/tree/src"
printf 'int f(int x) { return x; }\n' >"$work/tree/src/good.cpp"
cp "$work/tree/src/good.cpp" "$work/formatted.cpp"
printf 'int   g( int x ){return x;}\n' >"$work/unformatted.cpp"
cp "$(dirname "$check")/../.clang-format" "$work/tree/"

# A PATH of its own per case: the tools the check uses, then the case's
# formatters, and nothing else (so the machine's own clang-format is not met).
tools=$work/tools
mkdir -p "$tools"
for t in bash sh git sed grep sort find head dirname cat; do ln -s "$(command -v "$t")" "$tools/$t"; done
stand_in() {  # stand_in DIR NAME VERSION-LINE
  printf '#!/bin/sh\necho "%s"\nexit 0\n' "$3" >"$1/$2"
  chmod +x "$1/$2"
}

# case NAME FILE-IN-TREE EXPECT-EXIT EXPECT-PATTERN SETUP...
run_case() {
  local name=$1 file=$2 want_rc=$3 want=$4
  shift 4
  local bin=$work/bin-$name
  mkdir -p "$bin"
  "$@" "$bin"
  cp "$work/$file" "$work/tree/src/case.cpp"
  local out rc
  out=$(cd "$work/tree" && PATH="$bin:$tools" bash "$check" "$work/tree" 2>&1)
  rc=$?
  if [ "$rc" -ne "$want_rc" ] || ! grep -qE "$want" <<<"$out"; then
    echo "FAIL $name: exit $rc (want $want_rc), output:"
    printf '%s\n' "$out" | sed 's/^/  /'
    failures=$((failures + 1))
  elif [ "$want_rc" -ne 0 ] && grep -q "not formatted" <<<"$out" && [ "$file" = formatted.cpp ]; then
    echo "FAIL $name: listed files instead of naming the version"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

only_19() { stand_in "$1" clang-format "Debian clang-format version 19.1.7"; }
real_14_beside_19() { ln -s "$real" "$1/clang-format-14"; stand_in "$1" clang-format "Debian clang-format version 19.1.7"; }
named_14_is_19() { stand_in "$1" clang-format-14 "Debian clang-format version 19.1.7"; }
plain_is_14() { ln -s "$real" "$1/clang-format"; }
none() { :; }

run_case only-19-on-path formatted.cpp 1 '^clang-format 14 is needed, found 19 ' only_19
run_case pinned-14-beside-19 formatted.cpp 0 '^format: ok \(2 files, clang-format-14\)' real_14_beside_19
run_case pinned-name-another-version formatted.cpp 1 '^clang-format 14 is needed, found 19 ' named_14_is_19
run_case plain-name-version-14 formatted.cpp 0 '^format: ok \(2 files, clang-format\)' plain_is_14
run_case none-installed formatted.cpp 1 '^clang-format 14 is not installed' none
run_case unformatted-file unformatted.cpp 1 '^not formatted: src/case.cpp$' real_14_beside_19

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "format check: all cases hold"
