/*
 * Gives the scanner, vault and stopwatch fakes their behaviour. The vault notes each request under
 * its mutex, then takes its reply from the test's answer, a wrapped vault or a made-up item, in
 * that order. The stopwatch keeps time as a millisecond count that a wait can push forward without
 * sleeping.
 */
#include "support/shield_fakes.h"

#include "util/text.h"

namespace tovali::test {

Result<std::string> StandInScanner::sha256(const std::filesystem::path& path) const {
  return sha256_with ? sha256_with(path) : file_sha256().sha256(path);
}

Result<QuarantineItem> FakeWatcherVault::quarantine(App& app, const FileHasher& hasher, FileSpot& spot,
                                                    const std::filesystem::path& path, const ScanRecord& record) const {
  {
    std::lock_guard lock(mu_);
    asked_.push_back({path.string(), spot.file.seen().size});
  }
  // The lock is already released here, so an answer may call asked() or block without holding up
  // other threads.
  if (answer) return answer(spot, path);
  if (inner) return inner->quarantine(app, hasher, spot, path, record);
  QuarantineItem item;
  item.id = "fake-" + path.filename().string();
  item.original_path = path_to_text(path);
  item.file_name = path_to_text(path.filename());
  return item;
}

Result<void> FakeWatcherVault::finish_batch(App& app, const std::vector<QuarantineItem>& items) const {
  {
    std::lock_guard lock(mu_);
    batches_.push_back(items.size());
  }
  if (inner) return inner->finish_batch(app, items);
  return ok();
}

std::vector<FakeWatcherVault::Asked> FakeWatcherVault::asked() const {
  std::lock_guard lock(mu_);
  return asked_;
}

std::vector<std::size_t> FakeWatcherVault::batches() const {
  std::lock_guard lock(mu_);
  return batches_;
}

std::chrono::steady_clock::time_point FakeStopwatch::now() const {
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms_.load()));
}

bool FakeStopwatch::wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             std::chrono::milliseconds limit, const std::function<bool()>& done) const {
  {
    std::lock_guard kept(mu_);
    limits_.push_back(limit);
  }
  // UntilDone ignores the limit and leaves the clock alone: the wait ends only once done() is
  // true.
  if (waits.load() == Waits::UntilDone) {
    cv.wait(lock, done);
    return true;
  }
  if (done()) return true;
  // With the clock at 100 ms and a limit of 50 ms, now() reads 150 ms at once; done() is then
  // asked again, in case it depends on that clock.
  ms_ += limit.count();
  return done();
}

std::vector<std::chrono::milliseconds> FakeStopwatch::limits() const {
  std::lock_guard lock(mu_);
  return limits_;
}

}  // namespace tovali::test
