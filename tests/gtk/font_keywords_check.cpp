// The style sheet is served without the font keywords this WebKitGTK does
// not read (webkit_reads_font_keyword). That is only sound while the engine
// really passes them over: for each such keyword, a text set in
// "KEYWORD, serif" must come out pixel for pixel as in "serif". The same
// page in sans-serif must differ, or the comparison could not see a change.
// Runs under Xvfb; prints TAP lines and exits non-zero on a failure.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/gtk/font_presence.h"

namespace {

// Renders one page per font stack, one after another, and compares the pictures byte for byte.
// main filters these candidates down to the ones the host drops, queues a stack for each behind
// two reference stacks, and starts the GLib main loop. From there load_next, on_load and
// on_snapshot pass one Run along until the stacks are used up, a snapshot fails or the timeout
// fires; the verdicts are printed after the loop has ended.
constexpr const char* kCandidates[] = {"system-ui",  "-apple-system", "ui-serif",   "ui-sans-serif", "ui-monospace",
                                       "ui-rounded", "serif",         "sans-serif", "monospace"};

struct Shot {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;  // ARGB32 rows, stride removed
};

// shots[i] is the picture of stacks[i]: next moves on only after a shot is stored, so the index
// pairs them. A non-empty failure means the run stopped early.
struct Run {
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  std::vector<std::string> stacks;  // what each page is set in
  std::vector<Shot> shots;
  std::size_t next = 0;
  std::string failure;
};

// stack goes into the style rule as it is, so it must already be a valid font-family value. Bold,
// italic and non-ASCII letters let a change in those faces show as well.
std::string page(const std::string& stack) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><style>body{margin:16px;font-family:" + stack +
         ";font-size:26px}b{font-weight:800}</style></head><body><p>Hamburgefonstiv 0123 <b>Bold</b> <i>italic</i></p>"
         "<p>\xC3\x86\xC3\x98\xC3\x85 \xCE\xA9\xCE\xA3 "
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82</p></body></html>";
}

Shot copy(cairo_surface_t* surface) {
  Shot s;
  cairo_surface_flush(surface);
  s.width = cairo_image_surface_get_width(surface);
  s.height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // Row y starts at y * stride, but only its width * 4 bytes are kept, 2560 for a width of 640;
  // padding bytes would otherwise count in same().
  for (int y = 0; y < s.height; ++y)
    s.pixels.insert(s.pixels.end(), data + y * stride, data + y * stride + s.width * 4);
  return s;
}

void load_next(Run& r);

void on_snapshot(GObject* view, GAsyncResult* res, gpointer data) {
  auto& r = *static_cast<Run*>(data);
  GError* err = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, &err);
  if (!surface) {
    r.failure = std::string("snapshot failed: ") + (err ? err->message : "no surface");
    if (err) g_error_free(err);
    g_main_loop_quit(r.loop);
    return;
  }
  r.shots.push_back(copy(surface));
  cairo_surface_destroy(surface);
  ++r.next;
  load_next(r);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // load-changed also fires for earlier stages of a load; a snapshot at each would store several
  // shots per page and break the pairing with stacks.
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot,
                               data);
}

void load_next(Run& r) {
  if (r.next == r.stacks.size()) {
    g_main_loop_quit(r.loop);
    return;
  }
  webkit_web_view_load_html(r.view, page(r.stacks[r.next]).c_str(), "about:blank");
}

// Sizes are compared too, since 640x160 and 160x640 give pixel vectors of equal length.
bool same(const Shot& a, const Shot& b) { return a.width == b.width && a.height == b.height && a.pixels == b.pixels; }

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::vector<std::string> dropped;
  for (const char* k : kCandidates)
    if (!tovali::gtkhost::webkit_reads_font_keyword(k)) dropped.emplace_back(k);
  std::printf("# WebKitGTK %u.%u.%u passes over %zu keywords\n", webkit_get_major_version(), webkit_get_minor_version(),
              webkit_get_micro_version(), dropped.size());

  Run r;
  r.loop = g_main_loop_new(nullptr, FALSE);
  r.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 160);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(r.view));
  gtk_widget_show_all(window);
  g_signal_connect(r.view, "load-changed", G_CALLBACK(on_load), &r);
  // The order matters below: shot 0 is the reference, shot 1 the control, and keyword stacks start
  // at 2.
  r.stacks = {"serif", "sans-serif"};
  for (const auto& k : dropped) r.stacks.push_back(k + ", serif");
  // One limit for the whole run, not per page: a load that never finishes would otherwise keep the
  // loop running.
  g_timeout_add_seconds(
      120,
      [](gpointer p) -> gboolean {
        auto& run = *static_cast<Run*>(p);
        run.failure = "timed out";
        g_main_loop_quit(run.loop);
        return G_SOURCE_REMOVE;
      },
      &r);
  load_next(r);
  g_main_loop_run(r.loop);

  int failed = 0;
  // The count check also guards the fixed indexes 0 and 1 used next.
  if (!r.failure.empty() || r.shots.size() != r.stacks.size()) {
    std::printf("not ok - pages rendered (%s)\n", r.failure.c_str());
    return 1;
  }
  const bool can_tell = !same(r.shots[0], r.shots[1]);
  std::printf("%s - serif and sans-serif render differently\n", can_tell ? "ok" : "not ok");
  failed += can_tell ? 0 : 1;
  for (std::size_t i = 2; i < r.shots.size(); ++i) {
    const bool passed_over = same(r.shots[i], r.shots[0]);
    std::printf("%s - \"%s\" renders as serif\n", passed_over ? "ok" : "not ok", r.stacks[i].c_str());
    failed += passed_over ? 0 : 1;
  }
  return failed == 0 ? 0 : 1;
}
