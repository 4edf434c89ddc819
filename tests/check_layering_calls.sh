#!/usr/bin/env bash
# The layering check's order read in core's object files, where a call
# shows even when no include does (a function declared by hand, a friend
# declaration, a declaration left in a lower header): no object of a layer
# names a function or object that a higher layer's object defines.
#   core records <- core floor (core/app) <- core subsystems <- core roof (core/wiring)
# Subsystems may name each other. Only strong definitions count: a weak one
# is an inline function or a template that every object using it holds.
#   check_layering_calls.sh OBJECT...
set -u
[ $# -gt 0 ] || { echo "usage: check_layering_calls.sh OBJECT..."; exit 2; }

# "rank|layer" of an object by the core folder it was compiled from.
layer_of() {
  local room
  room=$(printf '%s\n' "$1" | sed -nE 's#.*/core/([^/]+)/.*#core/\1#p')
  case $room in
    core/records) echo "0|$room, the core records" ;;
    core/app) echo "1|$room, the core floor" ;;
    core/wiring) echo "3|$room, the core roof" ;;
    '') echo "-1|outside core" ;;
    *) echo "2|$room, a core subsystem" ;;
  esac
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
for obj in "$@"; do
  [ -f "$obj" ] || { echo "no object file $obj (is the build done?)"; status=1; continue; }
  syms=$(nm -gP "$obj") || { echo "nm could not read $obj"; status=1; continue; }
  layer=$(layer_of "$obj")
  [ "${layer%%|*}" -ge 0 ] || continue
  # "symbol|rank|layer|object" for each strong definition, and each name used.
  printf '%s\n' "$syms" | awk -v t="$layer|$obj" '$2 ~ /^[TDBRG]$/ { print $1 "|" t }' >>"$tmp/defined"
  printf '%s\n' "$syms" | awk -v t="$layer|$obj" '$2 == "U" { print $1 "|" t }' >>"$tmp/used"
done
touch "$tmp/defined" "$tmp/used"

# Uses of a symbol defined in a higher layer, one line per use:
# "object|layer|defining object|its layer|symbol".
awk -F'|' 'NR == FNR { rank[$1] = $2; layer[$1] = $3; where[$1] = $4; next }
  ($1 in rank) && rank[$1] > $2 { print $4 "|" $3 "|" where[$1] "|" layer[$1] "|" $1 }' \
  "$tmp/defined" "$tmp/used" | sort -u >"$tmp/hits"
if [ -s "$tmp/hits" ]; then
  status=1
  cut -d'|' -f1,2 "$tmp/hits" | sort -u | while IFS='|' read -r obj layer; do
    printf '%s (%s) names what a layer above it defines:\n' "$obj" "$layer"
    grep -F "$obj|$layer|" "$tmp/hits" | while IFS='|' read -r _ _ def dlayer sym; do
      printf '  %s, defined in %s (%s)\n' "$(printf '%s\n' "$sym" | c++filt)" "$def" "$dlayer"
    done
    echo
  done
fi
[ $status -eq 0 ] && echo "layering calls: $# objects, none names what a layer above it defines"
exit $status
