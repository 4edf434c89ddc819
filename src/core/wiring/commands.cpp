#include "core/account/account_commands.h"
#include "core/app/dispatcher.h"
#include "core/app/settings.h"
#include "core/shield/commands.h"
#include "core/technician/runner.h"
#include "core/technician/device_profile_builder.h"

namespace tovali {

// Each subsystem binds its own commands; a command whose subsystem is not
// built stays unbound and answers as unknown.
void bind_all_commands(Dispatcher& d) {
  bind_settings_commands(d);
  bind_account_commands(d);
  bind_shield_commands(d);
  bind_technician_commands(d);
  bind_device_commands(d);
}

}  // namespace tovali
