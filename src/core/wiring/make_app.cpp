/*
 * Builds the App first because the account runtime takes a reference to it, then binds the
 * commands before the caller gets the App.
 */
#include "core/wiring/make_app.h"

#include "core/account/account.h"

namespace tovali {

std::unique_ptr<App> make_app(Config config, Platform platform, Runtime::Options runtime_options) {
  auto app = std::make_unique<App>(std::move(config), platform, runtime_options);
  app->set_account(
      new AccountRuntime(*app), [](AccountRuntime* account) { delete account; },
      [](AccountRuntime& account) { account.worker.stop(); });
  bind_all_commands(app->dispatcher());
  return app;
}

}  // namespace tovali
