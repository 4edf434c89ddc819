#pragma once
#include "util/result.h"

namespace tovali {

// The one window "main". Main thread only. Each request may fail; callers
// ignore the errors.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual bool exists() = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> focus() = 0;
  virtual Result<void> hide() = 0;
  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace tovali
