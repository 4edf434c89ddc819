#!/usr/bin/env bash
# The layering check itself: run on a copy of src/ that breaks one rule at a
# time, it must fail and name the file; on the copy as it is, and with the
# named files' own includes, it must pass.
set -u
. "$(dirname "$0")/check_cases.sh"
src=${1:-$here/../src}

# expect PASS|FAIL NAME FILE LINE: a fresh copy, LINE added at the top of
# FILE (below src), then the check; a FAIL must name FILE.
expect() {
  local want=$1 name=$2 file=$3 line=$4 out rc
  fresh_src "$src"
  if [ -n "$file" ]; then
    printf '%s\n' "$line" | cat - "$work/src/$file" >"$work/tmp" && mv "$work/tmp" "$work/src/$file"
  fi
  out=$(bash "$here/check_layering.sh" "$work/src" 2>&1)
  rc=$?
  verdict "$want" "$name" $rc "$out" "$file"
}

expect PASS "the tree as it is" "" ""
expect FAIL "a Windows form of a tool in a subsystem" core/technician/dispatch.cpp '#include "platform/windows/windows_system_tools.h"'
expect FAIL "the Windows forms in the roof" core/wiring/setup.cpp '#include "platform/windows/windows_system_tools.h"'
expect FAIL "sys/stat.h in a core source" core/shield/scan/scanner.cpp '#include <sys/stat.h>'
expect FAIL "fcntl.h in a core header" core/shield/vault/vault.h '#include <fcntl.h>'
expect FAIL "dirent.h with spaces" core/technician/dispatch.cpp '  #  include <dirent.h>'
expect FAIL "unistd.h in the roof" core/wiring/setup.cpp '#include <unistd.h>'
expect FAIL "sys/file.h in the floor beside the named file" core/app/saved_state.cpp '#include <sys/file.h>'
expect PASS "a named file keeps its header" core/app/data_dir_lock.cpp '#include <sys/stat.h>'
expect PASS "the seam itself in util" util/files.cpp '#include <dirent.h>'
expect FAIL "a std::filesystem operation in a subsystem" core/shield/watch/watcher.cpp 'bool gone(const fs::path& p) { return !fs::exists(p); }'
expect FAIL "std::filesystem spelled out in the roof" core/wiring/setup.cpp '  std::filesystem::remove_all(dir, ec);'
expect FAIL "a folder listing in a core header" core/app/app.h 'inline auto list(const std::filesystem::path& p) { return std::filesystem::directory_iterator(p); }'
expect PASS "paths as values in core" core/shield/vault/vault.cpp 'fs::path joined = fs::path("a") / "b"; auto kind = fs::file_type::regular;'
expect PASS "an operation named in a comment" core/shield/vault/vault.cpp '  // Unlike fs::canonical(p), no link is followed here.'
expect PASS "std::filesystem in the seam itself" util/files.cpp 'bool gone(const fs::path& p) { return !fs::exists(p); }'
expect FAIL "another alias of std::filesystem" core/shield/watch/watcher.cpp 'namespace stdfs = std::filesystem; bool gone(const stdfs::path& p) { return !stdfs::exists(p); }'
expect FAIL "an alias from the global std" core/app/app.cpp 'namespace disk = ::std::filesystem;'
expect FAIL "an alias of fs" core/shield/vault/vault.cpp 'namespace f2 = fs;'
expect FAIL "using namespace std::filesystem, then an unqualified operation" core/shield/watch/watcher.cpp 'using namespace std::filesystem; bool gone(const path& p) { return !exists(p); }'
expect FAIL "using namespace fs in a header" core/app/app.h 'using namespace fs;'
expect FAIL "<fstream> in core" core/technician/dispatch.cpp '#include <fstream>'
expect FAIL "a file stream without its include" core/shield/vault/vault.cpp 'void dump(const fs::path& p) { std::ofstream(p) << "x"; }'
expect FAIL "an input file stream in the roof" core/wiring/setup.cpp 'std::ifstream in("settings.json");'
expect PASS "the fs alias with a comment after it" core/shield/vault/vault.cpp 'namespace fs = std::filesystem;  // paths as values'
expect PASS "another using-directive" core/shield/vault/vault.cpp 'using namespace std::string_literals;'
expect PASS "a name that holds fstream" core/shield/vault/vault.cpp 'int kept_fstream_count = 0;'
expect PASS "<fstream> in the seam itself" util/files.cpp '#include <fstream>'
expect FAIL "a floor file includes a subsystem" core/app/app.cpp '#include "core/shield/vault/vault.h"'
expect FAIL "the watcher includes the vault" core/shield/watch/watcher.cpp '#include "core/shield/vault/vault.h"'
expect FAIL "the vault includes the watcher" core/shield/vault/vault.h '#include "core/shield/watch/watcher.h"'
expect FAIL "a watch file includes the shield's roof" core/shield/watch/alerts.cpp '#include "core/shield/commands.h"'
expect FAIL "a vault file includes the shield's roof" core/shield/vault/restore.cpp '#include "core/shield/quarantine_commands.h"'
expect FAIL "the holding room includes the vault" core/shield/hold/move.cpp '#include "core/shield/vault/vault.h"'
expect FAIL "the holding room includes the scanning room" core/shield/hold/move.h '#include "core/shield/scan/shield_scanner.h"'
expect FAIL "the scanning room includes the holding room" core/shield/scan/scanner.cpp '#include "core/shield/hold/move.h"'
expect FAIL "an engine includes the holding room" core/shield/engines/clamav.cpp '#include "core/shield/hold/move.h"'
expect PASS "the watcher includes the holding room" core/shield/watch/file_handler.cpp '#include "core/shield/hold/move.h"'
expect PASS "the vault includes the holding room" core/shield/vault/restore.cpp '#include "core/shield/hold/move.h"'
expect FAIL "the scanning room includes the shield's roof" core/shield/scan/scanner.cpp '#include "core/shield/scan_options.h"'
expect FAIL "an engine includes the watcher" core/shield/engines/clamav.cpp '#include "core/shield/watch/scan_history.h"'
expect PASS "the shield's roof includes its rooms" core/shield/status.cpp '#include "core/shield/vault/vault.h"'
expect PASS "a room includes the scanning room" core/shield/watch/alerts.cpp '#include "core/shield/scan/scanner.h"'

cases_done "layering check"
