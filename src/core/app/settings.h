#pragma once
#include "core/app/settings_record.h"

namespace tovali {

class App;
class Dispatcher;

// Writes the current settings to "settings.json" in the data folder.
// Saves run one at a time and each writes a copy taken after the change it
// follows; errors are dropped. Call with no state lock held.
void save_settings(App& app);

// The fixed answer of "check_for_updates".
std::string update_check_text(const std::string& product_site_url);

void bind_settings_commands(Dispatcher& d);

}  // namespace tovali
