/*
 * Looks for Microsoft Defender's command-line tool in an ordered list of places and runs the first
 * one that exists on a given path. The list is rebuilt from the environment and the locations on
 * each call, and the presence test and the scan both walk it, so they go by the same rule. The
 * scan then words the outcome: exit codes 0 and 2 are results, while other codes, a signal or a
 * failed run are errors.
 */
#include "core/shield/engines/defender.h"

#include <algorithm>

#include "util/dir_fd.h"
#include "util/text.h"

namespace tovali {
namespace fs = std::filesystem;
namespace {

// A folder that cannot be opened gives an empty list, so defender_candidates just goes on to its
// next place.
std::vector<fs::path> list_folder(const fs::path& folder) {
  std::vector<fs::path> out;
  auto dir = open_dir_path(folder, Links::Follow);
  if (!dir.ok()) return out;
  // An entry that cannot be read ends the walk; what came before is kept.
  (void)list_dir(*dir, [&](std::string_view name, EntryKind) {
    out.push_back(dir->path_of(name));
    return true;
  });
  return out;
}

}  // namespace

DefenderLocations linux_defender_locations() {
  return DefenderLocations{.platform_folder = std::nullopt,
                           .program_files_var = "ProgramFiles",
                           .program_files_tail = {"Windows Defender", std::string(kMpCmdRunName)},
                           .fixed_path = std::nullopt};
}

DefenderLocations windows_defender_locations() {
  return DefenderLocations{.platform_folder = fs::path("C:\\ProgramData\\Microsoft\\Windows Defender\\Platform"),
                           .program_files_var = "ProgramFiles",
                           .program_files_tail = {"Windows Defender", std::string(kMpCmdRunName)},
                           .fixed_path = fs::path("C:\\Program Files\\Windows Defender\\MpCmdRun.exe")};
}

std::vector<fs::path> mpcmdrun_candidates(const std::vector<fs::path>& listing) {
  std::vector<fs::path> out;
  for (const auto& entry : listing) {
    fs::path p = entry / kMpCmdRunName;
    if (names_regular_file(p)) out.push_back(std::move(p));
  }
  return out;
}

std::vector<fs::path> defender_candidates(const Env& env, const DefenderLocations& loc) {
  std::vector<fs::path> out;
  if (loc.platform_folder) {
    auto found = mpcmdrun_candidates(list_folder(*loc.platform_folder));
    // path's ordering compares component by component, each byte by byte.
    std::sort(found.begin(), found.end());
    // Added in reverse of the ascending sort. The order is textual, so a folder "4.18.9" is tried
    // before "4.18.10".
    out.insert(out.end(), found.rbegin(), found.rend());
  }
  // Unlike the version folders, this path and the fixed one are added without a look at the disk,
  // so callers must test each candidate.
  if (loc.program_files_var) {
    auto v = env.get(*loc.program_files_var);
    if (v && is_valid_utf8(*v)) {
      fs::path p(*v);
      for (const auto& part : loc.program_files_tail) p /= part;
      out.push_back(std::move(p));
    }
  }
  if (loc.fixed_path) out.push_back(*loc.fixed_path);
  return out;
}

bool defender_present(const Env& env, const DefenderLocations& locations) {
  for (const auto& c : defender_candidates(env, locations))
    if (names_regular_file(c)) return true;
  return false;
}

Result<std::string> defender_scan_task(const Env& env, ProcessRunner& runner, const std::string& path,
                                       const DefenderLocations& locations) {
  if (!stat_path(path, Links::Follow).ok()) return fail("Path no longer exists");

  std::optional<fs::path> tool;
  for (auto& c : defender_candidates(env, locations))
    if (names_regular_file(c)) {
      tool = std::move(c);
      break;
    }
  if (!tool) return fail("Microsoft Defender command-line tool (MpCmdRun.exe) was not found on this PC.");

  // Scan type 3 is the custom scan, the kind that takes -File. -DisableRemediation keeps Defender
  // from acting on what it finds, and the wording for exit code 0 relies on that.
  ProcessSpec spec{.program = tool->native(),
                   .args = {"-Scan", "-ScanType", "3", "-DisableRemediation", "-File", path},
                   .stdin_mode = StdinMode::Null,
                   .stderr_mode = StderrMode::Capture,
                   .limit = std::nullopt};
  auto r = runner.run(spec);
  if (!r.ok()) return fail(r.error().message);
  if (r->read_error) return fail(*r->read_error);

  std::string output = trim_unicode(utf8_lossy(r->out));
  // Tested before the exit code, which means nothing for a run that a signal ended.
  if (r->end == ProcessEnd::Signaled)
    return fail("Defender scan was stopped by signal " + std::to_string(r->signal) + ". " + output);
  if (r->exit_code == 0) return "Defender scan finished (no action taken by Defender). " + output;
  // A finding is a success value, not an error: the command did its work, and the caller gets the
  // advice together with the tool's output.
  if (r->exit_code == 2)
    return "Defender reported a threat or needs action \u2014 quarantine it in Tovali File Shield. " + output;
  return fail("Defender scan ended with code " + std::to_string(r->exit_code) + ". " + output);
}

}  // namespace tovali
