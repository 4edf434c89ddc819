#pragma once
#include <filesystem>

#include "platform/platform_form.h"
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
  // Whose file manager the item is shown in.
  virtual PlatformForm form() const { return PlatformForm::Windows; }
};

}  // namespace tovali
