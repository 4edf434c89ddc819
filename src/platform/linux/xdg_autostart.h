#pragma once
#include <filesystem>
#include <string>

#include "platform/autostart.h"

namespace tovali {

// XDG autostart entry: $XDG_CONFIG_HOME/autostart/<app id>.desktop, whose
// Exec line runs the executable with "--minimized".
class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(std::filesystem::path entry_path, std::filesystem::path executable);
  // Entry path from $XDG_CONFIG_HOME or ~/.config; empty when neither is set.
  static std::filesystem::path default_entry_path(const std::string& app_id);

  Result<void> enable() override;
  Result<void> disable() override;
  Result<bool> is_enabled() override;

  // The entry's text; exposed for tests.
  std::string entry_text() const;

 private:
  std::filesystem::path entry_path_;
  std::filesystem::path executable_;
};

// Quotes an argument for a desktop-entry Exec key.
std::string desktop_exec_quote(const std::string& arg);

}  // namespace tovali
