#pragma once
#include <optional>
#include <string>

#include "platform/data_dir.h"

namespace tovali {

// $XDG_DATA_HOME/<id>, or ~/.local/share/<id>; unknown when neither
// XDG_DATA_HOME (absolute) nor HOME is set.
Result<std::filesystem::path> xdg_app_data_dir(const std::optional<std::string>& xdg_data_home,
                                               const std::optional<std::string>& home, const std::string& app_id);

class XdgDataDir final : public DataDir {
 public:
  explicit XdgDataDir(std::string app_id) : app_id_(std::move(app_id)) {}
  Result<std::filesystem::path> app_data_dir() override;

 private:
  std::string app_id_;
};

}  // namespace tovali
