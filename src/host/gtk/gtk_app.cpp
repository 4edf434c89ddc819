#include "host/gtk/gtk_app.h"

#include <unistd.h>

#include <memory>
#include <optional>

#include "core/app/run.h"
#include "core/app/setup.h"
#include "core/app/window.h"
#include "core/shield/watcher.h"
#include "util/text.h"
#include "host/bridge/context.h"
#include "host/bridge/event_hub.h"
#include "host/linux_services.h"
#include "platform/linux/unix_single_instance.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/linux/xdg_data_dir.h"

namespace tovali::gtkhost {

namespace {

std::filesystem::path own_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("tovali") : p;
}

std::string current_dir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : path_to_text(p);
}

class GtkRunHost final : public RunHost {
 public:
  GtkRunHost(std::vector<std::string> args, GtkAppOptions options)
      : args_(std::move(args)), options_(std::move(options)), data_dir_(kAppIdentifier) {}

  Result<bool> register_single_instance(OnSecond on_second) override {
    single_ = std::make_unique<UnixSingleInstance>(UnixSingleInstance::default_runtime_dir(kAppIdentifier));
    auto role = single_->acquire(args_, current_dir(), std::move(on_second));
    if (!role.ok()) return std::move(role).error();
    return *role == SingleInstance::Role::Primary;
  }

  Result<void> register_autostart(const std::vector<std::string>&) override {
    // The entry's Exec line carries "--minimized" itself.
    autostart_ = std::make_unique<XdgAutostart>(XdgAutostart::default_entry_path(kAppIdentifier), own_executable());
    return ok();
  }

  Result<void> register_notifications() override {
    notifier_ = std::make_unique<GtkNotifier>();
    return ok();
  }

  // Outside addresses go to the system browser through GIO; nothing to set up.
  Result<void> register_opener() override { return ok(); }

  Result<void> register_dialogs() override {
    dialogs_ = std::make_unique<GtkDialogs>();
    return ok();
  }

  void build_context() override { context_ = bridge::build_app_context(Config{}); }

  Result<void> build_application() override {
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    Platform platform;
    platform.autostart = autostart_.get();
    platform.events = &events_;
    platform.notifier = notifier_.get();
    linux_.install(platform);
    app_ = std::make_unique<App>(context_->config, platform);

    WindowOptions wo = options_.window;
    if (wo.web_data_dir.empty()) {
      auto dir = data_dir_.app_data_dir();
      wo.web_data_dir = dir.ok() ? *dir / "webview" : default_web_data_dir();
    }
    window_ = std::make_unique<GtkWindowHost>(*context_, app_->dispatcher(), events_, dialogs_.get(), std::move(wo));
    dialogs_->set_parent(window_->gtk_window());
    if (GdkPixbuf* icon = default_icon(256)) {
      gtk_window_set_icon(window_->gtk_window(), icon);
      g_object_unref(icon);
    }
    tray_ = std::make_unique<GtkTray>(default_runtime_icon_dir());
    services_ = std::make_unique<GtkServices>(GtkServices{*app_, *window_, *tray_, *notifier_, *dialogs_});
    return ok();
  }

  int run_event_loop(std::function<Result<void>()> setup) override {
    setup_ = std::move(setup);
    g_idle_add(
        [](gpointer self) -> gboolean {
          auto* host = static_cast<GtkRunHost*>(self);
          if (!host->setup_().ok()) {
            host->window_->exit(kFatalExitCode);
            return G_SOURCE_REMOVE;
          }
          if (host->options_.after_setup) host->options_.after_setup(*host->services_);
          return G_SOURCE_REMOVE;
        },
        this);
    gtk_main();
    return window_->exit_code();
  }

  void on_second_instance(const std::vector<std::string>& args, const std::string& cwd) override {
    // Called on the single-instance listener thread; the window belongs to
    // the main loop.
    struct Launch {
      GtkRunHost* host;
      std::vector<std::string> args;
      std::string cwd;
    };
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
          std::unique_ptr<Launch> l(static_cast<Launch*>(p));
          if (l->host->window_) tovali::on_second_instance(*l->host->window_, l->args, l->cwd);
          return G_SOURCE_REMOVE;
        },
        new Launch{this, args, cwd});
  }

  Result<void> setup() override {
    SetupPlatform sp;
    sp.data_dir = &data_dir_;
    sp.window = window_.get();
    sp.tray = tray_.get();
    // Kept for the life of the process: the host is never destroyed.
    sp.start_watcher = watcher_start_hook(watcher_);
    return setup_app(*app_, sp, args_);
  }

 private:
  std::vector<std::string> args_;
  GtkAppOptions options_;
  XdgDataDir data_dir_;
  bridge::EventHub events_;
  LinuxServices linux_;
  std::unique_ptr<UnixSingleInstance> single_;
  std::unique_ptr<XdgAutostart> autostart_;
  std::unique_ptr<GtkNotifier> notifier_;
  std::unique_ptr<GtkDialogs> dialogs_;
  std::optional<bridge::Context> context_;
  std::unique_ptr<App> app_;
  std::unique_ptr<GtkWindowHost> window_;
  std::unique_ptr<GtkTray> tray_;
  std::unique_ptr<GtkServices> services_;
  std::unique_ptr<WatcherThread> watcher_;
  std::function<Result<void>()> setup_;
};

// The host lives for the rest of the process: the single-instance
// listener thread and late replies may reach it until the process ends.
GtkRunHost* g_host = nullptr;

}  // namespace

int run_gtk_app(const std::vector<std::string>& args, GtkAppOptions options) {
  g_host = new GtkRunHost(args, std::move(options));
  return run(*g_host);
}

}  // namespace tovali::gtkhost
