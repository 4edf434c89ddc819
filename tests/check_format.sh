#!/usr/bin/env bash
# Fails when a C++ file differs from what clang-format makes of it with the
# tree's .clang-format, so that a formatting pass never rides along inside
# another change. The tree is formatted with clang-format 14 (Debian 12's
# clang-format-14): another major version breaks lines elsewhere, so the
# check refuses it instead of listing files it would reformat.
#
# Usage: check_format.sh [ROOT]
set -u
want=14
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 1

major_of() { "$1" --version 2>/dev/null | sed -nE 's/.*clang-format version ([0-9]+).*/\1/p' | head -n 1; }

# The pinned name first; a plain clang-format only when it is that version.
fmt=
for candidate in "clang-format-$want" clang-format; do
  command -v "$candidate" >/dev/null || continue
  found=$(major_of "$candidate")
  if [ "$found" = "$want" ]; then
    fmt=$candidate
    break
  fi
  echo "clang-format $want is needed, found ${found:-a version it does not name} ($(command -v "$candidate")):" \
    "scripts/install-deps test installs clang-format-$want"
  exit 1
done
if [ -z "$fmt" ]; then
  echo "clang-format $want is not installed: scripts/install-deps test installs clang-format-$want"
  exit 1
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find src tests bench fuzz -name '*.cpp' -o -name '*.h' 2>/dev/null | sort)
fi
if ! out=$("$fmt" --dry-run --Werror "${files[@]}" 2>&1); then
  printf '%s\n' "$out" | grep -E '^[^ ].*: error:' | sed 's/:[0-9]*:[0-9]*: error:.*//' | sort -u | sed 's/^/not formatted: /'
  echo "$("$fmt" --version): run $fmt -i on the files above"
  echo
  exit 1
fi
echo "format: ok (${#files[@]} files, $fmt)"
