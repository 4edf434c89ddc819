/*
 * Answers the page's commands that list past scans, scan a file or a folder, and open or show a
 * scanned file. The two scan commands check the path, then the scanner captured when they were
 * bound, and pass their records on to the scan history. A folder scan also sorts its records and
 * queues one summary event for them all. Opening and showing go through the platform's opener and
 * revealer and work without a scanner.
 */
#include "core/shield/scan_commands.h"

#include <algorithm>

#include "core/account/events.h"
#include "core/app/app.h"
#include "core/app/dispatcher.h"
#include "core/shield/scan/scanner.h"
#include "core/shield/vault/vault.h"
#include "core/shield/watch/scan_history.h"
#include "util/dir_fd.h"
#include "util/text.h"
#include "util/walk.h"

namespace tovali {
namespace fs = std::filesystem;
namespace {

Error scanner_missing() { return fail(std::string(kNoScannerText)); }

}  // namespace

std::vector<ScanRecord> walk_and_scan(App& app, const ShieldScanner& scanner, const fs::path& root) {
  std::vector<ScanRecord> results;
  // Links to files and folders are followed (the user chose this folder to
  // be looked through), folders reached by a link only after the chosen
  // folder's own tree; each folder is entered once.
  WalkOptions options;
  options.links = Links::Follow;
  options.max_files = kFolderScanMaxFiles;
  options.skip_folder = [](std::string_view name) { return name.starts_with('.'); };
  options.keep_going = [&] { return !app.stopping(); };
  (void)walk_files(root, options, [&](WalkedFile& file) {
    // A skipped name adds no record, so the results hold scanned files only.
    if (is_skipped_name(utf8_lossy(file.name()))) return false;
    results.push_back(scanner.scan(app, fs::path(file.path())));
    return true;
  });
  return results;
}

// Both scan commands hold a share of the scanner, which keeps it alive as long as they stay bound.
// It may be null: those two commands then fail with the no-scanner text, and the other three work
// as usual.
void bind_scan_commands(Dispatcher& d, std::shared_ptr<const ShieldScanner> scanner) {
  d.bind("get_scans", [](App& app, const Args&) -> Result<Json> { return records_json(app.state.scans.copy()); });

  d.bind("scan_file", [scanner](App& app, const Args& a) -> Result<Json> {
    fs::path path = a.text("path");
    if (!names_regular_file(path)) return fail("That file no longer exists");
    if (!scanner) return scanner_missing();
    ScanRecord record = scanner->scan(app, path);
    record_scan(app, record, ScanKind::Upload);
    return to_json(record);
  });

  d.bind("scan_folder", [scanner](App& app, const Args& a) -> Result<Json> {
    fs::path path = a.text("path");
    if (!names_folder(path)) return fail("That folder no longer exists");
    if (!scanner) return scanner_missing();
    std::vector<ScanRecord> results = walk_and_scan(app, *scanner, path);
    // Highest score first, which the recording loop and front() below both rely on. The stable
    // sort keeps files with equal scores in walk order.
    std::stable_sort(results.begin(), results.end(),
                     [](const ScanRecord& x, const ScanRecord& y) { return x.score > y.score; });
    // With 120 results the first 50 go into the history, while the counts below and the reply
    // still cover all 120.
    for (std::size_t i = 0; i < results.size() && i < kFolderScanRecorded; ++i)
      record_scan(app, results[i], std::nullopt);

    auto high =
        std::count_if(results.begin(), results.end(), [](const ScanRecord& r) { return r.score >= kHighRiskScore; });
    // An empty folder gives 0, and its event reads "0 file(s), 0 high-risk".
    std::uint32_t top = results.empty() ? 0 : results.front().score;
    queue_scan_event(
        app, ScanKind::Upload, top,
        {"Folder scan: " + std::to_string(results.size()) + " file(s), " + std::to_string(high) + " high-risk"});
    return records_json(results);
  });

  d.bind("open_scanned_file", [](App& app, const Args& a) -> Result<Json> {
    fs::path path = a.text("path");
    // A score of 60 without confirmation is refused here; 59, or 60 with confirmed set, goes on to
    // the path checks.
    if (a.u32("score") >= kHighRiskScore && !a.boolean("confirmed"))
      return fail("This file scored high-risk. Confirm the warning first if you still want to open it.");
    if (!names_regular_file(path)) return fail("That file no longer exists.");
    if (auto dir = app.data_dir()) {
      // Both paths are resolved before they are compared, because path_is_inside looks only at
      // path components and would not see through a link.
      auto file = real_path(path);
      auto vault = real_path(vault_dir(*dir));
      if (file.ok() && vault.ok() && path_is_inside(*file, *vault))
        return fail("Quarantined files cannot be opened. Restore it first only if you are sure it is safe.");
    }
    if (!app.platform.opener) return fail("Could not open file: no program to open files is available");
    auto opened = app.platform.opener->open(path);
    if (!opened.ok()) return fail("Could not open file: " + opened.error().message);
    std::string shown = path.has_filename() ? path_to_text(path.filename()) : a.text("path");
    return Json("Opened " + shown + ".");
  });

  d.bind("reveal_scanned_file", [](App& app, const Args& a) -> Result<Json> {
    fs::path path = a.text("path");
    // Only existence is asked, so a folder can be shown too, unlike in open_scanned_file.
    if (!stat_path(path, Links::Follow).ok()) return fail("That file no longer exists.");
    if (!app.platform.revealer) return fail("No file manager is available to show the file.");
    auto shown = app.platform.revealer->show_item(path);
    if (!shown.ok()) return fail(shown.error().message);
    const bool linux_desktop = app.platform.revealer->form() == PlatformForm::Linux;
    return Json(linux_desktop ? "Shown in the file manager." : "Shown in File Explorer.");
  });
}

}  // namespace tovali
