# Sourced by the project checks' own tests: a scratch folder, and the
# verdict on one case of a check.
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# fresh_src SRC: a copy of SRC at $work/src, for one case to edit.
fresh_src() {
  rm -rf "$work/src"
  cp -r "$1" "$work/src"
}

# verdict PASS|FAIL NAME RC OUTPUT NEEDLE: a PASS case must have passed; a
# FAIL case must have failed with NEEDLE in what the check said.
verdict() {
  local want=$1 name=$2 rc=$3 out=$4 needle=$5
  if [ "$want" = PASS ] && [ "$rc" -ne 0 ]; then
    printf 'FAIL %s: the check refused it:\n%s\n' "$name" "$out"
    failures=$((failures + 1))
  elif [ "$want" = FAIL ] && { [ "$rc" -eq 0 ] || ! grep -qF -- "$needle" <<<"$out"; }; then
    printf 'FAIL %s: the check let it through (rc %d):\n%s\n' "$name" "$rc" "$out"
    failures=$((failures + 1))
  else
    printf 'ok   %s\n' "$name"
  fi
}

# cases_done LABEL: the exit status of the whole test.
cases_done() {
  [ $failures -eq 0 ] && echo "$1: ok"
  exit $((failures > 0))
}
