#include "core/app/dispatcher.h"
#include "core/app/settings.h"

namespace tovali {

// Each subsystem binds its own commands; a command whose subsystem is not
// built stays unbound and answers as unknown.
void bind_all_commands(Dispatcher& d) {
  bind_settings_commands(d);
}

}  // namespace tovali
