/*
 * Draws the application's shield for the tray and the notifications, and runs the file chooser.
 * Each tray menu item carries its id as object data, and a real click and activate() both end in
 * the same handler, which reads that id and calls on_menu. A file dialog travels as one
 * heap-allocated job: open() creates it, show_dialog() builds the chooser on the main loop, and
 * on_dialog_response() frees it after passing on the chosen paths.
 */
#include "host/gtk/gtk_services.h"

#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include <cmath>
#include <memory>
#include <mutex>

#include "core/app/config.h"
#include "util/files.h"
#include "util/text.h"

namespace tovali::gtkhost {

// The caller owns the returned pixbuf and must unref it. Coordinates are fractions of `size`, so
// the shape scales: at 64 the tip of the shield lies at x 32, y 60.8.
GdkPixbuf* default_icon(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  double s = size;
  // A shield: flat top, curved sides meeting in a point.
  cairo_move_to(cr, s * 0.5, s * 0.06);
  cairo_line_to(cr, s * 0.88, s * 0.2);
  cairo_curve_to(cr, s * 0.88, s * 0.6, s * 0.7, s * 0.82, s * 0.5, s * 0.95);
  cairo_curve_to(cr, s * 0.3, s * 0.82, s * 0.12, s * 0.6, s * 0.12, s * 0.2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.11, 0.42, 0.85);
  // The path is kept after the fill, so the outline below strokes the same shape.
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.05, 0.24, 0.55);
  // At 64 pixels the outline is about 2.7 wide; under 24 pixels the floor of 1 applies.
  cairo_set_line_width(cr, std::max(1.0, s / 24));
  cairo_stroke(cr);
  // A check mark.
  cairo_move_to(cr, s * 0.32, s * 0.5);
  cairo_line_to(cr, s * 0.46, s * 0.64);
  cairo_line_to(cr, s * 0.7, s * 0.36);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, std::max(1.5, s / 10));
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
  cairo_destroy(cr);
  // The pixels are copied into the pixbuf, so the surface can go right after.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

std::filesystem::path default_runtime_icon_dir() {
  const char* runtime = g_get_user_runtime_dir();
  return std::filesystem::path(runtime ? runtime : g_get_user_cache_dir()) / kAppIdentifier;
}

GtkTray::GtkTray(std::filesystem::path icon_dir) : icon_dir_(std::move(icon_dir)) {}

GtkTray::~GtkTray() {
  if (indicator_) g_object_unref(indicator_);
  if (menu_) g_object_unref(menu_);
}

Result<void> GtkTray::create(const TraySpec& spec) {
  if (indicator_) return fail("The tray icon exists already.");
  // The click handlers read `on_menu` from this copy long after create() has returned.
  spec_ = spec;
  // A themed icon name, used when the own icon is not asked for or cannot be written.
  std::string icon = "security-high";
  if (spec.use_default_icon) {
    auto dir = create_dirs(icon_dir_);
    std::filesystem::path file = icon_dir_ / "tovali-tray.png";
    GdkPixbuf* pix = default_icon(64);
    GError* err = nullptr;
    // The name is replaced only once the file is saved; a failed folder, drawing or save still
    // leaves a tray with the themed icon.
    if (dir && pix && gdk_pixbuf_save(pix, path_to_text(file).c_str(), "png", &err, nullptr)) icon = path_to_text(file);
    if (err) g_error_free(err);
    if (pix) g_object_unref(pix);
  }
  indicator_ = app_indicator_new(spec.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator_) return fail("The tray icon could not be created.");
  app_indicator_set_title(indicator_, spec.tooltip.c_str());
  menu_ = gtk_menu_new();
  // A new menu has a floating reference. Sinking it makes the tray an owner, and the destructor
  // gives that reference up.
  g_object_ref_sink(menu_);
  GtkWidget* first = nullptr;
  for (const auto& item : spec_.menu) {
    GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(w, item.enabled);
    // The item owns this duplicate of the id and frees it when it goes itself.
    g_object_set_data_full(G_OBJECT(w), "tovali-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                       auto* tray = static_cast<GtkTray*>(self);
                       const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "tovali-id"));
                       if (tray->spec_.on_menu && id) tray->spec_.on_menu(id);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
    gtk_widget_show(w);
    if (!first) first = w;
  }
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  if (first) app_indicator_set_secondary_activate_target(indicator_, first);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return ok();
}

bool GtkTray::activate(const std::string& id) {
  if (!menu_) return false;
  // The returned list is ours to free, but the widgets in it still belong to the menu.
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu_));
  GtkWidget* found = nullptr;
  for (GList* l = items; l && !found; l = l->next) {
    const char* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), "tovali-id"));
    if (item_id && id == item_id) found = GTK_WIDGET(l->data);
  }
  g_list_free(items);
  if (found) gtk_menu_item_activate(GTK_MENU_ITEM(found));
  // True means the id was found, not that a menu handler was set to receive it.
  return found != nullptr;
}

GtkNotifier::GtkNotifier() {
  // libnotify is initialized per process, so all notifiers share one call.
  static std::once_flag once;
  std::call_once(once, [] { notify_init(kProductName); });
}

Result<void> GtkNotifier::notify(const std::string& title, const std::string& body) {
  // Notification servers read the body as markup: a file name such as
  // "<b>x</b>.exe" must show as written.
  std::string t = utf8_lossy(title), b = utf8_lossy(body);
  // The title is passed unescaped, because a notification's summary is plain text.
  gchar* escaped = g_markup_escape_text(b.c_str(), -1);
  NotifyNotification* n = notify_notification_new(t.c_str(), escaped, nullptr);
  g_free(escaped);
  // The shield the window and the tray show, so the notice says whose it is.
  if (GdkPixbuf* icon = default_icon(64)) {
    notify_notification_set_image_from_pixbuf(n, icon);
    g_object_unref(icon);
  }
  GError* err = nullptr;
  gboolean shown = notify_notification_show(n, &err);
  g_object_unref(n);
  if (!shown) {
    // The reason is copied before the error that holds its text is freed.
    std::string why = err && err->message ? err->message : "no notification service";
    if (err) g_error_free(err);
    return fail("The notification could not be shown: " + why);
  }
  return ok();
}

namespace {

struct DialogJob {
  GtkWindow* parent;
  OpenDialogOptions options;
  std::function<void(DialogChoice)> done;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes the job back from the signal, so it is freed on return whatever the answer was.
  std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
  // Stays at its default when the user cancels, or when no chosen file has a local path.
  DialogChoice choice;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* l = files; l; l = l->next) {
      char* path = g_file_get_path(G_FILE(l->data));
      if (path) paths.push_back(utf8_lossy(path));
      g_free(path);
    }
    g_slist_free_full(files, g_object_unref);
    if (!paths.empty()) choice = std::move(paths);
  }
  // The paths are copied by now, so the dialog can be released before the callback runs.
  g_object_unref(dialog);
  job->done(std::move(choice));
}

gboolean show_dialog(gpointer data) {
  auto* job = static_cast<DialogJob*>(data);
  const OpenDialogOptions& o = job->options;
  std::string title = o.title.empty() ? (o.directory ? "Choose a folder" : "Choose a file") : o.title;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), job->parent, o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, o.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (o.default_path) {
    GFile* f = g_file_new_for_path(o.default_path->c_str());
    // An existing folder becomes the folder shown; any other path is passed as the file to select.
    if (g_file_query_file_type(f, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY)
      gtk_file_chooser_set_current_folder_file(chooser, f, nullptr);
    else gtk_file_chooser_set_file(chooser, f, nullptr);
    g_object_unref(f);
  }
  for (const auto& filter : o.filters) {
    GtkFileFilter* ff = gtk_file_filter_new();
    gtk_file_filter_set_name(ff, filter.name.c_str());
    // Extensions come without a dot: "pdf" becomes the pattern "*.pdf".
    for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(ff, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, ff);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The dialog lives on the reference from its creation until the response handler drops it, which
  // is also where the job is freed.
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace

// `parent_` is read on the calling thread, so set_parent() has to come first. On the main loop's
// own thread show_dialog() may run before this call returns; from another thread it is queued.
// `done` is called later, from the response handler on the main loop.
void GtkDialogs::open(const OpenDialogOptions& options, std::function<void(DialogChoice)> done) {
  g_main_context_invoke(nullptr, show_dialog, new DialogJob{parent_, options, std::move(done)});
}

}  // namespace tovali::gtkhost
