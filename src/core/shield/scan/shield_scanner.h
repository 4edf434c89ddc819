#pragma once
// The file risk scanner as the rest of File Shield calls it: the vault
// hashes with it, the watcher and the commands scan with it. The built-in
// one is made above the rooms (core/shield/scan_options.h); tests hand in
// their own.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/records/shield_records.h"
#include "util/result.h"

namespace tovali {

class App;

// What a command that needs the scanner says when none is bound.
inline constexpr std::string_view kNoScannerText = "The file scanner is not part of this build.";

// Hashes a file for the vault: the id, and the check before a restore.
class FileHasher {
 public:
  virtual ~FileHasher() = default;
  // SHA-256 of a file as lower-case hex, or the reason it could not be read.
  [[nodiscard]] virtual Result<std::string> sha256(const std::filesystem::path& path) const = 0;
};

// SHA-256 of the file's bytes, with nothing else (scanner.cpp).
const FileHasher& file_sha256();

// The file risk scanner as File Shield's commands and the watcher use it.
class ShieldScanner : public FileHasher {
 public:
  [[nodiscard]] virtual ScanRecord scan(App& app, const std::filesystem::path& path) const = 0;
};

}  // namespace tovali
