#include "host/gtk/gtk_app.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "host/bridge/event_hub.h"
#include "platform/linux/xdg_autostart.h"

namespace tovali::gtkhost {

namespace {

// The context is built once, on a thread with a big stack of its own.
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct ContextJob {
  Config config;
  std::optional<bridge::Context> result;
  bool failed = false;
};

void* build_context_thread(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  try {
    job->result = bridge::build_app_context(job->config);
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

bridge::Context build_context_on_big_stack(Config config) {
  ContextJob job{std::move(config)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
    std::exit(101);
  }
  pthread_setname_np(thread, "tovali-context");
  pthread_join(thread, nullptr);
  if (job.failed || !job.result) {
    std::fprintf(stderr, "the generated application context failed during creation\n");
    std::exit(101);
  }
  return std::move(*job.result);
}

std::filesystem::path own_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("tovali") : p;
}

}  // namespace

int run_gtk_app(const std::vector<std::string>& args, GtkAppOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while running Tovali: no display\n");
    return 101;
  }
  Config config;
  bridge::Context ctx = build_context_on_big_stack(config);

  bridge::EventHub events;
  XdgAutostart autostart(XdgAutostart::default_entry_path(kAppIdentifier), own_executable());
  Platform platform;
  platform.autostart = &autostart;
  platform.events = &events;
  App app(ctx.config, platform);

  GtkDialogs dialogs;
  GtkWindowHost window(ctx, app.dispatcher(), events, &dialogs, options.window);
  dialogs.set_parent(window.gtk_window());
  GdkPixbuf* icon = default_icon(256);
  if (icon) {
    gtk_window_set_icon(window.gtk_window(), icon);
    g_object_unref(icon);
  }
  GtkTray tray(default_runtime_icon_dir());
  GtkNotifier notifier;
  GtkServices services{window, tray, notifier, dialogs};

  start_up(app, services, args);
  if (options.after_start) options.after_start(app, services);
  gtk_main();
  return window.exit_code();
}

}  // namespace tovali::gtkhost
