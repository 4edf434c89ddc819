#pragma once
// Window and tray behaviour: the window is never destroyed; closing hides
// it, and the tray, a second launch or a normal start bring it back. Only
// the tray's "quit" ends the program. Main thread only.

#include <string>
#include <vector>

#include "platform/tray.h"
#include "platform/window_host.h"

namespace tovali {

void show_main_window(WindowHost& window);
// A close request: the window is hidden instead. Returns true (close refused).
bool hide_on_close(WindowHost& window);
void on_tray_menu_event(WindowHost& window, const std::string& item_id);
void on_tray_icon_event(WindowHost& window, const TrayIconEvent& event);
void on_second_instance(WindowHost& window, const std::vector<std::string>& args, const std::string& cwd);
// True when any argument is exactly "--minimized".
bool has_minimized_flag(const std::vector<std::string>& args);

inline constexpr const char* kTrayId = "tovali-tray";
inline constexpr const char* kTrayTooltip = "Tovali \xE2\x80\x94 watching for risky downloads";

// The tray as the setup hook builds it, with the handlers above installed.
TraySpec main_tray_spec(WindowHost& window);

}  // namespace tovali
