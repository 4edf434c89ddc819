#pragma once
#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace tovali {

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

// A click on the icon itself (menu choices come through on_menu).
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = true;
  bool use_default_icon = true;
  std::function<void(const std::string& item_id)> on_menu;  // main thread
  std::function<void(const TrayIconEvent&)> on_icon;        // main thread
};

// Notification-area icon. Main thread only.
class Tray {
 public:
  virtual ~Tray() = default;
  // Creates and registers the icon; the icon lives for the rest of the process.
  virtual Result<void> create(const TraySpec& spec) = 0;
};

}  // namespace tovali
