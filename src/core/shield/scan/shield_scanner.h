#pragma once
// The file risk scanner as the rest of File Shield calls it: the vault
// hashes with it, the watcher and the commands scan with it. The built-in
// one is made above the rooms (core/shield/scan_options.h); tests hand in
// their own.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/records/shield_records.h"
#include "util/result.h"

namespace tovali {

class App;

// SHA-256 of a file as lower-case hex, or the reason it could not be read.
using Sha256Fn = std::function<Result<std::string>(const std::filesystem::path&)>;

// The file risk scanner as File Shield's commands use it.
struct ShieldScanner {
  std::function<ScanRecord(App&, const std::filesystem::path&)> scan;
  Sha256Fn sha256;
  std::function<bool(std::string_view)> is_skipped_name;
};

}  // namespace tovali
