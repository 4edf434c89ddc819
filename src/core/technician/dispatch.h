#pragma once
// Runs a catalogue action by its id outside the action runner (the device
// profile's queries), and the cache clearing that one row performs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/technician/tools.h"

namespace tovali {

class App;

inline constexpr std::string_view kCacheFolderName = "cache";

// Runs `action_id` with the parameter as the page sent it, checked by the
// row's parser; `data_dir` is needed by clear_tovali_cache only. Every
// action that reaches the computer's tools; restart_watcher changes
// Tovali's own setting, which the action runner does itself. Blocks for as
// long as the tool's limits allow; call on a blocking-pool thread.
Outcome dispatch_action(App& app, std::string_view action_id, const std::optional<std::string>& param,
                        const std::optional<std::filesystem::path>& data_dir);

// Deletes the top-level regular files of `<data_dir>/cache` (links and
// folders stay) and says how many and how much.
Outcome clear_tovali_cache(const std::optional<std::filesystem::path>& data_dir);

}  // namespace tovali
