#pragma once
#include <functional>

#include "core/app/settings_record.h"
#include "util/result.h"

namespace tovali {

class App;
class Dispatcher;

// Writes the current settings to "settings.json" in the data folder and
// returns the write's error. Saves run one at a time and each writes a copy
// taken after the change it follows. Call with no state lock held.
[[nodiscard]] Result<void> save_settings(App& app);

// Applies `change` and saves as one step; when the file cannot be written
// the change is undone and the error returned. The way every writer of the
// settings (commands, first scan, technician) changes them.
[[nodiscard]] Result<void> change_and_save_settings(App& app, const std::function<void(Settings&)>& change);

// The fixed answer of "check_for_updates".
std::string update_check_text(const std::string& product_site_url);

void bind_settings_commands(Dispatcher& d);

}  // namespace tovali
