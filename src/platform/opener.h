#pragma once
#include <filesystem>

#include "util/result.h"

namespace tovali {

// Opens a file with the program the system associates with it. Waits for
// the desktop to start that program or refuse (seconds at most), never for
// the program itself; any thread that may block.
class Opener {
 public:
  virtual ~Opener() = default;
  // The error is the system's text for why nothing could be started.
  [[nodiscard]] virtual Result<void> open(const std::filesystem::path& path) = 0;
};

}  // namespace tovali
