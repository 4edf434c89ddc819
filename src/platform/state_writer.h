#pragma once
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace tovali {

// Writes a whole state file. The real form is `write_text_file` (temporary
// file, fsync, rename); a test puts a fault in its place to play a full
// disk or a read-only folder. Blocking (disk I/O); any thread.
class StateWriter {
 public:
  virtual ~StateWriter() = default;
  // Replaces `path` with `bytes`; on failure the old contents stay whole.
  [[nodiscard]] virtual Result<void> replace(const std::filesystem::path& path, std::string_view bytes,
                                             unsigned mode) = 0;
};

}  // namespace tovali
