#pragma once
#include <filesystem>

#include "util/result.h"

namespace tovali {

// Where the per-user application data lives. Blocking only on env lookups.
class DataDir {
 public:
  virtual ~DataDir() = default;
  // The application-data folder (not created here), or why it is unknown.
  virtual Result<std::filesystem::path> app_data_dir() = 0;
};

}  // namespace tovali
