// The first-check benchmark's page (bench/web/first_check.sh): a bare GTK
// window holding one web view with the program's own web-view settings,
// serving one checkout's page scripts from a folder under a custom secure
// scheme, and bench/web/first_check.js as the page. The page times its
// first message checks and posts the figures, which are printed as one
// line "TOVALI_BENCH first-check {...}"; then the program ends.
//   bench_check_page WEB_DIR FIRST_CHECK_JS QUERY
// QUERY is handed to the page as its search string (the scripts to load,
// the pause before the first check).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/gtk/web_view_tuning.h"

namespace {

// Main keeps the one instance on its stack and hands serve a bare pointer to it, so it must
// outlive the main loop.
struct Site {
  std::filesystem::path web;
  std::filesystem::path script;
};

// Matches the suffix with case, so "app.js" gives text/javascript while "APP.JS" or an image falls
// through to the generic binary type.
const char* mime_of(const std::string& name) {
  if (name.ends_with(".js")) return "text/javascript";
  if (name.ends_with(".html")) return "text/html";
  if (name.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

constexpr const char* kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>First check</title></head>"
    "<body><script src=\"__first_check.js\"></script></body></html>";

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* site = static_cast<const Site*>(data);
  std::string name = webkit_uri_scheme_request_get_path(request);
  while (name.starts_with("/")) name.erase(0, 1);
  gchar* body = nullptr;
  gsize size = 0;
  if (name == "index.html") {
    // The page is copied to the heap because the stream below releases its bytes with g_free,
    // which a string literal would not survive.
    body = g_strdup(kPage);
    size = std::char_traits<char>::length(kPage);
  } else {
    std::filesystem::path file = name == "__first_check.js" ? site->script : site->web / name;
    // A name holding ".." anywhere, even "a..b.js", gets the same not-found error as an unreadable
    // file, and no read is tried.
    if (name.find("..") != std::string::npos || !g_file_get_contents(file.c_str(), &body, &size, nullptr)) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
  }
  // From here the stream owns body and frees it. The request takes its own reference to the
  // stream, so the local one is dropped afterwards.
  GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime_of(name));
  g_object_unref(stream);
}

// Runs when the page posts to the "bench" message handler. The value is turned into text as
// JavaScript would do it, so an object not already serialised would print as "[object Object]".
void on_result(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("TOVALI_BENCH first-check %s\n", text ? text : "null");
  // Stdout is block-buffered when piped, so the flush lets a reading script see the line at once.
  std::fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

// Ends a run whose page never posts, with an error under the same prefix, so a reader parses one
// kind of line. The exit code is still 0, so only the text tells a timeout from a result.
gboolean give_up(gpointer) {
  std::printf("TOVALI_BENCH first-check {\"error\":\"no answer in 60 s\"}\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  // GTK takes its own options out of argv first, so the count below sees just the program's
  // arguments.
  gtk_init(&argc, &argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_check_page WEB_DIR FIRST_CHECK_JS QUERY\n");
    return 2;
  }
  Site site{argv[1], argv[2]};
  gchar* tmp = g_dir_make_tmp("check-page-XXXXXX", nullptr);
  std::string dir = tmp ? tmp : g_get_tmp_dir();
  g_free(tmp);
  std::string data = dir + "/data", cache = dir + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "bench", serve, &site, nullptr);
  // Marks the scheme as a secure context, which the web platform demands for some script APIs,
  // such as crypto.subtle.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  // The signal detail after "::" must equal the name registered above, or the page's message
  // reaches no one.
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_result), nullptr);

  // Context and content manager can be set only at construction, hence g_object_new with
  // properties.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  WebKitSettings* s = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_enable_javascript(s, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(s, TRUE);
  tovali::gtkhost::choose_hardware_acceleration(s);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "First check");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // QUERY is appended as given, so the caller must pass it already URL-encoded and without the
  // "?".
  std::string uri = std::string("bench://page/index.html?") + argv[3];
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_widget_show_all(window);
  g_timeout_add_seconds(60, give_up, nullptr);
  gtk_main();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
