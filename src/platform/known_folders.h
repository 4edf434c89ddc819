#pragma once
#include <filesystem>
#include <optional>

namespace tovali {

// The user's well-known folders. Each lookup reads the environment and the
// user's folder configuration afresh; blocking only on that small read.
// None means the folder is not configured.
class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  virtual std::optional<std::filesystem::path> home() = 0;
  virtual std::optional<std::filesystem::path> downloads() = 0;
  virtual std::optional<std::filesystem::path> desktop() = 0;
  virtual std::optional<std::filesystem::path> documents() = 0;
};

}  // namespace tovali
