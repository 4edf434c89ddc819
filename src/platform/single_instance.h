#pragma once
#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace tovali {

// One running copy per user. The first process becomes primary and hears
// of every later launch; a later process hands its arguments over instead.
class SingleInstance {
 public:
  enum class Role { Primary, Secondary };
  // Called on a background thread for each later launch, with its
  // arguments and working folder; the host moves it to the main thread.
  using OnSecond = std::function<void(std::vector<std::string> args, std::string cwd)>;

  virtual ~SingleInstance() = default;
  // Blocks briefly (at most a few seconds while a starting primary comes up).
  virtual Result<Role> acquire(const std::vector<std::string>& args, const std::string& cwd, OnSecond on_second) = 0;
};

}  // namespace tovali
