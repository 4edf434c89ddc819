#!/usr/bin/env bash
# Fails when the command table's group comment names a file that does not
# bind the commands under it: the comment is how a reader finds a body.
# Only code counts, so a bind that is commented out binds nothing. Whether
# the app binds every row at all is CommandTable.TheAppBindsEveryRow's.
set -u
src=${1:-$(dirname "$0")/../src}
table="$src/core/app/dispatcher.cpp"

# FILE without its comments (strings and character literals kept as they are).
code_of() {
  perl -0777 -pe 's{//[^\n]*|/\*.*?\*/|("(?:\\.|[^"\\\n])*"|'"'"'(?:\\.|[^'"'"'\\\n])*'"'"')}{defined $1 ? $1 : " "}gse' "$1"
}
status=0 file='' rows=0
while IFS= read -r line; do
  if [[ $line =~ ^[[:space:]]*//[[:space:]]*(core/[A-Za-z0-9_/]+\.cpp)[[:space:]]*$ ]]; then
    file=${BASH_REMATCH[1]}
  elif [[ $line =~ ^[[:space:]]*\{\"([a-z_]+)\", ]]; then
    name=${BASH_REMATCH[1]} rows=$((rows + 1))
    if [ -z "$file" ]; then
      echo "$name: no file named above it in the command table"; status=1
    elif [ ! -f "$src/$file" ] || ! code_of "$src/$file" | grep -q "bind(\"$name\""; then
      echo "$name: the command table says $file binds it, but it does not"; status=1
    fi
  fi
done < <(sed -n '/^const CommandSpec kTable/,/^};/p' "$table")
[ "$rows" -gt 0 ] || { echo "no command table rows found in $table"; status=1; }
[ $status -eq 0 ] && echo "command table: $rows rows, each bound where the table says"
exit $status
