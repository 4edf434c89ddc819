/*
 * BenchDir ties scratch files to a scope, round_trip turns a callback reply into a return value,
 * and sample_item builds list entries without touching the disk.
 */
#pragma once
// Pieces the state benchmarks share: a scratch folder, one command waited
// for through the dispatcher, and a quarantine record of typical size.

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/app/app.h"
#include "core/app/dispatcher.h"
#include "core/records/shield_records.h"

namespace tovali::bench {

// The process id keeps parallel runs apart, but two instances with one name in the same process
// share a folder, and the first destroyed empties it for both.
struct BenchDir {
  std::filesystem::path path;
  explicit BenchDir(const std::string& name)
      : path(std::filesystem::temp_directory_path() / ("tovali-bench-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Blocks until the reply comes, without a timeout. The success flag is dropped, so callers must
// judge failure from the value's shape.
inline Json round_trip(App& app, const std::string& name, const Json& args) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Json value;
  app.dispatcher().dispatch(name, args, Reply([&](bool, const Json& v) {
                              std::lock_guard lock(mu);
                              value = v;
                              done = true;
                              cv.notify_one();
                            }));
  // Locked only after dispatch, so an inline reply cannot deadlock; done is then already true and
  // the wait returns at once.
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
  return value;
}

// Only id, path and name vary with i; the hash is the same throughout.
inline QuarantineItem sample_item(int i) {
  QuarantineItem q;
  q.id = "1700000000-0123456789ab-" + std::to_string(i);
  q.original_path = "/home/user/Downloads/invoice-" + std::to_string(i) + ".pdf.exe";
  q.file_name = "invoice-" + std::to_string(i) + ".pdf.exe";
  q.sha256 = std::string(64, 'a');
  q.score = 90;
  q.flags = {"Double extension hides the real file type", "Risky file type"};
  q.size_bytes = 4096;
  q.quarantined_at_secs = 1700000000;
  return q;
}

}  // namespace tovali::bench
