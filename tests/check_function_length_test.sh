#!/usr/bin/env bash
# The function-length check on small trees made here: each case writes one
# file, runs the check with the limit of 100 and compares its verdict.
set -u
check=$(dirname "$0")/check_function_length.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# body N: N statement lines.
body() {
  local i
  for ((i = 0; i < $1; i++)); do echo "  x += $i;"; done
}

# Signature, body, closing brace: 2 + N lines.
fn_lines() {
  echo "int f$2(int x) {"
  body "$1"
  echo "  return x;"
  echo "}"
}

case_101() { fn_lines 98 a; }                       # 1 + 98 + 1 + 1 = 101
case_100() { fn_lines 97 a; }                       # 100
case_two_in_a_row() { fn_lines 97 a; fn_lines 97 b; }  # two of 100, not one of 200
case_two_line_signature() {                         # the signature's first line counts
  echo "int f(int x,"
  echo "      int y) {"
  body 97
  echo "  return x + y;"
  echo "}"
}
case_lambda_inside() {                              # a lambda's lines are its function's
  echo "int f(int x) {"
  echo "  auto g = [&](int y) {"
  body 95
  echo "    return y;"
  echo "  };"
  echo "  return g(x);"
  echo "}"
}
case_member_of_class() {
  echo "namespace n {"
  echo "template <class T, int (*P)(int)>"
  echo "struct S : Base<decltype(P(1))> {"
  echo "  int run(int x) const {"
  body 98
  echo "    return x;"
  echo "  }"
  echo "};"
  echo "}  // namespace n"
}
case_constructor_with_braced_members() {
  echo "S::S(int a)"
  echo "    : a_{a},"
  echo "      b_{a} {"
  body 97
  echo "}"
}
case_long_table() {                                 # an initializer, not a function
  echo "const Row kRows[] = {"
  for ((i = 0; i < 150; i++)); do echo "    {f($i), \"text\", [](int v) { return v; }},"; done
  echo "};"
  echo "enum class Kind {"
  for ((i = 0; i < 120; i++)); do echo "  K$i,"; done
  echo "};"
}
case_braces_in_literals() {                         # braces in text are no braces
  echo "constexpr const char* kJs = R\"JS((function () {"
  for ((i = 0; i < 120; i++)); do echo "  var a$i = { b: '}' };"; done
  echo "})())JS\";"
  echo "int f(int x) {"
  echo "  const char* s = \"{{{\";  // }"
  echo "  char c = '{';"
  echo "  /* { */"
  echo "  return x + 1'000 + c + s[0];"
  echo "}"
  echo "#define BLOCK(x) { \\"
  echo "  x; \\"
  echo "}"
}
case_unbalanced() {
  echo "int f(int x) {"
  echo "  if (x) {"
  echo "  return x;"
  echo "}"
}

# name | expected exit status | text the output must hold (empty: none)
cases=(
  "case_101|1|a function of 101 lines"
  "case_100|0|"
  "case_two_in_a_row|0|"
  "case_two_line_signature|1|a function of 101 lines"
  "case_lambda_inside|1|a function of 101 lines"
  "case_member_of_class|1|a function of 101 lines (at most 100): int run(int x) const"
  "case_constructor_with_braced_members|1|a function of 101 lines"
  "case_long_table|0|"
  "case_braces_in_literals|0|"
  "case_unbalanced|1|brace(s) left open"
)

for row in "${cases[@]}"; do
  IFS='|' read -r name want text <<<"$row"
  dir=$work/$name
  mkdir -p "$dir"
  "$name" >"$dir/file.cpp"
  out=$(bash "$check" "$dir" 100 2>&1)
  got=$?
  if [ "$got" != "$want" ] || { [ -n "$text" ] && [[ "$out" != *"$text"* ]]; }; then
    printf 'FAIL %s: exit %s (want %s), output:\n%s\n\n' "$name" "$got" "$want" "$out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
done

# The list of files still allowed longer functions: one of 101 lines passes
# when its file is listed at 101 or more, and fails when listed at less, when
# another file holds it, or when the listed file has nothing over the limit.
# list_case NAME CASE LIST_LINE WANT TEXT
list_case() {
  local name=$1 make=$2 line=$3 want=$4 text=$5 dir=$work/list_${1// /_} out got
  mkdir -p "$dir/src/sub"
  "$make" >"$dir/src/sub/file.cpp"
  printf '# path lines why\n%s\n' "$line" >"$dir/list"
  out=$(bash "$check" "$dir/src" 100 "$dir/list" 2>&1)
  got=$?
  if [ "$got" != "$want" ] || { [ -n "$text" ] && [[ "$out" != *"$text"* ]]; }; then
    printf 'FAIL list %s: exit %s (want %s), output:\n%s\n\n' "$name" "$got" "$want" "$out"
    failures=$((failures + 1))
  else
    echo "ok   list $name"
  fi
}
list_case "listed at its length" case_101 "sub/file.cpp 101 a table still to cut" 0 ""
list_case "listed with room" case_101 "sub/file.cpp 120 a table still to cut" 0 ""
list_case "grown past the list" case_101 "sub/file.cpp 100 a table still to cut" 1 "a function of 101 lines"
list_case "another file listed" case_101 "sub/other.cpp 120 a table still to cut" 1 "a function of 101 lines"
list_case "listed but fits" case_100 "sub/file.cpp 120 a table still to cut" 1 "take it off the list"

exit $((failures > 0))
