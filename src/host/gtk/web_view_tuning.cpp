#include "host/gtk/web_view_tuning.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tovali::gtkhost {

bool machine_has_gpu_render_node(std::string_view dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(std::filesystem::path(dri_dir), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with("renderD")) continue;
    // Present but not ours to open (no "render" group) is no GPU for us.
    int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

void choose_hardware_acceleration(WebKitSettings* settings) {
  if (!machine_has_gpu_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

namespace {

double now_ms() { return static_cast<double>(g_get_real_time()) / 1000.0; }

constexpr guint kPollMs = 25;
constexpr int kMaxPolls = 30000 / kPollMs;

// Reads the page's paint entries once the Home view has its status; the
// page marks "tovali-first-status" after that render. A status marked
// before the first paint is on screen only with it, so it waits for it.
constexpr const char* kProbe =
    "(function(){var p=performance.getEntriesByName('first-contentful-paint')[0];"
    "var s=performance.getEntriesByName('tovali-first-status')[0];"
    "var t=window.PerformanceObserver&&PerformanceObserver.supportedEntryTypes||[];"
    "if(!s||(!p&&t.indexOf('paint')>=0))return '';"
    "return JSON.stringify({o:performance.timeOrigin,p:p?p.startTime:s.startTime,"
    "s:p?Math.max(p.startTime,s.startTime):s.startTime});})()";

// The text a probe script returned; empty when it failed or gave nothing.
std::string probe_text(GObject* source, GAsyncResult* result) {
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &err);
  if (err) g_error_free(err);
  if (!v) return "";
  char* s = jsc_value_to_string(v);
  std::string text = s ? s : "";
  g_free(s);
  g_object_unref(v);
  return text;
}

// One script in flight at a time: a poll while the last answer is still
// pending asks nothing.
struct Probe {
  WebKitWebView* view;
  int polls = 0;
  bool asking = false;

  void ask(const char* script, GAsyncReadyCallback done, gpointer data) {
    if (asking) return;
    asking = true;
    webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, done, data);
  }
};

// Then the moment Home's File Shield tile first gave the quarantine count
// instead of its loading text ("tovali-home-count"), never before the
// first paint.
constexpr const char* kCountProbe =
    "(function(){var p=performance.getEntriesByName('first-contentful-paint')[0];"
    "var c=performance.getEntriesByName('tovali-home-count')[0];if(!c)return '';"
    "return JSON.stringify({t:performance.timeOrigin+(p?Math.max(p.startTime,c.startTime):c.startTime)});})()";

struct Trace {
  Probe probe;
  bool done = false;
  bool count_done = false;
};

// With TOVALI_STARTUP_TRACE=detail, once Home has its status: the page's
// load as its own timing gives it, milliseconds from its time origin (the
// document's response, parse and DOMContentLoaded; each file fetched, with
// its start and end; the page's marks; paints).
constexpr const char* kDetailProbe =
    "(function(){var r=function(x){return Math.round(x*10)/10;};var "
    "n=performance.getEntriesByType('navigation')[0]||{};"
    "return JSON.stringify({doc:[r(n.responseStart||0),r(n.responseEnd||0),r(n.domInteractive||0),"
    "r(n.domContentLoadedEventStart||0),r(n.domContentLoadedEventEnd||0)],"
    "files:performance.getEntriesByType('resource').map(function(e){return [e.name.split('/').pop(),"
    "r(e.startTime),r(e.responseEnd)];}),marks:performance.getEntriesByType('mark').concat("
    "performance.getEntriesByType('paint')).map(function(e){return [e.name,r(e.startTime)];})});})()";

void on_detail_probe(GObject* source, GAsyncResult* result, gpointer) {
  const std::string json = probe_text(source, result);
  if (!json.empty()) std::fprintf(stderr, "TOVALI_STARTUP detail %s\n", json.c_str());
}

void on_probe(GObject* source, GAsyncResult* result, gpointer data) {
  auto* t = static_cast<Trace*>(data);
  t->probe.asking = false;
  const std::string json = probe_text(source, result);
  if (json.empty() || t->done) return;
  t->done = true;
  const char* trace = std::getenv("TOVALI_STARTUP_TRACE");
  if (trace && std::string_view(trace) == "detail")
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(source), kDetailProbe, -1, nullptr, nullptr, nullptr,
                                        on_detail_probe, nullptr);
  double o = 0, p = 0, st = 0;
  if (std::sscanf(json.c_str(), "{\"o\":%lf,\"p\":%lf,\"s\":%lf}", &o, &p, &st) == 3)
    std::fprintf(stderr, "TOVALI_STARTUP page origin_ms=%.1f first_paint_ms=%.1f home_status_ms=%.1f\n", o, o + p,
                 o + st);
}

void on_count_probe(GObject* source, GAsyncResult* result, gpointer data) {
  auto* t = static_cast<Trace*>(data);
  t->probe.asking = false;
  const std::string json = probe_text(source, result);
  if (json.empty() || t->count_done) return;
  t->count_done = true;
  double c = 0;
  if (std::sscanf(json.c_str(), "{\"t\":%lf}", &c) == 1) std::fprintf(stderr, "TOVALI_STARTUP home_count_ms=%.1f\n", c);
}

gboolean poll_page(gpointer data) {
  auto* t = static_cast<Trace*>(data);
  if (t->count_done || ++t->probe.polls > kMaxPolls) return G_SOURCE_REMOVE;
  if (!t->done) t->probe.ask(kProbe, on_probe, t);
  else t->probe.ask(kCountProbe, on_count_probe, t);
  return G_SOURCE_CONTINUE;
}

// After SIGUSR1 (the benchmark sends it just before it clicks a view), the
// page's next "tovali-drawn-<view>" mark: the view's first frame after go().
// Polled only then, so the idle figures measured before are not disturbed.
constexpr const char* kDrawnProbe =
    "(function(){var m=performance.getEntriesByType('mark').filter(function(e){"
    "return e.name.indexOf('tovali-drawn-')===0;});var e=m[m.length-1];"
    "return e?JSON.stringify({n:m.length,t:performance.timeOrigin+e.startTime,v:e.name.slice(13)}):'{\"n\":0}';})()";

struct Drawn {
  Probe probe;
  int seen = -1;  // marks already there when the poll began
  bool polling = false;
};

void on_drawn_probe(GObject* source, GAsyncResult* result, gpointer data) {
  auto* d = static_cast<Drawn*>(data);
  d->probe.asking = false;
  const std::string json = probe_text(source, result);
  if (json.empty()) return;
  int n = 0;
  double t = 0;
  char name[32] = {0};
  int got = std::sscanf(json.c_str(), "{\"n\":%d,\"t\":%lf,\"v\":\"%31[a-z]\"}", &n, &t, name);
  if (d->seen < 0) {
    d->seen = n;
    return;
  }
  if (got == 3 && n > d->seen) {
    std::fprintf(stderr, "TOVALI_STARTUP drawn view=%s ms=%.1f\n", name, t);
    d->polling = false;
  }
}

gboolean poll_drawn(gpointer data) {
  auto* d = static_cast<Drawn*>(data);
  if (!d->polling || ++d->probe.polls > kMaxPolls) {
    d->polling = false;
    return G_SOURCE_REMOVE;
  }
  d->probe.ask(kDrawnProbe, on_drawn_probe, d);
  return G_SOURCE_CONTINUE;
}

gboolean start_drawn_poll(gpointer data) {
  auto* d = static_cast<Drawn*>(data);
  if (!d->polling) {
    d->polling = true;
    d->probe.polls = 0;
    d->seen = -1;
    // The first answer notes the marks already there.
    d->probe.asking = false;
    d->probe.ask(kDrawnProbe, on_drawn_probe, d);
    g_timeout_add(kPollMs / 5, poll_drawn, d);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void attach_startup_trace(GtkWidget* window, WebKitWebView* view) {
  if (!std::getenv("TOVALI_STARTUP_TRACE")) return;
  // Lives as long as the process: the window is never destroyed before exit.
  auto* t = new Trace{Probe{view}};
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     static bool once = false;
                     if (!once) std::fprintf(stderr, "TOVALI_STARTUP mapped_ms=%.1f\n", now_ms());
                     once = true;
                     return FALSE;
                   }),
                   nullptr);
  g_timeout_add(kPollMs, poll_page, t);
  g_unix_signal_add(SIGUSR1, start_drawn_poll, new Drawn{Probe{view}});
}

}  // namespace tovali::gtkhost
