#pragma once
// The main window: a GTK3 window around a WebKitGTK web view that shows the
// embedded page from tovali://app/. The page reaches the native side only
// through the "tovali" script-message handler (with reply); navigation
// never leaves the app origin, the web view keeps its storage in a folder
// of its own, and developer extras are off. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/app/dispatcher.h"
#include "host/bridge/assets.h"
#include "host/bridge/context.h"
#include "host/bridge/event_hub.h"
#include "host/bridge/router.h"
#include "host/gtk/font_presence.h"
#include "platform/dialog_provider.h"
#include "platform/window_host.h"

namespace tovali::gtkhost {

struct WindowOptions {
  // Where the web view keeps local storage, cookies and its cache; the
  // same folder every run, so the page's local storage survives restarts.
  std::filesystem::path web_data_dir;
  // A navigation away from the app origin, refused. The default opens
  // http(s) and mailto addresses the user clicked in the system browser.
  std::function<void(const std::string& uri, bool user_gesture)> on_outside_navigation;
  // The saved theme choice ("light", "dark" or "system"), read when the
  // window is shown, so the frames before the page paints already have the
  // page's background. None: "system".
  std::function<std::string()> theme_preference;
};

// The web view's data folder: the application-data folder's "webview".
std::filesystem::path default_web_data_dir();

class GtkWindowHost final : public WindowHost {
 public:
  GtkWindowHost(const bridge::Context& context, Dispatcher& dispatcher, bridge::EventHub& events,
                DialogProvider* dialogs, WindowOptions options);
  ~GtkWindowHost() override;

  bool exists() override { return window_ != nullptr; }
  Result<void> show() override;
  Result<void> unminimize() override;
  Result<void> focus() override;
  Result<void> hide() override;
  void exit(int code) override;

  // Show, restore, focus; each is tried whatever the one before did. Used
  // by the tray, the start-up and a second launch.
  void show_main_window();

  int exit_code() const { return exit_code_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* web_view() const { return view_; }
  // True once the page's first load has finished.
  bool page_loaded() const { return loaded_; }

 private:
  // The web view's and the window's background: the page's for the theme
  // the page is about to show.
  void paint_page_background();
  // The theme the page is about to show is the dark one.
  bool page_is_dark() const;
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);

  void serve(WebKitURISchemeRequest* request);
  std::string page_origin() const;

  const bridge::Context& ctx_;
  bridge::EventHub& events_;
  bridge::AssetServer assets_;
  FontPresence fonts_;
  bridge::Router router_;
  WindowOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkCssProvider* background_css_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  int exit_code_ = 0;
  bool loaded_ = false;
};

}  // namespace tovali::gtkhost
