#pragma once
// The folders the watcher guards for the current settings.

#include <filesystem>
#include <vector>

namespace tovali {

class App;

// Downloads (falling back to home/Downloads), Desktop, Documents, each when
// its setting is on and it resolves. Reads the settings once.
std::vector<std::filesystem::path> watched_folders(App& app);

}  // namespace tovali
