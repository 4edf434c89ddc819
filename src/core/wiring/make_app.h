#pragma once
// The composition root of the core: builds the App, gives it the services
// only a subsystem can make (the account's runtime) and binds every
// subsystem's commands. The App below knows none of them; the host chooses
// the platform services (the Linux desktop's, or the Windows forms) and
// passes them in.

#include <memory>

#include "core/app/app.h"

namespace tovali {

class Dispatcher;

[[nodiscard]] std::unique_ptr<App> make_app(Config config, Platform platform, Runtime::Options runtime_options = {});

// Binds every command whose subsystem is built.
void bind_all_commands(Dispatcher& d);

}  // namespace tovali
