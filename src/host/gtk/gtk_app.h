#pragma once
// The GTK host's process: builds the context, the application and the
// window, runs the start-up and then the GTK main loop.

#include <functional>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "host/gtk/gtk_services.h"
#include "host/gtk/gtk_window_host.h"

namespace tovali::gtkhost {

// The platform services the start-up receives on this host.
struct GtkServices {
  GtkWindowHost& window;
  GtkTray& tray;
  GtkNotifier& notifier;
  GtkDialogs& dialogs;
};

// The application's start-up on this host: everything between creating
// the hidden window and entering the main loop. Main thread.
void start_up(App& app, GtkServices& services, const std::vector<std::string>& args);

// True when an argument is exactly "--minimized".
bool has_minimized_flag(const std::vector<std::string>& args);

struct GtkAppOptions {
  WindowOptions window;
  // Called on the main thread after the start-up, before the main loop
  // (the window smoke test drives the page from here).
  std::function<void(App&, GtkServices&)> after_start;
};

// Runs the whole process; returns its exit code.
int run_gtk_app(const std::vector<std::string>& args, GtkAppOptions options = {});

}  // namespace tovali::gtkhost
