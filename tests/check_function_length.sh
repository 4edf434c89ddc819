#!/usr/bin/env bash
# Fails when a function in the tree runs over the limit (100 lines), counted
# from the first line of its signature to the line of its closing brace; a
# lambda counts toward the function it stands in.
#
# It reads the C++ as text: comments, string, character and raw-string
# literals and preprocessor lines are passed over, then braces are matched.
# A brace opened at file, namespace or class scope starts a function when
# the text before it (since the last ';', '{' or '}') has a closing
# parenthesis and does not open a namespace, class, struct, union or enum;
# any other brace there is an initializer, whose inner braces never start
# one. A constructor's brace-initialised members and its body are one
# function. Unbalanced braces fail too, so a misread file is not passed.
#
# LIST names the files still allowed a longer function, one a line: the
# path below SRC_DIR, the most lines its longest function may have, and why
# ('#' starts a comment). A listed file whose functions all fit is refused
# too, so the list only shrinks.
#
# Usage: check_function_length.sh [SRC_DIR [LIMIT [LIST]]]
set -u
src=${1:-$(dirname "$0")/../src}
limit=${2:-100}
list=${3:-}
allowed=''
if [ -n "$list" ]; then
  [ -f "$list" ] || { echo "no list file $list"; exit 1; }
  allowed=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$list" | awk '{ print $1 " " $2 }')
fi

read -r -d '' program <<'AWK'
function strip_templates(h,    i, n, c, depth) {
  while (h ~ /^template[ \t]*</) {
    n = length(h); depth = 0
    for (i = index(h, "<"); i <= n; i++) {
      c = substr(h, i, 1)
      if (c == "<") depth++
      else if (c == ">" && --depth == 0) break
    }
    h = substr(h, i + 1)
    sub(/^[ \t]+/, "", h)
  }
  return h
}
function open_brace(    parent, h) {
  parent = depth == 0 ? "s" : kind[depth]
  depth++
  start[depth] = FNR
  if (parent != "s") { kind[depth] = "i"; head = ""; return }
  h = head
  gsub(/\[\[[^]]*\]\]/, "", h)
  sub(/^[ \t]+/, "", h)
  sub(/^(inline|export)[ \t]+/, "", h)
  h = strip_templates(h)
  if (h ~ /^enum([^A-Za-z0-9_]|$)/) kind[depth] = "i"
  else if (h ~ /^(namespace|class|struct|union)([^A-Za-z0-9_]|$)/ || h ~ /^extern[ \t]*""/) kind[depth] = "s"
  else if (pending && h ~ /^(,[ \t]*[A-Za-z_][A-Za-z0-9_:]*)?[ \t]*$/) {
    kind[depth] = "f"; start[depth] = pending_start; fn_head[depth] = pending_head
  } else if (h ~ /\)/) { kind[depth] = "f"; start[depth] = head_line; fn_head[depth] = h }
  else kind[depth] = "i"
  pending = 0
  head = ""
}
function close_brace(    len, rel) {
  if (depth == 0) { printf "%s:%d: a closing brace with none open\n", FILENAME, FNR; bad = 1; return }
  if (kind[depth] == "f") {
    len = FNR - start[depth] + 1
    rel = substr(FILENAME, length(prefix) + 1)
    if (len > limit && (rel in most)) longest[rel] = len > longest[rel] ? len : longest[rel]
    if (len > limit && !((rel in most) && len <= most[rel] + 0)) {
      sub(/[ \t]+$/, "", fn_head[depth])
      printf "%s:%d: a function of %d lines (at most %d): %s\n", FILENAME, start[depth], len, limit, substr(fn_head[depth], 1, 120)
      bad = 1
    }
    pending = 1; pending_start = start[depth]; pending_head = fn_head[depth]
  } else if (kind[depth] == "s") {
    pending = 0
  }
  depth--
  head = ""
}
function end_file() {
  if (depth != 0) { printf "%s: %d brace(s) left open at the end\n", FILENAME, depth; bad = 1 }
}
BEGIN {
  n_allowed = split(allowed, rows, "\n")
  for (r = 1; r <= n_allowed; r++) if (split(rows[r], f, " ") == 2) most[f[1]] = f[2]
}
FNR == 1 {
  if (NR != 1) end_file()
  depth = 0; head = ""; pending = 0; in_comment = 0; raw_end = ""; pp = 0
}
{
  line = $0
  i = 1
  if (raw_end != "") {
    j = index(line, raw_end)
    if (j == 0) next
    i = j + length(raw_end)
    raw_end = ""
  } else if (!in_comment && (pp || line ~ /^[ \t]*#/)) {
    pp = line ~ /\\$/
    next
  }
  n = length(line)
  while (i <= n) {
    c = substr(line, i, 1)
    if (in_comment) {
      j = index(substr(line, i), "*/")
      if (j == 0) break
      i += j + 1; in_comment = 0; continue
    }
    d = substr(line, i + 1, 1)
    if (c == "/" && d == "/") break
    if (c == "/" && d == "*") { in_comment = 1; i += 2; continue }
    if (c == "\"") {
      if (i > 1 && substr(line, i - 1, 1) == "R" && (i == 2 || substr(line, i - 2, 1) !~ /[A-Za-z0-9_]/ || substr(line, i - 3, 2) == "u8")) {
        j = index(substr(line, i + 1), "(")
        raw_end = ")" substr(line, i + 1, j - 1) "\""
        rest = substr(line, i + j + 1)
        k = index(rest, raw_end)
        head = head "\"\""
        if (k == 0) next
        i = i + j + k + length(raw_end); raw_end = ""; continue
      }
      for (i++; i <= n; i++) {
        c = substr(line, i, 1)
        if (c == "\\") { i++; continue }
        if (c == "\"") break
      }
      head = head "\"\""
      i++; continue
    }
    if (c == "'") {
      p = i > 1 ? substr(line, i - 1, 1) : ""
      if (p ~ /[0-9A-Fa-f]/ && d ~ /[0-9A-Fa-f]/ && substr(line, i + 2, 1) != "'") { i++; continue }  # digit separator
      for (i++; i <= n; i++) {
        c = substr(line, i, 1)
        if (c == "\\") { i++; continue }
        if (c == "'") break
      }
      i++; continue
    }
    if (c == "{") open_brace()
    else if (c == "}") close_brace()
    else if (c == ";") { if (depth == 0 || kind[depth] == "s") { head = ""; pending = 0 } }
    else if (depth == 0 || kind[depth] == "s") {
      if (c !~ /[ \t]/ && head !~ /[^ \t]/) head_line = FNR
      head = head c
    }
    i++
  }
  if (depth == 0 || kind[depth] == "s") head = head " "
}
END {
  if (NR > 0) end_file()
  for (rel in most)
    if (!(rel in longest)) {
      printf "%s: listed as allowed %d lines, but no function in it is over %d: take it off the list\n", rel, most[rel], limit
      bad = 1
    }
  exit bad
}
AWK

files=$(find "$src" -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)
if [ -z "$files" ]; then
  echo "no C++ files under $src"
  exit 1
fi
# shellcheck disable=SC2086
if ! awk -v limit="$limit" -v prefix="${src%/}/" -v allowed="$allowed" "$program" $files; then
  echo
  echo "Cut each function above into named steps of at most $limit lines."
  exit 1
fi
