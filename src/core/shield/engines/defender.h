#pragma once
// Microsoft Defender's command-line tool, asked on request for an opinion on
// one file or folder. It is told not to act (no quarantine, no deletion);
// its exit code and output become one sentence, and acting on a finding is
// File Shield's own quarantine. Nothing is stored between requests.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/process.h"
#include "util/result.h"

namespace tovali {

inline constexpr std::string_view kMpCmdRunName = "MpCmdRun.exe";

// Where the tool may be. Kept as data so that the Windows order runs
// against temporary folders; this build has no Defender and looks only
// below ProgramFiles, should that be set.
struct DefenderLocations {
  std::optional<std::filesystem::path> platform_folder;  // version folders, each holding the tool
  std::optional<std::string> program_files_var;          // e.g. "ProgramFiles"
  std::vector<std::string> program_files_tail;           // e.g. "Windows Defender", "MpCmdRun.exe"
  std::optional<std::filesystem::path> fixed_path;
};
DefenderLocations linux_defender_locations();
// "C:\ProgramData\Microsoft\Windows Defender\Platform", then ProgramFiles
// with "Windows Defender\MpCmdRun.exe", then
// "C:\Program Files\Windows Defender\MpCmdRun.exe".
DefenderLocations windows_defender_locations();

// For each entry of a listing of the platform folder, in listing order, the
// entry joined with "MpCmdRun.exe" when that is an existing regular file.
std::vector<std::filesystem::path> mpcmdrun_candidates(const std::vector<std::filesystem::path>& listing);

// Every place to try, in order: the platform folder's version folders by
// descending textual order (not version order), then ProgramFiles, then the
// fixed path.
std::vector<std::filesystem::path> defender_candidates(const Env& env, const DefenderLocations& locations);

// True when one of the candidates is an existing file: the scan would find
// its tool. The page offers the scan only then.
bool defender_present(const Env& env, const DefenderLocations& locations = linux_defender_locations());

// Scans `path` (sent to the tool exactly as given) and words the outcome.
// Waits for the tool without limit; blocks.
[[nodiscard]] Result<std::string> defender_scan_task(const Env& env, ProcessRunner& runner, const std::string& path,
                                                     const DefenderLocations& locations = linux_defender_locations());

}  // namespace tovali
