#!/usr/bin/env bash
# Fails when a C++ file differs from what clang-format makes of it with the
# tree's .clang-format, so that a formatting pass never rides along inside
# another change. The tree is formatted with Debian 12's clang-format (14);
# another version may break lines elsewhere.
#
# Usage: check_format.sh [ROOT]
set -u
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 1
if ! command -v clang-format >/dev/null; then
  echo "clang-format is not installed: scripts/install-deps test installs it"
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find src tests bench fuzz -name '*.cpp' -o -name '*.h' | sort)
fi
if ! out=$(clang-format --dry-run --Werror "${files[@]}" 2>&1); then
  printf '%s\n' "$out" | grep -E '^[^ ].*: error:' | sed 's/:[0-9]*:[0-9]*: error:.*//' | sort -u | sed 's/^/not formatted: /'
  echo "$(clang-format --version): run clang-format -i on the files above"
  echo
  exit 1
fi
echo "format: ok (${#files[@]} files)"
