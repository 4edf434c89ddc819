#!/usr/bin/env bash
# The object-file check itself: small sources compiled as core objects, each
# reaching the disk one way or only using paths as values.
#   check_core_disk_symbols_test.sh [C++ COMPILER]
set -u
. "$(dirname "$0")/check_cases.sh"
cxx=${1:-c++}

# expect PASS|FAIL NAME OBJECT FLAGS SOURCE: SOURCE compiled to OBJECT
# (below work/) with FLAGS, then the check; a FAIL must name OBJECT.
expect() {
  local want=$1 name=$2 obj=$work/$3 flags=$4 source=$5 out rc
  mkdir -p "$(dirname "$obj")"
  printf '%s\n' "$source" >"$work/case.cpp"
  # shellcheck disable=SC2086
  if ! "$cxx" -std=c++20 $flags -c "$work/case.cpp" -o "$obj" 2>"$work/cc.log"; then
    printf 'FAIL %s: did not compile:\n%s\n' "$name" "$(cat "$work/cc.log")"
    failures=$((failures + 1))
    return
  fi
  out=$(bash "$here/check_core_disk_symbols.sh" "$obj" 2>&1)
  rc=$?
  rm -f "$obj"
  verdict "$want" "$name" $rc "$out" "$obj"
}

fs='#include <filesystem>
namespace fs = std::filesystem;'
obj=core/shield/case.cpp.o
expect PASS "paths as values" $obj -O0 "$fs
fs::path joined(const fs::path& a) { return (a / \"b\").lexically_normal().parent_path(); }
bool same(const fs::path& a, const fs::path& b) { return a == b && a.filename() == b.filename(); }"
expect FAIL "fs::exists" $obj -O0 "$fs
bool gone(const fs::path& p) { return !fs::exists(p); }"
expect FAIL "another alias" $obj -O0 "#include <filesystem>
namespace stdfs = std::filesystem;
bool gone(const stdfs::path& p) { return !stdfs::exists(p); }"
expect FAIL "an unqualified call found through its argument" $obj -O0 "$fs
bool gone(const fs::path& p) { return !exists(p); }"
expect FAIL "the same, optimised" $obj -O2 "$fs
bool gone(const fs::path& p) { return !exists(p); }"
expect FAIL "using namespace std::filesystem" $obj -O0 "#include <filesystem>
using namespace std::filesystem;
std::uintmax_t size_of(const path& p) { return file_size(p); }"
expect FAIL "a folder listing" $obj -O0 "$fs
int count(const fs::path& p) { int n = 0; for (auto& e : fs::directory_iterator(p)) n += !e.path().empty(); return n; }"
expect FAIL "a removal through a macro" $obj -O0 "$fs
#define GONE(p) fs::remove_all(p)
void wipe(const fs::path& p) { GONE(p); }"
expect FAIL "an output file stream" $obj -O0 "#include <fstream>
void put(const char* p) { std::ofstream(p) << 1; }"
expect FAIL "an input file stream" $obj -O2 "#include <fstream>
#include <string>
std::string first(const char* p) { std::ifstream in(p); std::string s; in >> s; return s; }"
expect FAIL "fopen" $obj -O0 "#include <cstdio>
void put(const char* p) { if (std::FILE* f = std::fopen(p, \"w\")) std::fclose(f); }"
expect FAIL "a POSIX call declared by hand, no header" $obj -O0 'extern "C" int unlink(const char*);
int drop(const char* p) { return unlink(p); }'
expect FAIL "stat, optimised" $obj -O2 '#include <sys/stat.h>
bool there(const char* p) { struct stat st; return ::stat(p, &st) == 0; }'
expect FAIL "a weak reference" $obj -O2 'extern "C" int unlink(const char*) __attribute__((weak));
int drop(const char* p) { return unlink ? unlink(p) : -1; }'
# Calls that reach the disk without a file call of their own: "NAME|SOURCE".
spawns=(
  'syscall|#include <unistd.h>
#include <sys/syscall.h>
long drop(const char* p) { return syscall(SYS_unlink, p); }'
  'system|#include <cstdlib>
int wipe(const char* command) { return std::system(command); }'
  'popen|#include <cstdio>
void run(const char* command) { if (std::FILE* f = popen(command, "r")) pclose(f); }'
  'posix_spawn|#include <spawn.h>
int start(const char* p, char* const* argv, char* const* envp) { pid_t pid; return posix_spawn(&pid, p, nullptr, nullptr, argv, envp); }'
  'posix_spawnp|#include <spawn.h>
int start(const char* p, char* const* argv, char* const* envp) { pid_t pid; return posix_spawnp(&pid, p, nullptr, nullptr, argv, envp); }'
  'execv|#include <unistd.h>
int become(const char* p, char* const* argv) { return execv(p, argv); }'
  'execvp|#include <unistd.h>
int become(const char* p, char* const* argv) { return execvp(p, argv); }'
  'execve|#include <unistd.h>
int become(const char* p, char* const* argv, char* const* envp) { return execve(p, argv, envp); }'
  'execl|#include <unistd.h>
int become(const char* p) { return execl(p, p, static_cast<char*>(nullptr)); }'
  'execlp|#include <unistd.h>
int become(const char* p) { return execlp(p, p, static_cast<char*>(nullptr)); }'
)
for call in "${spawns[@]}"; do
  expect FAIL "${call%%|*}" $obj -O2 "${call#*|}"
done
expect PASS "the stderr line core prints" $obj -O0 '#include <cstdio>
void say(const char* s) { std::fprintf(stderr, "%s\n", s); }'
expect PASS "open in the named file" core/app/data_dir_lock.cpp.o -O0 'extern "C" int open(const char*, int, ...);
int hold(const char* p) { return open(p, 0); }'
expect FAIL "open beside the named file" core/app/data_dir.cpp.o -O0 'extern "C" int open(const char*, int, ...);
int hold(const char* p) { return open(p, 0); }'
expect FAIL "the named file with another call" core/app/data_dir_lock.cpp.o -O0 'extern "C" int unlink(const char*);
int drop(const char* p) { return unlink(p); }'

cases_done "core disk symbols check"
