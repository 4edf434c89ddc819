#pragma once
// The walk of one watched folder, and the listing it gives: what the polls,
// the start and the first scan look at.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/walk.h"

namespace tovali {

// Folder names the walk never enters, compared after ASCII lower-casing.
inline constexpr std::array<std::string_view, 8> SKIPPED_DIR_NAMES{
    "$recycle.bin", "system volume information", "node_modules", ".git", "appdata", "library", ".trash", ".cache"};

// One walk records at most this many files, so a huge folder bounds the
// work of every poll.
inline constexpr std::size_t kSnapshotMaxFiles = 5'000;
// Folders at this depth or less are entered (the watched folder is depth 0):
// files down to four levels below it are seen.
inline constexpr int kSnapshotMaxEnterDepth = 3;

// One recorded file of a walk: its path (native bytes) and the size the
// listing gave.
struct SnapshotEntry {
  std::string path;
  std::uint64_t size = 0;
  bool operator==(const SnapshotEntry&) const = default;
};
// Entries in walk order; a path appears once.
using FolderSnapshot = std::vector<SnapshotEntry>;

// Depth-first walk of one folder: the folder's own files first, at most
// 5,000 files, links never followed, dot-folders and SKIPPED_DIR_NAMES left
// out. Only regular files are recorded: a FIFO or device is never opened.
// Reports no errors; what cannot be listed or read is skipped.
FolderSnapshot folder_snapshot(const std::filesystem::path& folder);
// The same walk; a file for which `size_needed` is false is recorded with
// size 0 and costs no stat (a poll needs sizes only of files it does not
// know yet, and the start and the first scan need none).
using SizeNeeded = std::function<bool(const std::string& path)>;
FolderSnapshot folder_snapshot(const std::filesystem::path& folder, const SizeNeeded& size_needed);

// The walk behind every snapshot: `visit` is called for each regular file in
// walk order and returns whether the file is recorded; only recorded files
// count toward the limit. `memo`: what the last poll's walk of this folder
// listed, so that folders that have not changed are not listed again.
void walk_folder(const std::filesystem::path& folder, const std::function<bool(WalkedFile&)>& visit,
                 FolderMemo* memo = nullptr);

// Lower-cases A-Z only and compares with SKIPPED_DIR_NAMES.
bool is_skipped_dir_name(std::string_view name);

}  // namespace tovali
