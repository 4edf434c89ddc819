#pragma once
#include <filesystem>

#include "util/result.h"

namespace tovali {

// Shows a file or folder selected in the desktop's file manager ("show in
// folder"). Waits for the desktop's answer (seconds at most), never for the
// file manager's window; any thread that may block.
class Revealer {
 public:
  virtual ~Revealer() = default;
  // The error is the system's text for why nothing could be started.
  [[nodiscard]] virtual Result<void> show_item(const std::filesystem::path& path) = 0;
};

}  // namespace tovali
