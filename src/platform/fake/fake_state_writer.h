#pragma once
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/state_writer.h"
#include "util/files.h"

namespace tovali {

// Writes for real unless told to fail: every write (`fail_all`) or the
// writes of some file names, the way a full disk or a read-only folder
// answers. Counts the writes that reached the disk.
class FakeStateWriter final : public StateWriter {
 public:
  static Error disk_full() { return Error("No space left on device (os error 28)"); }

  Result<void> replace(const std::filesystem::path& path, std::string_view bytes, unsigned mode) override {
    {
      std::lock_guard lock(mu_);
      if (fail_all || failing_names.count(path.filename().string())) return error ? *error : disk_full();
      ++writes;
    }
    return write_text_file(path, bytes, mode);
  }
  void set_failing(bool all, std::set<std::string> names = {}) {
    std::lock_guard lock(mu_);
    fail_all = all;
    failing_names = std::move(names);
  }

  bool fail_all = false;
  std::set<std::string> failing_names;
  std::optional<Error> error;
  int writes = 0;

 private:
  std::mutex mu_;
};

}  // namespace tovali
