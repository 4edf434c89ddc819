/*
 * Shows the application's page in a WebKitGTK view inside one top-level window and connects it to
 * the rest of the program. The constructor registers the scheme, the message handler and the
 * signals before it starts the load, since the page may request assets and send messages as soon
 * as it runs. Asset requests go through serve(); page calls go through on_message() to the router
 * and come back as a reply envelope. Events travel the other way, as script evaluated in the view,
 * and both replies and events are moved to the main loop first.
 */
#include "host/gtk/gtk_window_host.h"

#include <libsoup/soup.h>

#include "core/app/config.h"
#include "core/wiring/window.h"
#include "host/bridge/bridge_script.h"
#include "host/bridge/first_reads.h"
#include "host/bridge/font_stacks.h"
#include "host/gtk/web_view_tuning.h"
#include "util/files.h"
#include "util/text.h"

namespace tovali::gtkhost {

namespace {

constexpr const char* kGtkClient = "gtk";

// The slash ends the host name. Without it, is_app_uri() would also accept a longer host that
// begins with the same text.
std::string app_page_prefix() { return std::string(bridge::kAppOrigin) + "/"; }

bool is_app_uri(const std::string& uri) { return uri.starts_with(app_page_prefix()); }

struct PendingEvent {
  WebKitWebView* view;
  std::string script;
};

// Takes ownership of the event and frees it once the script is handed over. The script's result is
// not asked for, so no callback is given.
gboolean deliver_event(gpointer data) {
  std::unique_ptr<PendingEvent> e(static_cast<PendingEvent*>(data));
  webkit_web_view_evaluate_javascript(e->view, e->script.c_str(), static_cast<gssize>(e->script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

// Used when the options name no handler for outside addresses. An address is opened only after a
// user gesture and only for the three schemes below; the comparison uses the lowercase copy, so
// "MAILTO:" passes while "file:" does not. A failed launch is dropped without a message.
void open_in_system_browser(const std::string& uri, bool user_gesture) {
  if (!user_gesture) return;
  std::string lower = ascii_lower(uri);
  if (!lower.starts_with("https://") && !lower.starts_with("http://") && !lower.starts_with("mailto:")) return;
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err) && err) g_error_free(err);
}

}  // namespace

std::filesystem::path default_web_data_dir() {
  return std::filesystem::path(g_get_user_data_dir()) / kAppIdentifier / "webview";
}

GtkWindowHost::GtkWindowHost(const bridge::Context& context, Dispatcher& dispatcher, bridge::EventHub& events,
                             DialogProvider* dialogs, WindowOptions options)
    : ctx_(context),
      events_(events),
      assets_(context),
      router_(dispatcher, events, dialogs, bridge::kAppOrigin),
      options_(std::move(options)) {
  // Filled in here so that on_decide_policy() can call it without checking for an empty function.
  if (!options_.on_outside_navigation) options_.on_outside_navigation = open_in_system_browser;
  if (options_.web_data_dir.empty()) options_.web_data_dir = default_web_data_dir();
  (void)create_dirs(options_.web_data_dir);

  std::string data = path_to_text(options_.web_data_dir / "data");
  std::string cache = path_to_text(options_.web_data_dir / "cache");
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  // The web context keeps its own reference to the manager.
  g_object_unref(manager);
  // One local page, never browsed away from: no back-forward or page cache.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_, bridge::kAppScheme, &GtkWindowHost::on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, bridge::kAppScheme);

  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, bridge::kMessageHandlerName,
                                                                         nullptr);
  // The handler's name is the signal's detail, so on_message() gets only what is posted to that
  // handler.
  std::string signal = std::string("script-message-with-reply-received::") + bridge::kMessageHandlerName;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(&GtkWindowHost::on_message), this);

  // Both properties can be set only at construction, so the context and the content manager have
  // to exist before the view.
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content_, nullptr));
  WebKitSettings* s = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_enable_javascript(s, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(s, FALSE);
  choose_hardware_acceleration(s);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWindowHost::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWindowHost::on_load_changed), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkWindowHost::on_context_menu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkWindowHost::on_web_process_terminated), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&GtkWindowHost::on_script_dialog), this);

  const bridge::WindowConfig& wc = ctx_.window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The host holds a reference of its own, so `window_` stays a valid pointer until the destructor
  // gives it up, even after gtk_widget_destroy().
  g_object_ref_sink(window_);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, wc.title.c_str());
  gtk_window_set_default_size(win, wc.width, wc.height);
  GdkGeometry geometry{};
  geometry.min_width = wc.min_width;
  geometry.min_height = wc.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(win, wc.resizable);
  if (wc.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_role(win, wc.label.c_str());
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWindowHost::on_delete), this);
  // The container takes over the view's floating reference. The view therefore goes with the
  // window, and the destructor has no unref for it.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));  // the window itself stays hidden until shown

  // The script tests that the page has defined the receiving function, so an event that arrives
  // earlier is dropped instead of raising a script error. The message is pasted in as source text
  // and must be a valid expression, such as JSON: with a global named f and the message {"a":1},
  // the script reads window.f && window.f({"a":1});
  events_.attach(kGtkClient, [view = view_](const std::string& message) {
    auto* e = new PendingEvent{view, std::string("window.") + bridge::kEventDeliverGlobal + " && window." +
                                         bridge::kEventDeliverGlobal + "(" + message + ");"};
    g_main_context_invoke(nullptr, deliver_event, e);
  });

  attach_startup_trace(window_, view_);
  std::string start = app_page_prefix() + wc.url;
  webkit_web_view_load_uri(view_, start.c_str());
}

GtkWindowHost::~GtkWindowHost() {
  // Detached first, so the hub passes on no new events while the view is being taken down.
  events_.detach(kGtkClient);
  if (window_) {
    // Destroying the window also takes down the view inside it; the unref then releases the host's
    // own reference.
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }
  if (background_css_) g_object_unref(background_css_);
  if (content_) g_object_unref(content_);
  if (web_context_) g_object_unref(web_context_);
}

namespace {

// The desktop asks for dark windows: the setting or a "-dark" theme name,
// as the web view reads it for prefers-color-scheme.
bool desktop_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
  // g_object_get() returns a copy of the name, possibly null, which is freed once it is in the
  // string.
  std::string name = theme ? theme : "";
  g_free(theme);
  // GTK_THEME=Name:dark darkens the page without changing the setting.
  const char* forced = g_getenv("GTK_THEME");
  return dark || name.ends_with("-dark") || name.ends_with(":dark") ||
         (forced && std::string_view(forced).ends_with(":dark"));
}

}  // namespace

// "dark" and "light" override the desktop; any other value, "system" included, follows it. The
// preference is read again on each call, so a changed setting takes effect at the next show() or
// page load.
bool GtkWindowHost::page_is_dark() const {
  const std::string pref = options_.theme_preference ? options_.theme_preference() : "system";
  return pref == "dark" || (pref != "light" && desktop_prefers_dark());
}

// Colors both the view and the window behind it, so that neither shows another color before the
// page has painted.
void GtkWindowHost::paint_page_background() {
  // The page's own --bg of each theme.
  const char* color = page_is_dark() ? "#040D18" : "#F7F8FA";
  GdkRGBA rgba;
  if (!gdk_rgba_parse(&rgba, color)) return;
  webkit_web_view_set_background_color(view_, &rgba);
  // One provider is kept and its text reloaded on later calls; a new one each time would pile up
  // on the window's style context.
  if (!background_css_) {
    background_css_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(background_css_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  std::string css = std::string("window { background-color: ") + color + "; }";
  gtk_css_provider_load_from_data(background_css_, css.c_str(), -1, nullptr);
}

Result<void> GtkWindowHost::show() {
  // Only a hidden window is repainted. This picks up a theme changed while it was hidden and
  // leaves a window already on screen alone.
  if (!gtk_widget_get_visible(window_)) paint_page_background();
  gtk_widget_show(window_);
  return ok();
}

Result<void> GtkWindowHost::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  return ok();
}

Result<void> GtkWindowHost::focus() {
  gtk_window_present(GTK_WINDOW(window_));
  return ok();
}

Result<void> GtkWindowHost::hide() {
  gtk_widget_hide(window_);
  return ok();
}

// The code is stored before the loop is told to end, because it is read once gtk_main() has
// returned.
void GtkWindowHost::exit(int code) {
  exit_code_ = code;
  gtk_main_quit();
}

// Showing, restoring and raising in turn covers a window that is hidden, minimized or merely
// behind others.
void GtkWindowHost::show_main_window() {
  if (!exists()) return;
  (void)show();
  (void)unminimize();
  (void)focus();
}

// Gives the origin under which the router sees a page call. A page of the application is reduced
// to the bare origin whatever its path; for other pages the text "null" is used when no origin can
// be derived, as browsers write an opaque one.
std::string GtkWindowHost::page_origin() const {
  const char* uri = webkit_web_view_get_uri(view_);
  std::string u = uri ? uri : "";
  if (is_app_uri(u) || u == bridge::kAppOrigin) return bridge::kAppOrigin;
  std::string origin = url_origin(u);
  return origin.empty() ? "null" : origin;
}

void GtkWindowHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkWindowHost*>(self)->serve(request);
}

// Answers one request, finishing it exactly once on each path. Changes to the style sheet or the
// index page must come before the stream is made, because the length is taken from the final body.
void GtkWindowHost::serve(WebKitURISchemeRequest* request) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  // Only the host "app" of the scheme exists; the rest of the address,
  // query and fragment included, is the asset path.
  std::string prefix = bridge::kAppOrigin;
  // With the origin X, the addresses X, X/a and X?b pass, while Xy does not. What follows X is
  // handed to the assets, which is an empty text for the bare origin.
  if (!uri.starts_with(prefix) || (uri.size() > prefix.size() && uri[prefix.size()] != '/' &&
                                   uri[prefix.size()] != '?' && uri[prefix.size()] != '#')) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown address.");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto served = assets_.serve(std::string_view(uri).substr(prefix.size()));
  if (!served) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().message.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The web view would look up each absent family of the style sheet's
  // font stacks again for every face the page uses; it gets the stacks
  // with only what this machine and this engine have.
  if (served->key == "/styles.css")
    served->body = bridge::trim_font_stacks(
        served->body, [this](std::string_view f) { return fonts_(f); }, webkit_reads_font_keyword);
  // The document's first paint comes before its scripts have chosen the
  // theme: a dark page is marked dark in the markup already.
  if (served->key == "/index.html" && page_is_dark()) {
    // The tag must match to the letter. If index.html writes it differently, the page is still
    // served, but without the dark mark.
    const std::string_view tag = "<html lang=\"en\">";
    if (auto at = served->body.find(tag); at != std::string::npos)
      served->body.replace(at, tag.size(), "<html lang=\"en\" data-theme=\"dark\">");
  }
  // Home's first frame is drawn from its first reads, read now, as the
  // page's first calls would be, instead of from replies the busy web
  // process would take only after that frame.
  if (served->key == "/index.html")
    served->body = bridge::with_first_reads(
        std::move(served->body), bridge::read_first(router_, bridge::Caller{ctx_.window.label, bridge::kAppOrigin}));
  // WebKit may read the stream after this function has returned, so the text moves to the heap.
  // The bytes object points at it without a copy and deletes the string when its last reference
  // goes.
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, (served->mime + "; charset=utf-8").c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", (served->mime + "; charset=utf-8").c_str());
  // The body depends on the theme, the fonts and the first reads at the time of the request, so a
  // stored copy could be out of date.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!served->csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", served->csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response keeps the stream, and the stream keeps the bytes, so the local references can be
  // dropped here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Handles one call from the page. It returns TRUE even for a malformed message, which tells WebKit
// that a reply is given here, at once or later.
gboolean GtkWindowHost::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self_ptr) {
  auto* self = static_cast<GtkWindowHost*>(self_ptr);
  // The reply must be answered on the main loop, with a value of the
  // message's own script context; keep both alive until then.
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  // The lambda holds plain pointers to the two references taken above, and the main-loop callback
  // releases them. It must therefore run exactly once per message: a second run would release them
  // twice, and without one they would stay held and the page would wait.
  auto answer = [reply, js](bool ok, const Json& v) {
    struct Done {
      WebKitScriptMessageReply* reply;
      JSCContext* js;
      std::string envelope;
    };
    auto* d = new Done{reply, js, bridge::reply_envelope(ok, v)};
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
          std::unique_ptr<Done> done(static_cast<Done*>(p));
          JSCValue* result = jsc_value_new_string(done->js, done->envelope.c_str());
          webkit_script_message_reply_return_value(done->reply, result);
          g_object_unref(result);
          webkit_script_message_reply_unref(done->reply);
          g_object_unref(done->js);
          return G_SOURCE_REMOVE;
        },
        d);
  };
  // The early errors below and the router's result all go back to the page through this one
  // object.
  Reply r(answer);
  if (!jsc_value_is_string(value)) {
    r.error("The page message must be a JSON text.");
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  std::string body = raw ? raw : "";
  g_free(raw);
  auto msg = bridge::parse_page_message(body);
  if (!msg) {
    r.error(msg.error().message);
    return TRUE;
  }
  // The origin comes from the view's current address, not from the message, so what the page
  // writes in its call has no influence on it.
  bridge::Caller caller{self->ctx_.window.label, self->page_origin()};
  // The reply moves into the router, so the answer can come after this handler has returned.
  self->router_.call(caller, kGtkClient, msg->cmd, msg->args, std::move(r));
  return TRUE;
}

gboolean GtkWindowHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer self_ptr) {
  auto* self = static_cast<GtkWindowHost*>(self_ptr);
  // FALSE leaves the other kind of decision, about a response, to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  // A new window is refused even for an application address. Such an address is then not sent to
  // the system browser either, because of the check further down.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else (other origins, file:// from a dropped file, a second
  // window) stays out of the web view.
  webkit_policy_decision_ignore(decision);
  if (!is_app_uri(uri)) {
    // A clicked link counts as a gesture even if WebKit does not flag the action as one.
    bool gesture = webkit_navigation_action_is_user_gesture(action) ||
                   webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    self->options_.on_outside_navigation(uri, gesture);
  }
  return TRUE;
}

void GtkWindowHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
  auto* self = static_cast<GtkWindowHost*>(self_ptr);
  // A new page brings its own listeners; the old page's are gone.
  if (event == WEBKIT_LOAD_COMMITTED) self->events_.reset_handlers(kGtkClient);
  // WebKit reports this event after a failed load too, so the flag says that a load has ended, not
  // that it succeeded.
  if (event == WEBKIT_LOAD_FINISHED) self->loaded_ = true;
}

// TRUE stops GTK's default handling of the close request, which would destroy the window; FALSE
// lets it go ahead.
gboolean GtkWindowHost::on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  // Closing only hides: the tray, the watcher and the page keep running.
  return hide_on_close(*static_cast<GtkWindowHost*>(self_ptr)) ? TRUE : FALSE;
}

gboolean GtkWindowHost::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                        gpointer) {
  // Keep the editing entries; drop the ones that would navigate, open
  // windows, download or reload.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: break;
      default: webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu
}

void GtkWindowHost::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  // The page's process died; bring the page back rather than a blank window.
  webkit_web_view_reload(view);
}

namespace {

// One page dialog on screen: the web view's request, answered when the
// GTK dialog is answered or goes away with the window.
struct OpenScriptDialog {
  WebKitScriptDialog* request;
  GtkWidget* entry = nullptr;  // prompt only
};

// Only records the answer. Destroying the box then runs on_script_dialog_destroy(), which closes
// the request and frees `open`, so neither may be used after that call.
void on_script_dialog_response(GtkDialog* box, gint response, gpointer p) {
  auto* open = static_cast<OpenScriptDialog*>(p);
  // Closing the box or pressing Escape gives another response than OK, so it counts as a refusal;
  // for the question about leaving, the page stays.
  const bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(open->request)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open->request, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Not setting a text answers the page's prompt with null (cancelled).
      if (accepted) webkit_script_dialog_prompt_set_text(open->request, gtk_entry_get_text(GTK_ENTRY(open->entry)));
      break;
    // An alert has no answer to record; closing the request is enough.
    default: break;
  }
  gtk_widget_destroy(GTK_WIDGET(box));
}

// The one place where the request is closed and released. It also runs when the box goes without a
// response, so the page's script is not left waiting.
void on_script_dialog_destroy(GtkWidget*, gpointer p) {
  std::unique_ptr<OpenScriptDialog> open(static_cast<OpenScriptDialog*>(p));
  webkit_script_dialog_close(open->request);
  webkit_script_dialog_unref(open->request);
}

}  // namespace

gboolean GtkWindowHost::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self_ptr) {
  auto* self = static_cast<GtkWindowHost*>(self_ptr);
  // The page's alert, confirm and prompt as the program's own dialog: its
  // title, modal to the window, never WebKit's "JavaScript - address" box.
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const char* message = webkit_script_dialog_get_message(dialog);
  // The message is passed as an argument to "%s", so a percent sign in the page's text is shown as
  // written and not read as a format.
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(self->window_), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
      message ? message : "");
  gtk_window_set_title(GTK_WINDOW(box), self->ctx_.window.title.c_str());
  // The extra reference keeps the request open after this handler returns; the destroy handler
  // gives it back.
  auto* open = new OpenScriptDialog{webkit_script_dialog_ref(dialog)};
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK); break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      gtk_dialog_add_button(GTK_DIALOG(box), "_Stay on this page", GTK_RESPONSE_CANCEL);
      // Leaving uses the OK response, so the response handler confirms it like an ordinary
      // confirm.
      gtk_dialog_add_button(GTK_DIALOG(box), "_Leave", GTK_RESPONSE_OK);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
      open->entry = gtk_entry_new();
      const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
      gtk_entry_set_text(GTK_ENTRY(open->entry), initial ? initial : "");
      // Enter in the field triggers the default response, which is set to OK below.
      gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
      gtk_box_pack_end(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(box))), open->entry, FALSE, FALSE, 6);
      gtk_widget_show(open->entry);
      gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
      break;
    }
    default:  // confirm
      gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
      break;
  }
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  // Both handlers share `open`, and only the destroy handler frees it, since it runs with or
  // without a response.
  g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response), open);
  g_signal_connect(box, "destroy", G_CALLBACK(on_script_dialog_destroy), open);
  gtk_widget_show(box);
  return TRUE;  // answered asynchronously: the page waits for the response
}

}  // namespace tovali::gtkhost
