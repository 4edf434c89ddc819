#pragma once
#include <string>

#include "util/result.h"

namespace tovali {

// Desktop notifications. Any thread; does not wait for the user.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Result<void> notify(const std::string& title, const std::string& body) = 0;
};

}  // namespace tovali
