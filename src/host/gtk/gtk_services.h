#pragma once
// The GTK implementations of the tray, notification and file-dialog seams.

#include <gtk/gtk.h>

#include <filesystem>
#include <string>

#include "platform/dialog_provider.h"
#include "platform/notifier.h"
#include "platform/tray.h"

typedef struct _AppIndicator AppIndicator;

namespace tovali::gtkhost {

// The application's own icon, drawn at `size` pixels.
GdkPixbuf* default_icon(int size);

// Notification-area icon through libayatana-appindicator3. Panels that
// speak the StatusNotifier protocol open the menu on any click, so clicks
// on the icon itself never reach on_icon; the menu's first item shows the
// window, and a middle click activates that first item. Main thread only.
class GtkTray final : public Tray {
 public:
  // `icon_dir` receives the icon file the indicator loads (it takes file
  // names only); usually a private folder under $XDG_RUNTIME_DIR.
  explicit GtkTray(std::filesystem::path icon_dir);
  ~GtkTray() override;
  Result<void> create(const TraySpec& spec) override;
  // Activates the menu item `id` as a click on it would (the window smoke
  // test's way into the menu). False when there is no such item.
  bool activate(const std::string& id);

 private:
  std::filesystem::path icon_dir_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  TraySpec spec_;
};

// Desktop notifications through libnotify. Any thread.
class GtkNotifier final : public Notifier {
 public:
  GtkNotifier();
  Result<void> notify(const std::string& title, const std::string& body) override;
};

// The open dialog through GtkFileChooserNative (the desktop portal's own
// dialog where there is one). open() from any thread; the dialog runs on
// the main loop, modal to the main window.
class GtkDialogs final : public DialogProvider {
 public:
  void set_parent(GtkWindow* parent) { parent_ = parent; }
  void open(const OpenDialogOptions& options, std::function<void(DialogChoice)> done) override;

 private:
  GtkWindow* parent_ = nullptr;
};

// Folder for the tray icon file: $XDG_RUNTIME_DIR/com.tovaliapp.tovali.
std::filesystem::path default_runtime_icon_dir();

}  // namespace tovali::gtkhost
