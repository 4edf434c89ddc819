#include "core/shield/watch/watched_folders.h"

#include <optional>

#include "core/app/app.h"
#include "core/app/settings.h"

namespace tovali {
namespace fs = std::filesystem;

std::vector<fs::path> watched_folders(App& app) {
  Settings s = app.state.settings.copy();
  std::vector<fs::path> out;
  KnownFolders* known = app.platform.known_folders;
  if (!known) return out;
  // A folder the user's configuration does not name is the usual one below
  // home, created by the watcher like any other watched folder.
  auto add = [&](std::optional<fs::path> configured, const char* usual) {
    if (configured) out.push_back(*configured);
    else if (auto home = known->home()) out.push_back(*home / usual);
  };
  if (s.watch_downloads) add(known->downloads(), "Downloads");
  if (s.watch_desktop) add(known->desktop(), "Desktop");
  if (s.watch_documents) add(known->documents(), "Documents");
  return out;
}

}  // namespace tovali
