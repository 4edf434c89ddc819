/*
 * Turns tray, close and second-launch events into requests on one `WindowHost`; the ways to bring
 * the window back all go through `show_main_window`.
 */
#include "core/wiring/window.h"

namespace tovali {

void show_main_window(WindowHost& window) {
  if (!window.exists()) return;
  // Each request is made even if the one before failed.
  (void)window.show();
  (void)window.unminimize();
  (void)window.focus();
}

bool hide_on_close(WindowHost& window) {
  (void)window.hide();
  return true;
}

void on_tray_menu_event(WindowHost& window, const std::string& item_id) {
  if (item_id == "show") show_main_window(window);
  else if (item_id == "quit") window.exit(0);
}

void on_tray_icon_event(WindowHost& window, const TrayIconEvent& event) {
  // Press and release carry different states, so acting on the left button's release alone shows
  // the window once per click.
  if (event.kind == TrayIconEvent::Kind::Click && event.button == MouseButton::Left && event.state == ButtonState::Up)
    show_main_window(window);
}

void on_second_instance(WindowHost& window, const std::vector<std::string>&, const std::string&) {
  show_main_window(window);
}

bool has_minimized_flag(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--minimized") return true;
  return false;
}

TraySpec main_tray_spec(WindowHost& window) {
  TraySpec spec;
  spec.id = kTrayId;
  spec.tooltip = kTrayTooltip;
  // These ids must match the strings compared in `on_tray_menu_event`, which ignores an id it
  // doesn't know.
  spec.menu = {{"show", "Show Tovali", true}, {"quit", "Quit Tovali", true}};
  spec.menu_on_left_click = false;
  spec.use_default_icon = true;
  // Both handlers hold a reference to `window`, so it must outlive the returned spec and its
  // copies.
  spec.on_menu = [&window](const std::string& id) { on_tray_menu_event(window, id); };
  spec.on_icon = [&window](const TrayIconEvent& e) { on_tray_icon_event(window, e); };
  return spec;
}

}  // namespace tovali
