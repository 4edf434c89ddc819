#pragma once
// The GTK host's process: the start-up sequence of `run` on GTK, WebKitGTK,
// libayatana-appindicator3 and libnotify.

#include <functional>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "host/gtk/gtk_services.h"
#include "host/gtk/gtk_window_host.h"

namespace tovali::gtkhost {

// The host's services once the application is built.
struct GtkServices {
  App& app;
  GtkWindowHost& window;
  GtkTray& tray;
  GtkNotifier& notifier;
  GtkDialogs& dialogs;
};

struct GtkAppOptions {
  WindowOptions window;
  // Called on the main thread right after the setup hook (the window smoke
  // test drives the page from here).
  std::function<void(GtkServices&)> after_setup;
};

// Runs the whole process through `run`; returns its exit code.
int run_gtk_app(const std::vector<std::string>& args, GtkAppOptions options = {});

}  // namespace tovali::gtkhost
