#pragma once
// Hand-written stand-ins for File Shield's seams: a scanner whose steps a
// test sets or wraps, and the vault as the watcher sees it, which records
// what it is asked and answers as the test says.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/shield/scan/shield_scanner.h"
#include "core/shield/watch/watcher_vault.h"
#include "platform/clock.h"

namespace tovali::test {

// A scanner made of two steps; copy one and wrap its `scan_with` to add a
// fault or a race around the scan.
class StandInScanner final : public ShieldScanner {
 public:
  std::function<ScanRecord(App&, const std::filesystem::path&)> scan_with;
  // Empty: the file's own SHA-256.
  std::function<Result<std::string>(const std::filesystem::path&)> sha256_with;

  ScanRecord scan(App& app, const std::filesystem::path& path) const override { return scan_with(app, path); }
  Result<std::string> sha256(const std::filesystem::path& path) const override;
};

// The vault behind the watcher. Without `answer` a quarantine succeeds with
// an item named after the file; `inner` (when set) is asked instead, so a
// test can watch the real vault.
class FakeWatcherVault final : public WatcherVault {
 public:
  struct Asked {
    std::string path;
    std::uint64_t size = 0;  // the held file's size
  };
  std::function<Result<QuarantineItem>(FileSpot& spot, const std::filesystem::path& path)> answer;
  const WatcherVault* inner = nullptr;

  Result<QuarantineItem> quarantine(App& app, const FileHasher& hasher, FileSpot& spot,
                                    const std::filesystem::path& path, const ScanRecord& record) const override;
  Result<void> finish_batch(App& app, const std::vector<QuarantineItem>& items) const override;

  std::vector<Asked> asked() const;
  // The sizes of the batches saved, in order.
  std::vector<std::size_t> batches() const;

 private:
  mutable std::mutex mu_;
  mutable std::vector<Asked> asked_;
  mutable std::vector<std::size_t> batches_;
};

// Time that moves only when a test (or a fake step) moves it. A wait
// either holds until its move is done, for real, or runs out at once with
// its whole limit passed; each limit asked for is kept.
class FakeStopwatch final : public Stopwatch {
 public:
  enum class Waits { UntilDone, RunOut };
  std::atomic<Waits> waits{Waits::UntilDone};

  void advance(std::chrono::milliseconds d) { ms_ += d.count(); }
  std::chrono::steady_clock::time_point now() const override;
  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::chrono::milliseconds limit,
                const std::function<bool()>& done) const override;
  std::vector<std::chrono::milliseconds> limits() const;

 private:
  mutable std::atomic<std::int64_t> ms_{0};  // a wait that runs out moves it too
  mutable std::mutex mu_;
  mutable std::vector<std::chrono::milliseconds> limits_;
};

}  // namespace tovali::test
