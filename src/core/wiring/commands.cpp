#include "core/shield/commands.h"
#include "core/account/account_commands.h"
#include "core/app/dispatcher.h"
#include "core/app/settings.h"
#include "core/technician/device_profile_builder.h"
#include "core/technician/runner.h"
#include "core/wiring/make_app.h"

namespace tovali {

// Every command of the table: the settings of the floor, then each
// subsystem's own binder (File Shield binds all of its commands through
// bind_shield_commands). A name nothing binds answers "not found", as one
// outside the table does.
void bind_all_commands(Dispatcher& d) {
  bind_settings_commands(d);
  bind_account_commands(d);
  bind_shield_commands(d);
  bind_technician_commands(d);
  bind_device_commands(d);
}

}  // namespace tovali
