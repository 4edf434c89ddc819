// `tovali-dev invoke`: runs the whole start-up headless (fake window and
// tray, autostart entry inside the data folder) on a data folder, then one command, and prints
// its reply as JSON. Errors print as a JSON string with exit code 1.

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/app/dispatcher.h"
#include "host/dev/headless.h"
#include "host/dev/scripted_runner.h"
#include "util/json.h"

namespace tovali::dev {

// Exit codes tell the stages apart: 2 for bad usage, arguments that are not JSON or rules that do
// not load, 1 for a config fault or an error reply, 101 for a failed start-up.
int cmd_invoke(int argc, char** argv) {
  std::optional<std::string> data_dir, config_file, windows_form;
  bool background = false, unsealed = false, unknown_option = false;
  std::vector<std::string> positional;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    // An option that takes a value matches only when another argument follows. A trailing
    // "--config" therefore falls through to the "--" test and ends in the usage text.
    if (a == "--data-dir" && i + 1 < argc) data_dir = argv[++i];
    else if (a == "--config" && i + 1 < argc) config_file = argv[++i];
    else if (a == "--windows-form" && i + 1 < argc) windows_form = argv[++i];
    else if (a == "--background") background = true;
    else if (a == "--unsealed-session") unsealed = true;
    else if (a.starts_with("--")) unknown_option = true;
    else positional.push_back(a);
  }
  if (unknown_option || positional.empty() || positional.size() > 2) {
    std::fprintf(stderr,
                 "usage: tovali-dev invoke [--data-dir DIR] [--config FILE] [--windows-form RULES] [--background] "
                 "[--unsealed-session] NAME ['JSON']\n");
    return 2;
  }
  const std::string& name = positional[0];
  // Parsed before anything is started, so a typing error in the JSON never touches the data
  // folder.
  auto args = parse_json(positional.size() > 1 ? positional[1] : "{}");
  if (!args.ok()) {
    std::fprintf(stderr, "arguments are not valid JSON: %s\n", args.error().message.c_str());
    return 2;
  }
  auto config = load_dev_config(config_file);
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().message.c_str());
    return 1;
  }

  // Declared ahead of `headless`, which gets a raw pointer to it; locals are destroyed in reverse
  // order, so the runner outlives the app. The same holds for the notifier.
  std::unique_ptr<ScriptedProcessRunner> scripted;
  if (windows_form) {
    auto rules = load_scripted_rules(*windows_form);
    if (!rules.ok()) {
      std::fprintf(stderr, "%s\n", rules.error().message.c_str());
      return 2;
    }
    scripted = std::make_unique<ScriptedProcessRunner>(std::move(rules).value());
  }

  // Notifications go to standard error, which keeps them out of the reply on standard output.
  LineNotifier notifier([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  HeadlessApp headless(std::move(config->config),
                       data_dir ? std::optional<std::filesystem::path>(*data_dir) : std::nullopt, nullptr, &notifier,
                       scripted.get(), unsealed);
  if (auto r = headless.start(background, config->ignored_file); !r.ok()) {
    std::fprintf(stderr, "start-up failed: %s\n", r.error().message.c_str());
    return 101;
  }
  App& app = headless.app();
  // The reply is that of the loaded state, as a later call in the program sees it.
  (void)app.state.quarantine_loaded.wait(kListLoadWait);

  std::mutex mu;
  std::condition_variable cv;
  bool done = false, ok = false;
  Json value;
  // The callback writes to this function's locals by reference, so the function must not return
  // before it has run. It notifies while holding `mu`: the waiter cannot wake, return and destroy
  // `cv` until notify_all is done.
  app.dispatcher().dispatch(name, *args, Reply([&](bool o, const Json& v) {
                              std::lock_guard lock(mu);
                              ok = o;
                              value = v;
                              done = true;
                              cv.notify_all();
                            }));
  // Locked only after dispatch returns. A reply given on this same thread locks `mu` itself and
  // would deadlock if it were already held.
  std::unique_lock lock(mu);
  // The predicate covers a reply that came before the wait began, as well as spurious wake-ups.
  cv.wait(lock, [&] { return done; });
  std::printf("%s\n", to_pretty_json(value).c_str());
  return ok ? 0 : 1;
}

}  // namespace tovali::dev
