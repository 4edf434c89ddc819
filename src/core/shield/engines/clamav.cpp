/*
 * Finds an installed ClamAV scanner, runs it on a file and turns its exit code and output into a
 * flag text or a status record. A check passes through gates in order: the on/off switch, the
 * search for the program, the search for a signature database, then an absolute path to a regular
 * file. Failing one of the first three gives an empty result, so the scan goes on without ClamAV.
 * The status call looks at the same first three but reports them as fields and a note. Both start
 * the program through run_clamav, which applies the time limit.
 */
#include "core/shield/engines/clamav.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>

#include "util/dir_fd.h"
#include "util/files.h"
#include "util/text.h"
#include "util/walk.h"

namespace tovali {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNoteNotInstalled =
    "ClamAV is not installed on this computer, so Tovali is using its built-in checks only. Tovali does not bundle or "
    "download ClamAV.";
constexpr std::string_view kNoteClamscan =
    "Standalone clamscan detected; scans are slower because it reloads its signature database each time.";
constexpr std::string_view kNoteClamdscan =
    "ClamAV daemon client detected; File Shield asks it to report on new files (never to delete).";
constexpr std::string_view kNoteDisabled = "ClamAV is installed but disabled for Tovali (TOVALI_CLAMAV=off).";
constexpr std::string_view kNoteNoDatabase =
    "ClamAV is installed but has no signature database yet, so Tovali is using its built-in checks only. Run "
    "freshclam (as administrator) to download one.";
// ClamAV's own words when it finds no database; such a run judged nothing.
constexpr std::string_view kNoDatabaseError = "No supported database files found";
// Extensions of ClamAV signature files (official containers and the
// plain-text formats a local database may hold).
constexpr std::string_view kDatabaseExts[] = {"cvd", "cld", "cud", "hdb", "hsb", "hdu", "hsu", "mdb",  "msb", "mdu",
                                              "msu", "ndb", "ndu", "ldb", "ldu", "sdb", "zmd", "rmd",  "pdb", "gdb",
                                              "wdb", "cbc", "ftm", "crb", "idb", "ioc", "yar", "yara", "imp"};
constexpr std::string_view kExit2Text = "ClamAV reported a scan error (exit 2). The file was not cleared by ClamAV.";
constexpr std::string_view kFileGone = "File no longer exists.";

// A UTF-8 value of the environment, or none when unset or not UTF-8.
std::optional<std::string> unicode_var(const Env& env, std::string_view name) {
  auto v = env.get(name);
  if (!v || !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

// Walks the value once; a quote only switches whether separators count and is itself dropped. With
// the Windows settings, "C:\a;b";D:\c gives C:\a;b and D:\c. Empty entries are kept, and an empty
// value gives one empty entry, so the caller has to drop them.
std::vector<std::string> split_path_list(std::string_view value, const ClamavLocations& loc) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : value) {
    if (loc.unquote_path && c == '"') {
      quoted = !quoted;
    } else if (c == loc.path_separator && !quoted) {
      out.push_back(std::move(cur));
      // A moved-from string holds an unspecified value, so it is cleared before the next entry is
      // built.
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(std::move(cur));
  return out;
}

// The first line (a trailing "\r" dropped), or none for empty text.
std::optional<std::string_view> first_line(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Without a newline, find gives npos and substr takes the whole text.
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

ClamavLocations linux_clamav_locations() {
  return ClamavLocations{.program_names = {"clamdscan", "clamscan"},
                         .path_separator = ':',
                         .unquote_path = false,
                         .program_files_vars = {"ProgramFiles", "ProgramFiles(x86)"},
                         .program_files_subfolder = "ClamAV",
                         .fixed_folders = {},
                         .database_folders = {"/var/lib/clamav"}};
}

// database_folders stays empty here, so clamav_has_database answers true without looking at the
// disk.
ClamavLocations windows_clamav_locations() {
  return ClamavLocations{.program_names = {"clamdscan.exe", "clamscan.exe"},
                         .path_separator = ';',
                         .unquote_path = true,
                         .program_files_vars = {"ProgramFiles", "ProgramFiles(x86)"},
                         .program_files_subfolder = "ClamAV",
                         .fixed_folders = {"C:\\Program Files\\ClamAV"}};
}

Json clamav_status_json(const ClamavStatus& s) {
  Json j = Json::object();
  j["installed"] = s.installed;
  j["enabled"] = s.enabled;
  j["path"] = json_or_null(s.path);
  j["kind"] = json_or_null(s.kind);
  j["version"] = json_or_null(s.version);
  j["note"] = s.note;
  return j;
}

bool clamav_enabled(const Env& env) {
  auto v = unicode_var(env, "TOVALI_CLAMAV");
  if (!v) return true;
  std::string lower = ascii_lower(*v);
  return !(lower == "0" || lower == "no" || lower == "off" || lower == "false");
}

std::optional<fs::path> find_clamav(const Env& env, const ClamavLocations& loc) {
  if (auto override_path = unicode_var(env, "TOVALI_CLAMAV_PATH")) {
    fs::path p = trim_unicode(*override_path);
    if (names_regular_file(p)) return p;
    return std::nullopt;
  }

  std::vector<fs::path> folders;
  // PATH is read as raw bytes, not through unicode_var, so one folder whose name is not UTF-8 does
  // not lose the whole list.
  if (auto path_var = env.get("PATH")) {
    for (auto& entry : split_path_list(*path_var, loc))
      // An empty entry would mean the current folder: a scanner planted in
      // whatever folder we happen to run from must never be picked up.
      if (!entry.empty()) folders.emplace_back(entry);
  }
  for (const auto& var : loc.program_files_vars)
    if (auto base = unicode_var(env, var)) folders.push_back(fs::path(*base) / loc.program_files_subfolder);
  for (const auto& f : loc.fixed_folders) folders.push_back(f);

  // The names form the outer loop, so a clamdscan in the last folder still wins over a clamscan in
  // the first.
  for (const auto& name : loc.program_names)
    for (const auto& folder : folders) {
      fs::path candidate = folder / name;
      if (names_regular_file(candidate)) return candidate;
    }
  return std::nullopt;
}

// Separates a run that gave no answer (not started, wait failed, timed out, output unreadable),
// which is an error, from one that ended, whose exit code or signal the caller still has to judge.
Result<ClamavOutput> run_clamav(ProcessRunner& runner, const fs::path& program, const std::vector<std::string>& args,
                                std::uint64_t limit_secs) {
  // The largest number of whole seconds that still fits a milliseconds value, 9223372036854775
  // with a 64-bit count. A greater limit is cut to it, so converting the limit to milliseconds
  // cannot overflow.
  constexpr std::uint64_t kMaxSecs =
      static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max() / 1000);
  // A bare name is a file in the current folder (that is how it was found),
  // not a program to look up on PATH.
  fs::path exe = program.has_parent_path() ? program : fs::path(".") / program;
  // Standard error is captured because clamav_check_file takes its text for exit code 2 from it.
  ProcessSpec spec{
      .program = exe.native(),
      .args = args,
      .stdin_mode = StdinMode::Inherit,
      .stderr_mode = StderrMode::Capture,
      .limit = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(limit_secs, kMaxSecs)))};
  auto r = runner.run(spec);
  if (!r.ok()) {
    if (r.error().code == kProcessWaitFailed) return fail("ClamAV wait failed: " + r.error().message);
    return fail("Could not start ClamAV: " + r.error().message);
  }
  if (r->end == ProcessEnd::TimedOut)
    return fail("ClamAV did not finish within " + std::to_string(limit_secs) + " seconds; scan skipped.");
  if (r->read_error) return fail("Could not read ClamAV output: " + *r->read_error);
  ClamavOutput out{.stdout_text = utf8_lossy(r->out), .exit_code = r->exit_code, .stderr_text = utf8_lossy(r->err)};
  if (r->end == ProcessEnd::Signaled) {
    // A killed scanner has no exit code of its own. The 0 set here equals the code for "nothing
    // found", so callers must test `signal` before they read `exit_code`.
    out.exit_code = 0;
    out.signal = r->signal;
  }
  return out;
}

// Stops at the first line that ends in FOUND and cuts after its last ": ", because the path may
// hold that pair too: "/tmp/a: b.pdf: Eicar FOUND" gives "Eicar". A line with no name left, such
// as a bare "FOUND", gives the fallback text.
std::string clamav_signature_name(std::string_view stdout_text) {
  std::size_t pos = 0;
  while (pos < stdout_text.size()) {
    std::size_t nl = stdout_text.find('\n', pos);
    std::string_view line = stdout_text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // The last line may have no newline; moving to the end of the text then stops the loop.
    pos = nl == std::string_view::npos ? stdout_text.size() : nl + 1;
    std::string t = trim_unicode(line);
    if (!ends_with(t, "FOUND")) continue;
    std::size_t sep = t.rfind(": ");
    std::string name =
        trim_unicode(sep == std::string::npos ? std::string_view(t) : std::string_view(t).substr(sep + 2));
    while (ends_with(name, "FOUND")) name.resize(name.size() - 5);
    name = trim_unicode(name);
    return name.empty() ? "unknown signature" : name;
  }
  return "unknown signature";
}

bool clamav_has_database(const Env& env, const ClamavLocations& loc) {
  if (loc.database_folders.empty() || unicode_var(env, "TOVALI_CLAMAV_PATH")) return true;
  // The folder's own files (links followed), until one is a signature file.
  WalkOptions options;
  options.links = Links::Follow;
  options.max_depth = -1;
  options.max_files = 1;
  bool found = false;
  // The walk's own result is dropped, so a folder that cannot be opened simply counts as holding
  // no signature file.
  for (const auto& folder : loc.database_folders) {
    (void)walk_files(folder, options, [&](WalkedFile& file) {
      std::string ext = lower_extension(utf8_lossy(file.name()));
      found = std::find(std::begin(kDatabaseExts), std::end(kDatabaseExts), ext) != std::end(kDatabaseExts);
      return found;
    });
    if (found) return true;
  }
  return false;
}

// An empty result stands for ClamAV being off, not found or without signatures as well as for exit
// code 0, so the caller cannot tell these apart. The first value is true only for exit code 1;
// other trouble gives false with a text, so that a failed check still shows on the file.
ClamavStepResult clamav_check_file(const ClamavContext& ctx, const fs::path& file) {
  if (!clamav_enabled(ctx.env)) return {};
  auto program = find_clamav(ctx.env, ctx.locations);
  if (!program) return {};
  // Without signatures every run fails the same way; the engine status
  // says so once instead of a scan error on every file.
  if (!clamav_has_database(ctx.env, ctx.locations)) return {};

  // Always absolute: a relative name starting with "-" would reach ClamAV as
  // an option (and "--remove=yes" deletes files).
  auto target = absolute_path(file);
  // A folder fails this test too and gets the same text.
  if (!target.ok() || !names_regular_file(*target)) return {false, std::string(kFileGone)};

  // The two options leave out the "OK" lines and the closing summary, so the FOUND line is what
  // clamav_signature_name has to look for.
  auto run = run_clamav(ctx.runner, *program, {"--no-summary", "--infected", target->native()}, kClamavScanLimitSecs);
  if (!run.ok()) return {false, run.error().message};
  if (run->signal)
    return {false, "ClamAV ended unexpectedly (signal " + std::to_string(*run->signal) +
                       "). The file was not cleared by ClamAV."};
  switch (run->exit_code) {
    case 0: return {};
    case 1: return {true, "ClamAV signature match: " + clamav_signature_name(run->stdout_text)};
    case 2: {
      auto line = first_line(run->stderr_text);
      std::string text = line ? trim_unicode(*line) : std::string();
      // All of standard error is searched, since the message need not be on its first line. This
      // catches runs that clamav_has_database let through, such as a scanner named by
      // TOVALI_CLAMAV_PATH, and treats them like a missing database: no flag on the file.
      if (run->stderr_text.find(kNoDatabaseError) != std::string::npos) return {};
      if (text.empty()) return {false, std::string(kExit2Text)};
      return {false, "ClamAV scan error: " + utf8_prefix(text, kClamavErrorLineMaxChars)};
    }
    default:
      return {false, "ClamAV ended unexpectedly (code " + std::to_string(run->exit_code) +
                         "). The file was not cleared by ClamAV."};
  }
}

// The returned step holds two references and builds a new context, with the default Linux
// locations, for each file.
ClamavCheck clamav_scan_step(const Env& env, ProcessRunner& runner) {
  return [&env, &runner](const fs::path& file) { return clamav_check_file(ClamavContext{env, runner}, file); };
}

ClamavStatus clamav_engine_status(const ClamavContext& ctx) {
  ClamavStatus s;
  s.enabled = clamav_enabled(ctx.env);
  auto program = find_clamav(ctx.env, ctx.locations);
  // `enabled` only mirrors the switch at this point, so it can be true while `installed` is false.
  if (!program) {
    s.note = kNoteNotInstalled;
    return s;
  }
  s.installed = true;
  s.path = path_to_text(*program);

  // Asked whether or not ClamAV is enabled; the exit code is not looked at.
  auto run = run_clamav(ctx.runner, *program, {"--version"}, kClamavVersionLimitSecs);
  // A failed, timed-out or empty version query only leaves `version` unset; the scanner still
  // counts as installed.
  if (run.ok()) {
    if (auto line = first_line(run->stdout_text)) {
      std::string v = utf8_prefix(trim_unicode(*line), kClamavVersionMaxChars);
      if (!v.empty()) s.version = std::move(v);
    }
  }

  // Only the file name is tested, so a folder called clamdscan does not matter. A program with
  // another name, which TOVALI_CLAMAV_PATH allows, is reported as "clamscan".
  std::string name = ascii_lower(path_to_text(program->filename()));
  bool daemon = name.find("clamdscan") != std::string::npos;
  s.kind = daemon ? "clamdscan" : "clamscan";
  // The switch is tested first, so its note wins over the one about the database. Without
  // signatures `enabled` is turned to false as well, because clamav_check_file would then skip
  // every file.
  if (!s.enabled) {
    s.note = kNoteDisabled;
  } else if (!clamav_has_database(ctx.env, ctx.locations)) {
    s.enabled = false;
    s.note = kNoteNoDatabase;
  } else {
    s.note = daemon ? kNoteClamdscan : kNoteClamscan;
  }
  return s;
}

}  // namespace tovali
