// The start-up benchmark's yardstick: a bare GTK window holding one web view
// with the program's own web-view settings (its own web context and data
// folders, the document-viewer cache model, a custom secure scheme, the
// same switches and compositing choice), loading one short page. What the
// program costs beyond this is its own.
//   bench_webkit_anchor DATA_DIR
// With TOVALI_STARTUP_TRACE set it prints the program's trace lines; the
// page marks its "status" at once, so both page times are its first paint.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "host/gtk/web_view_tuning.h"

namespace {

constexpr const char* kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Anchor</title>"
    "<style>body{font:15px sans-serif;margin:40px;color:#0b2239;background:#f4f7fb}</style></head>"
    "<body><h1>Anchor</h1><p>A bare web view with the same settings.</p>"
    "<script>performance.mark('tovali-first-status');</script></body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* body =
      g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::char_traits<char>::length(kPage)), nullptr);
  webkit_uri_scheme_request_finish(request, body, -1, "text/html");
  g_object_unref(body);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string dir = argc > 1 ? argv[1] : g_get_tmp_dir();
  std::string data = dir + "/data", cache = dir + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "anchor", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "anchor");
  WebKitUserContentManager* content = webkit_user_content_manager_new();

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  WebKitSettings* s = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_enable_javascript(s, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(s, FALSE);
  tovali::gtkhost::choose_hardware_acceleration(s);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Anchor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 780);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  tovali::gtkhost::attach_startup_trace(window, view);
  webkit_web_view_load_uri(view, "anchor://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
