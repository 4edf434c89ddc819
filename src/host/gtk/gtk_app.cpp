#include "host/gtk/gtk_app.h"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "core/account/account.h"
#include "core/shield/watcher_setup.h"
#include "core/wiring/make_app.h"
#include "core/wiring/run.h"
#include "core/wiring/setup.h"
#include "core/wiring/window.h"
#include "host/bridge/context.h"
#include "host/bridge/event_hub.h"
#include "host/linux_services.h"
#include "platform/linux/unix_single_instance.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/linux/xdg_data_dir.h"
#include "util/text.h"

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

// Quit may find a scan, a vault move or a sign-in still running. They are
// asked to stop, new commands are refused, and the event loop keeps
// delivering replies while they finish, for at most this long. What still
// runs after that would be torn down under its feet by the process's own
// exit, so the process then ends without running exit-time destructors.
constexpr auto kQuitWait = std::chrono::milliseconds(1500);
constexpr guint kQuitPollMs = 20;

class GtkRunHost;

// A start that cannot go on, said in a dialog of its own (the window is
// not shown yet); returns once the user closed it.
void show_start_failure(const std::string& message) {
  GtkWidget* box =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "Tovali could not start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), kProductName);
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

// The window as the tray and the setup hook see it: every request goes to
// the real window, except the exit request, which quits in order.
class QuittingWindow final : public WindowHost {
 public:
  QuittingWindow(GtkRunHost& host, GtkWindowHost& window) : host_(host), window_(window) {}
  bool exists() override { return window_.exists(); }
  Result<void> show() override { return window_.show(); }
  Result<void> unminimize() override { return window_.unminimize(); }
  Result<void> focus() override { return window_.focus(); }
  Result<void> hide() override { return window_.hide(); }
  void exit(int code) override;

 private:
  GtkRunHost& host_;
  GtkWindowHost& window_;
};

class GtkRunHost final : public RunHost {
 public:
  GtkRunHost(std::vector<std::string> args, GtkAppOptions options)
      : args_(std::move(args)), options_(std::move(options)), data_dir_(kAppIdentifier) {}

  Result<bool> register_single_instance(OnSecond on_second) override {
    single_ = std::make_unique<UnixSingleInstance>(UnixSingleInstance::default_runtime_dir(kAppIdentifier));
    TOVALI_TRY_ASSIGN(const auto role, single_->acquire(args_, current_dir(), std::move(on_second)));
    return role == SingleInstance::Role::Primary;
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

  // The compiled values with the user's file over them; a file that is left
  // out says why, once, in the log.
  void build_context() override {
    LoadedConfig loaded = load_user_config(process_env());
    if (loaded.ignored) std::fprintf(stderr, "%s\n", loaded.ignored->c_str());
    ignored_config_ = std::move(loaded.ignored_file);
    context_ = bridge::build_app_context(std::move(loaded.config));
  }

  Result<void> build_application() override {
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    Platform platform;
    platform.autostart = autostart_.get();
    platform.events = &events_;
    platform.notifier = notifier_.get();
    linux_.install(platform);
    app_ = make_app(context_->config, platform);

    WindowOptions wo = options_.window;
    if (!wo.theme_preference)
      wo.theme_preference = [app = app_.get()] { return app->state.settings.copy().theme_preference; };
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
    quit_window_ = std::make_unique<QuittingWindow>(*this, *window_);
    return ok();
  }

  int run_event_loop(std::function<Result<void>()> setup) override {
    setup_ = std::move(setup);
    g_idle_add(
        [](gpointer self) -> gboolean {
          auto* host = static_cast<GtkRunHost*>(self);
          if (auto r = host->setup_(); !r.ok()) {
            // Started from the menu or at sign-in, the log is never seen.
            if (r.error().code == kDataDirLockedCode) show_start_failure(r.error().message);
            host->window_->exit(kFatalExitCode);
            return G_SOURCE_REMOVE;
          }
          host->set_up_ = true;
          // Reading a long saved list allocates and frees many times its
          // size; hand those pages back once it is read instead of keeping
          // them for the life of the process.
          host->app_->state.quarantine_loaded.when_open([] { malloc_trim(0); });
          // A launch handed over while we were starting up.
          if (host->show_when_set_up_ && !host->quitting_) tovali::show_main_window(*host->window_);
          if (host->options_.after_setup) host->options_.after_setup(*host->services_);
          return G_SOURCE_REMOVE;
        },
        this);
    gtk_main();
    if (quitting_) finish_quit();
    // Ended without the tray's quit (a failed set-up, a driver): let running
    // jobs finish and stop the watcher before exit-time destructors free the
    // process-wide objects they read.
    app_->begin_shutdown();
    (void)app_->runtime().wait_idle(kQuitWait);
    watcher_.reset();
    return window_->exit_code();
  }

  void on_second_instance(const std::vector<std::string>& args, const std::string& cwd) override {
    // Called on the single-instance listener thread, possibly before the
    // event loop runs or the window exists. Always queued: g_idle_add never
    // runs the callback on the calling thread, and the main loop runs it
    // once it is up.
    struct Launch {
      GtkRunHost* host;
      std::vector<std::string> args;
      std::string cwd;
    };
    g_idle_add(
        [](gpointer p) -> gboolean {
          std::unique_ptr<Launch> l(static_cast<Launch*>(p));
          GtkRunHost& host = *l->host;
          if (host.quitting_) return G_SOURCE_REMOVE;
          if (!host.set_up_) host.show_when_set_up_ = true;
          else tovali::on_second_instance(*host.window_, l->args, l->cwd);
          return G_SOURCE_REMOVE;
        },
        new Launch{this, args, cwd});
  }

  // The tray's "quit": main thread.
  void quit(int code) {
    if (quitting_) return;
    quitting_ = true;
    quit_code_ = code;
    (void)window_->hide();
    app_->begin_shutdown();
    quit_deadline_ = std::chrono::steady_clock::now() + kQuitWait;
    g_timeout_add(
        kQuitPollMs,
        [](gpointer self) -> gboolean {
          auto* host = static_cast<GtkRunHost*>(self);
          bool idle = host->app_->runtime().wait_idle(std::chrono::milliseconds(0));
          if (!idle && std::chrono::steady_clock::now() < host->quit_deadline_) return G_SOURCE_CONTINUE;
          host->window_->exit(host->quit_code_);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  Result<void> setup() override {
    SetupPlatform sp;
    sp.data_dir = &data_dir_;
    sp.window = quit_window_.get();
    sp.tray = tray_.get();
    // Kept for the life of the process: the host is never destroyed.
    sp.start_watcher = watcher_start_hook(watcher_);
    sp.start_sync = start_first_account_sync;
    sp.ignored_config = ignored_config_;
    return setup_app(*app_, sp, args_);
  }

 private:
  // After the loop has ended on quit: deliver the replies it still holds,
  // then end the process. The watcher and any job past the wait may still
  // run, so exit-time destructors (static tables they use) must not.
  [[noreturn]] void finish_quit() {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(window_->exit_code());
  }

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
  std::optional<IgnoredConfig> ignored_config_;  // the user's file, left out
  std::unique_ptr<App> app_;
  std::unique_ptr<GtkWindowHost> window_;
  std::unique_ptr<GtkTray> tray_;
  std::unique_ptr<GtkServices> services_;
  std::unique_ptr<WatcherThread> watcher_;
  std::unique_ptr<QuittingWindow> quit_window_;
  std::function<Result<void>()> setup_;
  // Main thread only.
  bool set_up_ = false, show_when_set_up_ = false, quitting_ = false;
  int quit_code_ = 0;
  std::chrono::steady_clock::time_point quit_deadline_;
};

void QuittingWindow::exit(int code) { host_.quit(code); }

// The host lives for the rest of the process: the single-instance
// listener thread and late replies may reach it until the process ends.
GtkRunHost* g_host = nullptr;

}  // namespace

int run_gtk_app(const std::vector<std::string>& args, GtkAppOptions options) {
  g_host = new GtkRunHost(args, std::move(options));
  return run(*g_host);
}

}  // namespace tovali::gtkhost
