#pragma once
#include <filesystem>
#include <string>

#include "util/result.h"

namespace tovali {

// Opens a file with the program the system associates with it, or a web
// address in the default browser. Waits for the desktop to start that
// program or refuse (seconds at most), never for the program itself; any
// thread that may block.
class Opener {
 public:
  virtual ~Opener() = default;
  // The error is the system's text for why nothing could be started, with
  // the code kOpenerRefused when the desktop's opener said it.
  [[nodiscard]] virtual Result<void> open(const std::filesystem::path& path) = 0;
  // `url` is an absolute http:// or https:// address.
  [[nodiscard]] virtual Result<void> open_url(const std::string& url) = 0;
};

// The desktop's opener ran and refused, or could not be started.
inline constexpr const char* kOpenerRefused = "opener-refused";

}  // namespace tovali
