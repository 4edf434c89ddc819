#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/known_folders.h"

namespace tovali {

// Reads one XDG_<NAME>_DIR entry from the text of "user-dirs.dirs": the
// value is "$HOME/..." or an absolute path in double quotes. An entry that
// names the home folder itself means the folder is switched off.
std::optional<std::filesystem::path> parse_user_dir(std::string_view user_dirs_text, std::string_view key,
                                                    const std::filesystem::path& home);

// Known folders from XDG_DOWNLOAD_DIR, XDG_DESKTOP_DIR and XDG_DOCUMENTS_DIR
// in the environment, else from $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config/user-dirs.dirs); home is $HOME or the password database's entry.
class XdgKnownFolders final : public KnownFolders {
 public:
  explicit XdgKnownFolders(const Env& env = process_env()) : env_(env) {}

  std::optional<std::filesystem::path> home() override;
  std::optional<std::filesystem::path> downloads() override;
  std::optional<std::filesystem::path> desktop() override;
  std::optional<std::filesystem::path> documents() override;

 private:
  std::optional<std::filesystem::path> user_dir(const char* key);
  const Env& env_;
};

}  // namespace tovali
