#pragma once
// shield/engines: the outside virus engines. ClamAV (found, run and its
// output read) and Microsoft Defender's command-line tool asked for an
// opinion; the commands that report on them or run them sit above, in
// core/shield. A scan reaches ClamAV through clamav_scan_step, which the
// shield's scan options (core/shield/scan_options.h) hand the scanner.
//
// An installed ClamAV as a second opinion on a file. Tovali never ships or
// downloads it: it looks for the command-line scanner, runs it once per file
// with a time limit and reads its exit code and output. ClamAV is only ever
// asked to report, never given an option that deletes or moves anything.
// Nothing is cached: the switch, the search and the version are read anew
// on every call, so a change of the environment shows at the next call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shield/scan/scanner.h"
#include "platform/env.h"
#include "platform/process.h"
#include "util/json.h"
#include "util/result.h"

namespace tovali {

inline constexpr std::uint64_t kClamavScanLimitSecs = 180;
inline constexpr std::uint64_t kClamavVersionLimitSecs = 10;
inline constexpr std::size_t kClamavVersionMaxChars = 120;  // Unicode scalar values
inline constexpr std::size_t kClamavErrorLineMaxChars = 200;

// Where ClamAV may live. The Windows order (PATH split at ";" with quotes
// removed, then each Program Files folder's "ClamAV", then the fixed install
// folder) is kept as data so that its cases run against temporary folders.
struct ClamavLocations {
  std::vector<std::string> program_names;  // in order of preference
  char path_separator = ':';
  bool unquote_path = false;  // Windows: double quotes in PATH are removed
  std::vector<std::string> program_files_vars;
  std::string program_files_subfolder;
  std::vector<std::filesystem::path> fixed_folders;
  // Where a scanner found by the search keeps its signature database; one
  // of them must hold a database file or ClamAV is left out. Empty: not
  // checked. A scanner named by TOVALI_CLAMAV_PATH brings its own set-up
  // and is not checked either.
  std::vector<std::filesystem::path> database_folders;
};
// This build: "clamdscan" then "clamscan", PATH split at ':', the database
// in "/var/lib/clamav" (where Debian's freshclam puts it).
ClamavLocations linux_clamav_locations();
// "clamdscan.exe" then "clamscan.exe", PATH split at ';', ProgramFiles and
// ProgramFiles(x86) with "ClamAV", then "C:\Program Files\ClamAV".
ClamavLocations windows_clamav_locations();

struct ClamavContext {
  const Env& env;
  ProcessRunner& runner;
  ClamavLocations locations = linux_clamav_locations();
};

// One run that finished within its limit.
struct ClamavOutput {
  std::string stdout_text;  // UTF-8, invalid sequences replaced by U+FFFD
  int exit_code = 0;
  std::string stderr_text;
  std::optional<int> signal;  // set when the scanner was killed by a signal (exit_code is then 0)
};

struct ClamavStatus {
  bool installed = false;
  bool enabled = false;
  std::optional<std::string> path;
  std::optional<std::string> kind;  // "clamdscan" or "clamscan"
  std::optional<std::string> version;
  std::string note;
};
// installed, enabled, path, kind, version, note, in that order.
Json clamav_status_json(const ClamavStatus& status);

// TOVALI_CLAMAV turns ClamAV off only for "0", "no", "off" or "false"
// (ASCII letters lower-cased, nothing trimmed); unset, not UTF-8 or any
// other value leaves it on.
bool clamav_enabled(const Env& env);

// TOVALI_CLAMAV_PATH (trimmed) when set: that file or nothing. Otherwise
// each program name in turn across PATH, the Program Files folders and the
// fixed folders; the first existing regular file (links followed) wins.
std::optional<std::filesystem::path> find_clamav(const Env& env,
                                                 const ClamavLocations& locations = linux_clamav_locations());

// Runs the scanner with `args`, standard output and error captured. Blocks
// until it ends or `limit_secs` pass; past the limit the scanner is killed
// and the error is "ClamAV did not finish within {} seconds; scan skipped.".
[[nodiscard]] Result<ClamavOutput> run_clamav(ProcessRunner& runner, const std::filesystem::path& program,
                                              const std::vector<std::string>& args, std::uint64_t limit_secs);

// Scans one file ("--no-summary", "--infected", its absolute path) when
// ClamAV is on and found. Never fails: trouble becomes the flag text.
ClamavStepResult clamav_check_file(const ClamavContext& ctx, const std::filesystem::path& file);

// The ClamAV step for scan_path. `env` and `runner` must outlive it.
ClamavCheck clamav_scan_step(const Env& env, ProcessRunner& runner);

// The signature name in a "<path>: <name> FOUND" line, or "unknown signature".
std::string clamav_signature_name(std::string_view stdout_text);

// False when ClamAV was found by the search and none of the database
// folders holds a signature file (ClamAV installed, freshclam never run).
bool clamav_has_database(const Env& env, const ClamavLocations& locations);

// Whether ClamAV is installed and enabled, what it is and its version.
// Blocks for at most about 10 seconds (the version query).
ClamavStatus clamav_engine_status(const ClamavContext& ctx);

}  // namespace tovali
