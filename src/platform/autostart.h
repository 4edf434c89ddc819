#pragma once
#include "util/result.h"

namespace tovali {

// The entry that starts the program hidden ("--minimized") at sign-in.
// Calls block briefly on file I/O; any thread.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

}  // namespace tovali
