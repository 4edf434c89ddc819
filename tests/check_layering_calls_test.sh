#!/usr/bin/env bash
# The object-file layering check itself: two small sources compiled as the
# objects of two core folders, one naming what the other defines.
#   check_layering_calls_test.sh [C++ COMPILER]
set -u
. "$(dirname "$0")/check_cases.sh"
cxx=${1:-c++}

# expect PASS|FAIL NAME USER_OBJ USER_SRC DEF_OBJ DEF_SRC [FLAGS]: both
# compiled (below work/), then the check on the two; a FAIL must name USER_OBJ.
expect() {
  local want=$1 name=$2 user=$work/$3 user_src=$4 def=$work/$5 def_src=$6 flags=${7:--O0} out rc
  rm -rf "$work/core"
  mkdir -p "$(dirname "$user")" "$(dirname "$def")"
  printf '%s\n' "$user_src" >"$work/user.cpp"
  printf '%s\n' "$def_src" >"$work/def.cpp"
  # shellcheck disable=SC2086
  if ! "$cxx" -std=c++20 $flags -c "$work/user.cpp" -o "$user" 2>"$work/cc.log" ||
    ! "$cxx" -std=c++20 $flags -c "$work/def.cpp" -o "$def" 2>>"$work/cc.log"; then
    printf 'FAIL %s: did not compile:\n%s\n' "$name" "$(cat "$work/cc.log")"
    failures=$((failures + 1))
    return
  fi
  out=$(bash "$here/check_layering_calls.sh" "$user" "$def" 2>&1)
  rc=$?
  verdict "$want" "$name" $rc "$out" "$user"
}

app=core/app/app.cpp.o
roof=core/wiring/make_app.cpp.o
# The App's constructor filling its services through a friend the roof defines.
floor_calls_roof='namespace tovali {
class App;
void build_default_services(App& app);
class App {
 public:
  App() { build_default_services(*this); }
  int tools = 0;
  friend void build_default_services(App& app);
};
App* make() { return new App; }
}'
roof_defines='namespace tovali {
class App;
void build_default_services(App&) {}
}'
expect FAIL "the App's constructor calls the roof" $app "$floor_calls_roof" $roof "$roof_defines"
expect FAIL "the same, optimised" $app "$floor_calls_roof" $roof "$roof_defines" -O2
expect FAIL "the floor reads the roof's variable" $app 'extern int roof_count;
int read_count() { return roof_count; }' $roof 'int roof_count = 1;'
expect FAIL "a subsystem calls the roof" core/shield/vault/vault.cpp.o 'void bind_all();
void start() { bind_all(); }' $roof 'void bind_all() {}'
expect FAIL "the records call the floor" core/records/report.cpp.o 'int now_secs();
int stamp() { return now_secs(); }' $app 'int now_secs() { return 7; }'
expect FAIL "the floor calls a subsystem" $app 'void scan_all();
void go() { scan_all(); }' core/shield/scan/scanner.cpp.o 'void scan_all() {}'
expect PASS "the roof calls the floor" $roof 'int now_secs();
int make() { return now_secs(); }' $app 'int now_secs() { return 7; }'
expect PASS "one subsystem calls another" core/technician/runner.cpp.o 'void scan_all();
void go() { scan_all(); }' core/shield/scan/scanner.cpp.o 'void scan_all() {}'
expect PASS "an inline function both hold" $app 'inline int twice(int x) { return x * 2; }
int four() { return twice(2); }' $roof 'inline int twice(int x) { return x * 2; }
int six() { return twice(3); }'

cases_done "layering calls check"
