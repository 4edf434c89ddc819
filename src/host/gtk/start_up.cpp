#include "host/gtk/gtk_app.h"

namespace tovali::gtkhost {

bool has_minimized_flag(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--minimized") return true;
  return false;
}

void start_up(App& app, GtkServices& services, const std::vector<std::string>& args) {
  (void)app;
  // The tray's two items and the first showing of the window; the rest of
  // the start-up (data folder, saved state, background work) joins here.
  TraySpec tray;
  tray.id = "tovali-tray";
  tray.tooltip = "Tovali \u2014 watching for risky downloads";
  tray.menu = {{"show", "Show Tovali", true}, {"quit", "Quit Tovali", true}};
  tray.menu_on_left_click = false;
  GtkWindowHost& window = services.window;
  tray.on_menu = [&window](const std::string& id) {
    if (id == "show") window.show_main_window();
    else if (id == "quit") window.exit(0);
  };
  tray.on_icon = [&window](const TrayIconEvent& e) {
    if (e.kind == TrayIconEvent::Kind::Click && e.button == MouseButton::Left && e.state == ButtonState::Up)
      window.show_main_window();
  };
  (void)services.tray.create(tray);
  if (!has_minimized_flag(args)) window.show_main_window();
}

}  // namespace tovali::gtkhost
