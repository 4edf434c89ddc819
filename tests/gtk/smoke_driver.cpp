// Window smoke test: runs the real GTK host (same start-up, window, scheme
// handler and message bridge as `tovali`) and drives its page from the
// native side, the way only the host itself can. Prints one "ok -" or
// "not ok -" line per check and exits 0 when all passed.
//
//   tovali-gtk-smoke --shot FILE [--storage-set V | --storage-expect V] [--check-bench]
//   tovali-gtk-smoke --render-bench FILE   page load and render() timings only
//   tovali-gtk-smoke --quit-during-scan DIR
//     starts a folder scan of DIR from the page, then chooses the tray's
//     "Quit Tovali"; prints "TOVALI_QUIT_AT <seconds since boot>" first.
//   tovali-gtk-smoke --no-services [--shot FILE]
//     with no account or AI service and no site set up: what each sign-in,
//     the technician and the sidebar say and show.
//   tovali-gtk-smoke --expect-site URL
//     the sidebar names the site the user's configuration file gives.
//   tovali-gtk-smoke --expect-home TEXT [--expect-hero TITLE] [--expect-shield TEXT] [--shot FILE]
//     Home's notice (and its hero title, and File Shield's notice) holds
//     TEXT: what the window says about a damaged or unwritable data folder.
//   tovali-gtk-smoke --expect-start-dialog TEXT [--shot FILE]
//     the start stops with a dialog whose text holds TEXT; it is closed and
//     the run ends with code 101.

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/app/config.h"
#include "core/shield/watch/alerts.h"
#include "core/wiring/run.h"
#include "host/gtk/gtk_app.h"
#include "util/json.h"

namespace {

using tovali::Json;
using tovali::gtkhost::GtkServices;

struct Driver {
  GtkServices* services = nullptr;
  std::string shot;
  std::string storage_set, storage_expect, quit_scan_dir, expect_site;
  std::string expect_home, expect_hero, expect_shield, expect_start_dialog;
  bool start_dialog_seen = false;
  bool check_bench = false, no_services = false;
  std::string render_bench;  // the benchmark body (a file of JS)
  gint64 mapped_us = 0;      // wall clock when the window mapped
  std::mutex outside_mu;
  std::vector<std::string> outside;
  int failures = 0;
  std::vector<std::function<void()>> steps;
  std::size_t next = 0;

  void check(bool ok, const std::string& name, const std::string& detail = {}) {
    if (ok) std::printf("ok - %s\n", name.c_str());
    else std::printf("not ok - %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
  }

  void run_next() {
    if (next < steps.size()) {
      auto step = steps[next++];
      g_idle_add(
          [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            delete static_cast<std::function<void()>*>(p);
            return G_SOURCE_REMOVE;
          },
          new std::function<void()>(step));
      return;
    }
    services->window.exit(failures == 0 ? 0 : 1);
  }

  // Runs `body` as an async function in the page; its result comes back
  // as JSON (null on an exception, with the exception text).
  void js(const std::string& body, std::function<void(const Json&, const std::string& error)> done) {
    std::string wrapped =
        "const __r = await (async () => {" + body + "})(); return JSON.stringify(__r === undefined ? null : __r);";
    auto* cb = new std::function<void(const Json&, const std::string&)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        services->window.web_view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer p) {
          std::unique_ptr<std::function<void(const Json&, const std::string&)>> f(
              static_cast<std::function<void(const Json&, const std::string&)>*>(p));
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &err);
          if (!v) {
            std::string e = err ? err->message : "no result";
            if (err) g_error_free(err);
            (*f)(Json(), e);
            return;
          }
          char* s = jsc_value_to_string(v);
          auto parsed = tovali::parse_json(s ? s : "null");
          g_free(s);
          g_object_unref(v);
          (*f)(parsed.ok() ? *parsed : Json(), parsed.ok() ? "" : "bad JSON from page");
        },
        cb);
  }

  void wait_for(const std::string& condition, int timeout_ms, const std::string& name) {
    steps.push_back([this, condition, timeout_ms, name] {
      std::string body = "const end = Date.now() + " + std::to_string(timeout_ms) +
                         ";"
                         "while (Date.now() < end) { try { if (" +
                         condition +
                         ") return true; } catch (e) {} "
                         "await new Promise(r => setTimeout(r, 50)); } return false;";
      js(body, [this, name](const Json& v, const std::string& e) {
        check(v == Json(true), name, e);
        run_next();
      });
    });
  }

  // Waits until a refused navigation to `uri` has reached the outside rule.
  void wait_outside(const std::string& uri, int timeout_ms) {
    steps.push_back([this, uri, timeout_ms] {
      struct Poll {
        Driver* self;
        std::string uri;
        int left;
      };
      g_timeout_add(
          50,
          [](gpointer p) -> gboolean {
            auto* poll = static_cast<Poll*>(p);
            bool seen;
            {
              std::lock_guard lock(poll->self->outside_mu);
              auto& o = poll->self->outside;
              seen = std::find(o.begin(), o.end(), poll->uri) != o.end();
            }
            if (!seen && --poll->left > 0) return G_SOURCE_CONTINUE;
            poll->self->check(seen, "outside address " + poll->uri + " handed to the system browser rule");
            poll->self->run_next();
            delete poll;
            return G_SOURCE_REMOVE;
          },
          new Poll{this, uri, timeout_ms / 50});
    });
  }

  // Saves what the web view shows (its visible area) as a PNG, once the
  // style transitions of the last change have ended.
  void snapshot(const std::string& file) {
    struct Shot {
      Driver* self;
      std::string file;
    };
    wait_for("document.getAnimations().length === 0", 30000, "transitions ended before " + file);
    steps.push_back([this, file] {
      g_timeout_add(
          100,
          [](gpointer p) -> gboolean {
            auto* shot = static_cast<Shot*>(p);
            webkit_web_view_get_snapshot(
                shot->self->services->window.web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                nullptr,
                [](GObject* view, GAsyncResult* res, gpointer p) {
                  std::unique_ptr<Shot> shot(static_cast<Shot*>(p));
                  GError* err = nullptr;
                  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, &err);
                  bool saved =
                      surface && cairo_surface_write_to_png(surface, shot->file.c_str()) == CAIRO_STATUS_SUCCESS;
                  shot->self->check(saved, "view snapshot saved to " + shot->file, err ? err->message : "");
                  if (err) g_error_free(err);
                  if (surface) cairo_surface_destroy(surface);
                  shot->self->run_next();
                },
                shot);
            return G_SOURCE_REMOVE;
          },
          new Shot{this, file});
    });
  }

  void step(const std::string& body, std::function<void(const Json&, const std::string&)> verify) {
    steps.push_back([this, body, verify] {
      js(body, [this, verify](const Json& v, const std::string& e) {
        verify(v, e);
        run_next();
      });
    });
  }
};

std::string percentile_text(std::vector<double> v) {
  if (v.empty()) return "none";
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))]; };
  char buf[128];
  std::snprintf(buf, sizeof buf, "n=%zu median_us=%.0f p99_us=%.0f", v.size(), at(0.5) * 1000, at(0.99) * 1000);
  return buf;
}

// Fills the driver from the flags it reads and leaves the rest for the host;
// 2 when a file it names cannot be read.
int parse_args(Driver& d, int argc, char** argv, std::vector<std::string>& host_args) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--shot" && i + 1 < argc) d.shot = argv[++i];
    else if (a == "--storage-set" && i + 1 < argc) d.storage_set = argv[++i];
    else if (a == "--storage-expect" && i + 1 < argc) d.storage_expect = argv[++i];
    else if (a == "--quit-during-scan" && i + 1 < argc) d.quit_scan_dir = argv[++i];
    else if (a == "--check-bench") d.check_bench = true;
    else if (a == "--no-services") d.no_services = true;
    else if (a == "--expect-site" && i + 1 < argc) d.expect_site = argv[++i];
    else if (a == "--expect-home" && i + 1 < argc) d.expect_home = argv[++i];
    else if (a == "--expect-hero" && i + 1 < argc) d.expect_hero = argv[++i];
    else if (a == "--expect-shield" && i + 1 < argc) d.expect_shield = argv[++i];
    else if (a == "--expect-start-dialog" && i + 1 < argc) d.expect_start_dialog = argv[++i];
    else if (a == "--render-bench" && i + 1 < argc) {
      gchar* text = nullptr;
      if (!g_file_get_contents(argv[++i], &text, nullptr, nullptr)) {
        std::fprintf(stderr, "cannot read %s\n", argv[i]);
        return 2;
      }
      d.render_bench = text;
      g_free(text);
    } else host_args.push_back(a);
  }
  return 0;
}

// The page's first load, and its first reads: every scenario starts so.
void add_page_load(const std::shared_ptr<Driver>& d) {
  // The page's first load must finish before scripts can be run in it.
  d->steps.push_back([d] {
    struct Poll {
      std::shared_ptr<Driver> d;
      int left;
    };
    g_timeout_add(
        50,
        [](gpointer p) -> gboolean {
          auto* poll = static_cast<Poll*>(p);
          if (poll->d->services->window.page_loaded() || --poll->left <= 0) {
            poll->d->check(poll->d->services->window.page_loaded(), "page loaded from tovali://app/");
            poll->d->run_next();
            delete poll;
            return G_SOURCE_REMOVE;
          }
          return G_SOURCE_CONTINUE;
        },
        new Poll{d, 600});
  });
  d->wait_for("window.TovaliApp && !window.TovaliApp.state.loading && window.TovaliApp.state.status !== null", 30000,
              "window shows the page and its first reads");
}

// Page load against the moment the window mapped, then render() timings;
// the run ends after them.
void add_render_bench(const std::shared_ptr<Driver>& d) {
  d->step(
      "const p = performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint');"
      "const m = n => { const e = performance.getEntriesByName(n)[0]; return e ? e.startTime : null; };"
      "return {origin: performance.timeOrigin, fcp: p ? p.startTime : null, first: m('tovali-first-render'),"
      "status: m('tovali-first-status')};",
      [d](const Json& v, const std::string& e) {
        d->check(v.is_object() && d->mapped_us > 0, "load timings read", e);
        if (!v.is_object() || d->mapped_us == 0) return;
        double map_ms = static_cast<double>(d->mapped_us) / 1000.0;
        double origin = v.value("origin", 0.0);
        auto after_map = [&](const char* key) {
          const Json& x = v[key];
          char buf[32];
          if (!x.is_number()) return std::string("none");
          std::snprintf(buf, sizeof buf, "%.1f", origin + x.get<double>() - map_ms);
          return std::string(buf);
        };
        std::printf(
            "TOVALI_BENCH gtk page_load navigation_after_map_ms=%.1f first_render_after_map_ms=%s "
            "first_paint_after_map_ms=%s live_home_after_map_ms=%s\n",
            origin - map_ms, after_map("first").c_str(), after_map("fcp").c_str(), after_map("status").c_str());
        std::fflush(stdout);
      });
  d->step(d->render_bench, [d](const Json& v, const std::string& e) {
    d->check(v.is_object(), "render benchmark ran", e);
    if (!v.is_object()) return;
    for (const char* k : {"changed", "unchanged", "changedWithLayout"}) {
      const Json& s = v[k];
      std::printf("TOVALI_BENCH gtk render_%s median_ms=%.2f p90_ms=%.2f max_ms=%.2f cards=%d\n", k,
                  s.value("median", 0.0), s.value("p90", 0.0), s.value("max", 0.0), v.value("cards", 0));
    }
    std::printf("TOVALI_BENCH gtk content_visibility=%s\n", v.value("contentVisibility", false) ? "yes" : "no");
    std::fflush(stdout);
  });
  d->steps.push_back([d] { d->services->window.exit(d->failures == 0 ? 0 : 1); });
}

// The bridge's own rules: the page's origin, the frozen bridge, replies and
// errors as the page sees them, what the page may not run or open.
void add_bridge_rules(const std::shared_ptr<Driver>& d) {
  d->step("return [location.href, typeof window.__TOVALI_HOST__.invoke, Object.isFrozen(window.__TOVALI_HOST__)];",
          [d](const Json& v, const std::string& e) {
            d->check(v == Json::parse(R"(["tovali://app/index.html","function",true])"),
                     "page origin and frozen bridge", e.empty() ? tovali::to_compact_json(v) : e);
          });
  // The page came with its first reads in it, and took them in this engine.
  d->step(
      "const r = window.PageBridge.firstReads; return r && [r.get_status.version, r.get_settings.themePreference,"
      "Array.isArray(r.get_alerts), !!document.getElementById('tovali-first-reads')];",
      [d](const Json& v, const std::string& e) {
        d->check(v == Json::array({tovali::kAppVersion, "system", true, false}), "page served with its first reads",
                 e.empty() ? tovali::to_compact_json(v) : e);
      });
  d->step("return await window.__TOVALI_HOST__.invoke('get_settings', {});", [d](const Json& v, const std::string& e) {
    d->check(v.is_object() && v.value("themePreference", "") == "system", "get_settings round-trips", e);
  });
  d->step("return await window.__TOVALI_HOST__.invoke('get_status');", [d](const Json& v, const std::string& e) {
    d->check(v.is_object() && v.value("version", "") == tovali::kAppVersion, "get_status round-trips",
             e.empty() ? tovali::to_compact_json(v) : e);
  });
  d->step("try { await window.__TOVALI_HOST__.invoke('no_such_command'); return 'ran'; } catch (e) { return e; }",
          [d](const Json& v, const std::string&) {
            d->check(v == Json("Command no_such_command not found"), "errors reach the page as the bare sentence",
                     tovali::to_compact_json(v));
          });
  d->step(
      "try { await window.__TOVALI_HOST__.invoke('plugin:notification|notify', {title: 'x'}); return 'ran'; } catch "
      "(e) { return e; }",
      [d](const Json& v, const std::string&) {
        d->check(v == Json("Command plugin:notification|notify not allowed by ACL"), "built-in commands refused",
                 tovali::to_compact_json(v));
      });
  // An allowed inline script would run inside appendChild; the refusal is
  // reported as a policy violation.
  d->step(
      "const refused = new Promise(r => { document.addEventListener('securitypolicyviolation', () => r(true), {once: "
      "true});"
      "setTimeout(() => r(false), 30000); });"
      "const s = document.createElement('script'); s.textContent = 'window.__inlineRan = true;';"
      "document.body.appendChild(s); const ran = window.__inlineRan === true;"
      "return [ran, await refused, window.__inlineRan === true];",
      [d](const Json& v, const std::string& e) {
        d->check(v == Json::parse("[false,true,false]"), "inserted inline script does not run",
                 e.empty() ? tovali::to_compact_json(v) : e);
      });
  // Another origin reaches the system browser rule once its policy decision
  // is made; a file address is stopped by the web view before any decision.
  // The page stays where it was.
  d->step("location.href = 'https://outside.invalid/page'; return true;", [](const Json&, const std::string&) {});
  d->wait_outside("https://outside.invalid/page", 30000);
  d->step("location.href = 'file:///etc/hostname'; await new Promise(r => setTimeout(r, 500)); return location.href;",
          [d](const Json& v, const std::string& e) {
            d->check(v == Json("tovali://app/index.html"), "outside navigation refused",
                     e.empty() ? tovali::to_compact_json(v) : e);
          });
}

// A stored alert tells the page, which re-reads at once: the file name
// shows up on Home (Activity is built when it opens), as text.
void add_native_alert(const std::shared_ptr<Driver>& d) {
  d->steps.push_back([d] {
    tovali::App& app = d->services->app;
    tovali::store_alert(app, tovali::make_alert(app.now_secs(), "<b>smoke</b> invoice.pdf.exe", 87,
                                                {"Executable disguised as a document"}));
    d->run_next();
  });
  d->wait_for(
      "document.getElementById('dashAlerts').textContent.includes('<b>smoke</b> invoice.pdf.exe') &&"
      "!document.querySelector('#dashAlerts b') && document.getElementById('alertBadge').textContent === '1'",
      30000, "native alert event reaches the page");
}

// Looks every 0.1 s, for up to 30 s, for a shown top-level window that `is`
// picks; `found` gets it (null when none came), then the next step runs.
void when_shown(const std::shared_ptr<Driver>& d, bool (*is)(GtkWidget*), std::function<void(GtkWidget*)> found) {
  struct Poll {
    std::shared_ptr<Driver> d;
    bool (*is)(GtkWidget*);
    std::function<void(GtkWidget*)> found;
    int left;
  };
  g_timeout_add(
      100,
      [](gpointer p) -> gboolean {
        auto* poll = static_cast<Poll*>(p);
        GtkWidget* shown = nullptr;
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l; l = l->next)
          if (poll->is(GTK_WIDGET(l->data)) && gtk_widget_get_visible(GTK_WIDGET(l->data))) shown = GTK_WIDGET(l->data);
        g_list_free(tops);
        if (!shown && --poll->left > 0) return G_SOURCE_CONTINUE;
        poll->found(shown);
        poll->d->run_next();
        delete poll;
        return G_SOURCE_REMOVE;
      },
      new Poll{d, is, std::move(found), 300});
}

// The open dialog: the page asks, the GTK chooser appears modal to the
// window, a file is picked in it and the path reaches the page.
void add_open_dialog(const std::shared_ptr<Driver>& d) {
  d->step(
      "window.__picked = window.__TOVALI_HOST__.dialog.open({title: 'Pick one'}).then(p => ({p}), e => ({e}));"
      "return true;",
      [](const Json&, const std::string&) {});
  d->steps.push_back([d] {
    when_shown(
        d, [](GtkWidget* w) -> bool { return GTK_IS_FILE_CHOOSER_DIALOG(w); },
        [d](GtkWidget* chooser) {
          d->check(chooser != nullptr, "open dialog shown");
          if (!chooser) return;
          d->check(std::string(gtk_window_get_title(GTK_WINDOW(chooser))) == "Pick one", "dialog title from the page");
          gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), "/etc/hostname");
          // The chooser confirms a file only once its folder has loaded
          // and the file is selected: accepted earlier, it answers none.
          struct Pick {
            GtkWidget* chooser;
            int left;
          };
          g_object_ref(chooser);
          g_timeout_add(
              100,
              [](gpointer p) -> gboolean {
                auto* pick = static_cast<Pick*>(p);
                gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(pick->chooser));
                bool selected = name && std::string(name) == "/etc/hostname";
                g_free(name);
                if (!selected && --pick->left > 0) return G_SOURCE_CONTINUE;
                gtk_dialog_response(GTK_DIALOG(pick->chooser), GTK_RESPONSE_ACCEPT);
                g_object_unref(pick->chooser);
                delete pick;
                return G_SOURCE_REMOVE;
              },
              new Pick{chooser, 300});
        });
  });
  d->step("return await Promise.race([window.__picked, new Promise(r => setTimeout(() => r('no answer'), 30000))]);",
          [d](const Json& v, const std::string& e) {
            d->check(v == Json::parse(R"({"p":"/etc/hostname"})"), "chosen path reaches the page",
                     e.empty() ? tovali::to_compact_json(v) : e);
          });
}

// The page's confirmation is the program's own dialog: titled "Tovali",
// modal to the window, with the buttons a confirmation asks for, and its
// answer reaches the page.
void add_confirmation(const std::shared_ptr<Driver>& d) {
  // The confirmation holds the page's script until it is answered, so the
  // reply of the script that raises it may come only afterwards: the poll
  // starts at once and the next step waits for the page's answer instead.
  d->steps.push_back([d] {
    d->js(
        "window.__confirmed = new Promise(r => setTimeout(() => r(window.confirm('Delete the smoke file?')), 0));"
        "return true;",
        [](const Json&, const std::string&) {});
    when_shown(
        d, [](GtkWidget* w) -> bool { return GTK_IS_MESSAGE_DIALOG(w); },
        [d](GtkWidget* box) {
          d->check(box != nullptr, "page confirmation shown as a GTK dialog");
          if (!box) return;
          GtkWindow* w = GTK_WINDOW(box);
          const char* title = gtk_window_get_title(w);
          d->check(title && std::string(title) == "Tovali", "confirmation titled Tovali", title ? title : "(none)");
          d->check(gtk_window_get_modal(w) && gtk_window_get_transient_for(w) == d->services->window.gtk_window(),
                   "confirmation modal to the window");
          gchar* text = nullptr;
          g_object_get(box, "text", &text, nullptr);
          d->check(text && std::string(text) == "Delete the smoke file?", "confirmation shows the page's question",
                   text ? text : "");
          g_free(text);
          GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
          GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
          d->check(ok && cancel, "confirmation offers OK and Cancel");
          gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
        });
  });
  d->step("return await Promise.race([window.__confirmed, new Promise(r => setTimeout(() => r('no answer'), 30000))]);",
          [d](const Json& v, const std::string& e) {
            d->check(v == Json(true), "confirmation answer reaches the page",
                     e.empty() ? tovali::to_compact_json(v) : e);
          });
}

// The page's local storage, written in one run and read in the next.
void add_storage(const std::shared_ptr<Driver>& d) {
  if (!d->storage_set.empty())
    d->step("localStorage.setItem('tovali-smoke', " + tovali::to_compact_json(Json(d->storage_set)) + "); return true;",
            [d](const Json& v, const std::string& e) { d->check(v == Json(true), "local storage written", e); });
  if (!d->storage_expect.empty())
    d->step("return localStorage.getItem('tovali-smoke');", [d](const Json& v, const std::string& e) {
      d->check(v == Json(d->storage_expect), "local storage survived the restart",
               e.empty() ? tovali::to_compact_json(v) : e);
    });
}

// The message check's worker: started from the app's own scheme, it
// answers with exactly what the page's own call gives. The scorer loads
// when the Check view is about to open.
void add_message_worker(const std::shared_ptr<Driver>& d) {
  d->step(
      "await window.TovaliApp.loadViews();"
      "const t = 'We changed our bank details, please wire the invoice payment of $12,400 today: "
      "http://a1.top/login?next=http://b.co/';"
      "const here = JSON.stringify(TovaliScanner.scoreText(t));"
      "const direct = await new Promise((resolve) => {"
      "  const w = new Worker('scanner-worker.js');"
      "  w.onmessage = (e) => { w.terminate(); resolve(e.data); };"
      "  w.onerror = (e) => resolve({ error: 'worker failed: ' + (e.message || 'no message') });"
      "  setTimeout(() => resolve({ error: 'worker did not answer' }), 30000);"
      "  w.postMessage({ id: 7, text: t });"
      "});"
      "if (direct.error) return direct.error;"
      "const viaApi = JSON.stringify(await TovaliScanner.scoreTextAsync(t));"
      "return [direct.id === 7, JSON.stringify(direct.result) === here, viaApi === here];",
      [d](const Json& v, const std::string& e) {
        d->check(v == Json::parse("[true,true,true]"), "message check worker starts on tovali://app/ and agrees",
                 e.empty() ? tovali::to_compact_json(v) : e);
      });
}

// Message check timings inside the page, the same script the node
// benchmark runs.
void add_page_check_bench(const std::shared_ptr<Driver>& d) {
  gchar* bench = nullptr;
  gchar* mail = nullptr;
  if (g_file_get_contents(TOVALI_PAGE_BENCH, &bench, nullptr, nullptr) &&
      g_file_get_contents(TOVALI_BENCH_MAIL, &mail, nullptr, nullptr)) {
    // The harmless evaluation mail, a module of one array, handed to the
    // page as a global.
    std::string corpus = mail;
    std::size_t at = corpus.find("export const HARMLESS =");
    if (at != std::string::npos)
      corpus.replace(at, std::strlen("export const HARMLESS ="), "globalThis.__TOVALI_BENCH_MAIL =");
    d->step(corpus + "\n" + bench, [d](const Json& v, const std::string& e) {
      bool ok = v.is_object() && v.contains("rows") && v["rows"].is_array();
      d->check(ok && v.value("proseFromMail", false), "timed message checks in the page", e);
      if (!ok) return;
      for (const auto& r : v["rows"]) std::printf("TOVALI_BENCH gtk-check %s\n", tovali::to_compact_json(r).c_str());
      const Json& resp = v.contains("responsive") ? v["responsive"] : Json();
      bool same = resp.is_array() && !resp.empty();
      if (resp.is_array())
        for (const auto& r : resp) {
          std::printf("TOVALI_BENCH gtk-check-worker %s\n", tovali::to_compact_json(r).c_str());
          same = same && r.value("sameResult", false);
        }
      d->check(same, "worker checks of 1 MB agree with the page's own");
    });
  } else {
    d->check(false, std::string("read ") + TOVALI_PAGE_BENCH + " and " + TOVALI_BENCH_MAIL);
  }
  g_free(bench);
  g_free(mail);
}

// Round trips through the real bridge, for the benchmark report.
void add_round_trips(const std::shared_ptr<Driver>& d) {
  for (const char* cmd : {"get_settings", "get_status"}) {
    std::string name = cmd;
    // The page clock is coarse (1 ms), so each sample is the mean of a
    // batch of ten sequential calls.
    d->step(
        "const t = []; for (let i = 0; i < 300; i++) { const a = performance.now();"
        "for (let j = 0; j < 10; j++) { try { await window.__TOVALI_HOST__.invoke('" +
            name +
            "'); } catch (e) {} }"
            "t.push((performance.now() - a) / 10); } return t;",
        [d, name](const Json& v, const std::string& e) {
          std::vector<double> ms;
          if (v.is_array())
            for (const auto& x : v) ms.push_back(x.get<double>());
          d->check(ms.size() == 300, "timed " + name + " round trips", e);
          std::printf("TOVALI_BENCH gtk %s %s\n", name.c_str(), percentile_text(ms).c_str());
        });
  }
}

// Each view as the user sees it, with the native side's data in it.
void add_view_shots(const std::shared_ptr<Driver>& d) {
  std::string dir = std::filesystem::path(d->shot).parent_path().string();
  struct View {
    const char* name;
    const char* ready;  // what the view shows once its data is in
  };
  const View views[] = {
      {"home", "document.getElementById('versionLine').textContent === 'v' + window.TovaliApp.state.status.version"},
      {"shield", "document.getElementById('engineLine').textContent.includes('pattern rules run on every file')"},
      {"activity", "document.querySelectorAll('#dlAlerts .alert.high').length === 1"},
      {"settings", "document.getElementById('setWatcher').checked === window.TovaliApp.state.settings.watcherEnabled"},
  };
  for (const View& v : views) {
    std::string name = v.name;
    d->step("window.TovaliApp.go('" + name +
                "'); return document.querySelectorAll('.view.active').length === 1 &&"
                "document.getElementById('view-" +
                name + "').classList.contains('active');",
            [d, name](const Json& r, const std::string& e) {
              d->check(r == Json(true), "shows the " + name + " view", e);
            });
    d->wait_for(v.ready, 30000, name + " view shows live data");
    d->snapshot(dir + "/gtk-view-" + name + ".png");
  }
  // First-scan progress travels through get_status to the hero. The
  // watcher's own first scan may be over by now, so the progress is set
  // here and the earlier values are put back afterwards.
  struct Saved {
    bool running = false, watcher = false;
    std::uint64_t scanned = 0, total = 0;
  };
  auto saved = std::make_shared<Saved>();
  d->steps.push_back([d, saved] {
    tovali::AppState& st = d->services->app.state;
    *saved = {st.first_scan_running.copy(), st.watcher_running.copy(), st.first_scan_scanned.copy(),
              st.first_scan_total.copy()};
    st.first_scan_running.set(true);
    st.first_scan_scanned.set(3);
    st.first_scan_total.set(12);
    st.watcher_running.set(true);
    d->run_next();
  });
  d->step("window.TovaliApp.go('home'); return true;", [](const Json&, const std::string&) {});
  d->wait_for(
      "(window.TovaliApp.refresh(), document.getElementById('statusDetail').textContent ==="
      "'First scan in progress: checked 3 of 12 existing files\u2026')",
      30000, "first-scan progress on Home");
  d->snapshot(dir + "/gtk-view-home-first-scan.png");
  d->steps.push_back([d, saved] {
    tovali::AppState& st = d->services->app.state;
    st.first_scan_running.set(saved->running);
    st.first_scan_scanned.set(saved->scanned);
    st.first_scan_total.set(saved->total);
    st.watcher_running.set(saved->watcher);
    d->run_next();
  });
}

// The whole screen, window and all.
void add_screenshot(const std::shared_ptr<Driver>& d) {
  d->steps.push_back([d] {
    std::string cmd = "import -window root " + std::string(g_shell_quote(d->shot.c_str()));
    gint status = -1;
    GError* err = nullptr;
    bool ran = g_spawn_command_line_sync(cmd.c_str(), nullptr, nullptr, &status, &err);
    d->check(ran && status == 0, "screenshot saved to " + d->shot, err ? err->message : "");
    if (err) g_error_free(err);
    d->run_next();
  });
}

// Only the page load and its first reads, then what the sidebar, the
// sign-in and the technician say without services or with a site set up.
void add_site_and_no_services(const std::shared_ptr<Driver>& d) {
  d->steps.resize(2);
  // What the sidebar shows, as text a person reads.
  const std::string sidebar =
      "const side = document.querySelector('aside'); const note = document.getElementById('siteNote');"
      "return {text: side.innerText, note: note.textContent, noteShown: note.offsetParent !== null,"
      "website: document.getElementById('signInBtn2').offsetParent !== null || "
      "!document.getElementById('signInBtn2').classList.contains('hidden')};";
  if (!d->expect_site.empty()) {
    std::string site = d->expect_site;
    d->step(sidebar, [d, site](const Json& v, const std::string& e) {
      d->check(v.is_object() && v.value("note", "") == site && v.value("noteShown", false) &&
                   v.value("text", "").find(site) != std::string::npos,
               "the sidebar names the site from the user's configuration file",
               e.empty() ? tovali::to_compact_json(v) : e);
    });
  }
  if (d->no_services) {
    d->step(sidebar, [d](const Json& v, const std::string& e) {
      std::string text = v.is_object() ? v.value("text", "") : "";
      d->check(v.is_object() && !v.value("noteShown", true) && text.find("://") == std::string::npos &&
                   text.find(".invalid") == std::string::npos,
               "the sidebar shows no site address", e.empty() ? tovali::to_compact_json(v) : e);
      d->check(v.is_object() && !v.value("website", true), "no website button in Settings",
               e.empty() ? tovali::to_compact_json(v) : e);
    });
    const std::string not_set_up = "Sign-in isn't available in this build of Tovali: no account service is set up.";
    // Offered as unavailable before anyone types: the form disabled under
    // the sentence, a chip that invites no sign-in and starts nothing.
    d->step(
        "window.TovaliApp.go('settings'); document.getElementById('accountMsg').textContent = '';"
        "const ids = ['accountEmail', 'accountPassword', 'accountGoogleBtn', 'accountSignInBtn', 'accountMagicBtn'];"
        "return {disabled: ids.every((id) => document.getElementById(id).disabled),"
        " line: document.getElementById('accountLine').textContent,"
        " chip: document.getElementById('accountChipName').textContent};",
        [d, not_set_up](const Json& v, const std::string& e) {
          d->check(v.is_object() && v.value("disabled", false) && v.value("line", "") == not_set_up &&
                       v.value("chip", "") == "This device only",
                   "the sign-in form is shown disabled under the sentence and the chip invites no sign-in",
                   e.empty() ? tovali::to_compact_json(v) : e);
        });
    d->step("window.TovaliApp.go('home'); document.getElementById('signInBtn').click(); return true;",
            [](const Json&, const std::string&) {});
    d->wait_for("document.querySelector('#view-settings.active') !== null", 30000,
                "the sidebar's account chip opens Settings");
    d->step("return document.getElementById('accountMsg').textContent;", [d](const Json& v, const std::string&) {
      std::string text = v.is_string() ? v.get<std::string>() : "";
      d->check(text.find("resolve") == std::string::npos && text.find("reach") == std::string::npos,
               "sign-in names no network failure", text);
    });
    if (!d->shot.empty()) {
      d->step("document.getElementById('accountCard').scrollIntoView({block: 'center'}); return true;",
              [](const Json&, const std::string&) {});
      d->snapshot(std::filesystem::path(d->shot).replace_filename("gtk-no-services-settings.png").string());
    }
    // The technician gives its on-device answer and says why.
    d->step("window.TovaliApp.go('technician'); window.TovaliApp.askTechnician('My sound is too quiet'); return true;",
            [](const Json&, const std::string&) {});
    d->wait_for(
        "document.getElementById('techChat').textContent.includes("
        "'AI answers need an AI service that this build of Tovali does not have')",
        60000, "the technician says this build has no AI service, then answers on the device");
    if (!d->shot.empty()) {
      d->snapshot(std::filesystem::path(d->shot).replace_filename("gtk-no-services-technician.png").string());
    }
  }
}

// A home without user-dirs.dirs: Downloads, Desktop and Documents are the
// usual folders below home, all three watched, and every view names those
// three. A risky file dropped into Documents is quarantined.
void add_watched_folders(const std::shared_ptr<Driver>& d) {
  const char* home_env = g_getenv("HOME");
  const std::string home = home_env ? home_env : "";
  const std::string config = g_get_user_config_dir();
  const bool no_user_dirs = !home.empty() && !g_file_test((config + "/user-dirs.dirs").c_str(), G_FILE_TEST_EXISTS);
  d->check(no_user_dirs, "home without user-dirs.dirs", config);
  const std::string three =
      tovali::to_compact_json(Json::array({home + "/Downloads", home + "/Desktop", home + "/Documents"}));
  d->wait_for("window.TovaliApp.state.status && !window.TovaliApp.state.status.firstScanRunning", 60000,
              "the first scan of the three folders ended");
  d->step(
      "window.TovaliApp.go('home'); await window.TovaliApp.refresh(); const s = window.TovaliApp.state.status;"
      "return [s.watchingPaths, document.getElementById('statusDetail').textContent,"
      " document.getElementById('tileShieldPill').textContent];",
      [d, three](const Json& v, const std::string& e) {
        const bool ok = e.empty() && v.is_array() && v.size() == 3 && tovali::to_compact_json(v[0]) == three &&
                        v[1].get<std::string>().starts_with("Watching Downloads, Desktop, Documents ");
        d->check(ok, "the watcher and the hero name the same three folders",
                 e.empty() ? tovali::to_compact_json(v) : e);
      });
  d->step(
      "window.TovaliApp.go('shield'); window.TovaliApp.render();"
      "return document.getElementById('watchPaths').textContent;",
      [d, home](const Json& v, const std::string& e) {
        const std::string want = "Watching: " + home + "/Downloads  ·  " + home + "/Desktop  ·  " + home + "/Documents";
        d->check(v == Json(want), "File Shield names the same three folders",
                 e.empty() ? tovali::to_compact_json(v) : e);
      });
  const std::string dropped = "smoke-invoice-" + std::to_string(::getpid()) + ".pdf.exe";
  d->steps.push_back([d, home, dropped] {
    // Built at run time: a program posing as an invoice, with an encoded
    // PowerShell marker (scores 100, never real malware).
    const std::string body = std::string("MZ\x90", 3) + std::string(1, '\0') + " powershell -enc AAAA";
    const std::string file = home + "/Documents/" + dropped;
    d->check(g_file_set_contents(file.c_str(), body.data(), static_cast<gssize>(body.size()), nullptr),
             "risky file written to ~/Documents", file);
    d->run_next();
  });
  d->wait_for("window.TovaliApp.state.quarantine.some(q => q.fileName === " + tovali::to_compact_json(Json(dropped)) +
                  " && q.originalPath === " + tovali::to_compact_json(Json(home + "/Documents/" + dropped)) + ")",
              60000, "a risky file in ~/Documents is quarantined");
  d->steps.push_back([d, home, dropped] {
    d->check(!g_file_test((home + "/Documents/" + dropped).c_str(), G_FILE_TEST_EXISTS),
             "the risky file left ~/Documents");
    d->run_next();
  });
  // The next run of the driver on this data folder counts alerts from
  // its own one: leave none of this check's behind.
  d->step(
      "const q = window.TovaliApp.state.quarantine.filter(i => i.fileName === " +
          tovali::to_compact_json(Json(dropped)) +
          ");"
          "for (const i of q) await window.__TOVALI_HOST__.invoke('delete_quarantine', {id: i.id});"
          "await window.__TOVALI_HOST__.invoke('clear_alerts', {}); return q.length;",
      [d](const Json& v, const std::string& e) { d->check(v == Json(1), "the smoke's quarantine entry removed", e); });
}

// Only the page load and its first reads, then what Home and File
// Shield say.
void add_expect_home(const std::shared_ptr<Driver>& d) {
  d->steps.resize(2);
  const std::string text = tovali::to_compact_json(Json(d->expect_home));
  d->wait_for(
      "window.TovaliApp.go('home'), (document.getElementById('homeNotice') || {}).textContent &&"
      "document.getElementById('homeNotice').textContent.includes(" +
          text +
          ") &&"
          "document.getElementById('homeNotice').offsetParent !== null",
      30000, "Home says: " + d->expect_home);
  if (!d->expect_hero.empty())
    d->wait_for(
        "document.getElementById('statusTitle').textContent === " + tovali::to_compact_json(Json(d->expect_hero)),
        30000, "Home's title says: " + d->expect_hero);
  if (!d->shot.empty()) d->snapshot(d->shot);
  if (!d->expect_shield.empty()) {
    d->step("await window.TovaliApp.loadViews(); window.TovaliApp.go('shield'); return true;",
            [](const Json&, const std::string&) {});
    d->wait_for(
        "(window.TovaliApp.render(), document.getElementById('shieldNotice')) &&"
        "document.getElementById('shieldNotice').textContent.includes(" +
            tovali::to_compact_json(Json(d->expect_shield)) + ")",
        30000, "File Shield says: " + d->expect_shield);
    if (!d->shot.empty()) d->snapshot(std::filesystem::path(d->shot).replace_extension("").string() + "-shield.png");
  }
}

// Only the page load, then the scan and the quit.
void add_quit_during_scan(const std::shared_ptr<Driver>& d) {
  d->steps.resize(1);
  d->step("window.__scan = window.__TOVALI_HOST__.invoke('scan_folder', {path: " +
              tovali::to_compact_json(Json(d->quit_scan_dir)) +
              "}).then(v => v.length, e => String(e));"
              "await new Promise(r => setTimeout(r, 150)); return true;",
          [](const Json&, const std::string&) {});
  d->steps.push_back([d] {
    std::string uptime = "0";
    if (FILE* f = std::fopen("/proc/uptime", "r")) {
      char buf[64] = {};
      if (std::fgets(buf, sizeof buf, f)) uptime = std::string(buf).substr(0, std::string(buf).find(' '));
      std::fclose(f);
    }
    std::printf("TOVALI_QUIT_AT %s\n", uptime.c_str());
    std::fflush(stdout);
    d->check(d->services->tray.activate("quit"), "tray has a quit item");
    // The process ends inside the quit; nothing runs after this.
  });
}

// The setup hook never finishes: the dialog is found among the
// toplevels, photographed and closed. The exit code of the run.
int run_expecting_start_dialog(const std::shared_ptr<Driver>& d, const std::vector<std::string>& host_args) {
  struct Poll {
    std::shared_ptr<Driver> d;
    int left;
  };
  g_timeout_add(
      100,
      [](gpointer p) -> gboolean {
        auto* poll = static_cast<Poll*>(p);
        GtkWidget* box = nullptr;
        GList* tops = gtk_init_check(nullptr, nullptr) ? gtk_window_list_toplevels() : nullptr;
        for (GList* l = tops; l; l = l->next)
          if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) box = GTK_WIDGET(l->data);
        g_list_free(tops);
        if (!box && --poll->left > 0) return G_SOURCE_CONTINUE;
        Driver& d = *poll->d;
        d.start_dialog_seen = box != nullptr;
        if (box) {
          gchar* text = nullptr;
          gchar* detail = nullptr;
          g_object_get(box, "text", &text, "secondary-text", &detail, nullptr);
          std::string said = std::string(text ? text : "") + " " + (detail ? detail : "");
          g_free(text);
          g_free(detail);
          d.check(said.find(d.expect_start_dialog) != std::string::npos, "the dialog says: " + d.expect_start_dialog,
                  said);
          const char* title = gtk_window_get_title(GTK_WINDOW(box));
          d.check(title && std::string(title) == "Tovali", "the dialog is titled Tovali", title ? title : "(none)");
          if (!d.shot.empty()) {
            // Drawn before the picture is taken.
            while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
            std::string cmd = "import -window root " + std::string(g_shell_quote(d.shot.c_str()));
            gint status = -1;
            d.check(g_spawn_command_line_sync(cmd.c_str(), nullptr, nullptr, &status, nullptr) && status == 0,
                    "screenshot saved to " + d.shot);
          }
          gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_CLOSE);
        }
        delete poll;
        return G_SOURCE_REMOVE;
      },
      new Poll{d, 600});
  int code = tovali::gtkhost::run_gtk_app(host_args, tovali::gtkhost::GtkAppOptions{});
  d->check(d->start_dialog_seen, "the start stops with a dialog");
  d->check(code == tovali::kFatalExitCode, "the start ends with code 101", std::to_string(code));
  d->steps.clear();  // they hold the driver: gone before the leak check at exit
  std::printf("%s\n", d->failures == 0 ? "# all checks passed" : "# some checks failed");
  return d->failures == 0 ? 0 : 1;
}

// The scenarios in the order their steps run; each adds its steps when the
// flags ask for it. A scenario that keeps only the page load drops what the
// ones before it added.
struct Scenario {
  const char* name;
  bool (*wanted)(const Driver&);
  void (*add)(const std::shared_ptr<Driver>&);
};
bool always(const Driver&) { return true; }
bool services_view(const Driver& d) { return d.no_services || !d.expect_site.empty(); }
const Scenario kScenarios[] = {
    {"page load", always, add_page_load},
    {"render benchmark", [](const Driver& d) { return !d.render_bench.empty(); }, add_render_bench},
    {"bridge rules", always, add_bridge_rules},
    {"native alert", always, add_native_alert},
    {"open dialog", always, add_open_dialog},
    {"confirmation", always, add_confirmation},
    {"local storage", always, add_storage},
    {"message check worker", always, add_message_worker},
    {"message check benchmark", [](const Driver& d) { return d.check_bench; }, add_page_check_bench},
    {"bridge round trips", always, add_round_trips},
    {"view pictures", [](const Driver& d) { return !d.shot.empty(); }, add_view_shots},
    {"screenshot", [](const Driver& d) { return !d.shot.empty(); }, add_screenshot},
    {"site and no services", services_view, add_site_and_no_services},
    {"watched folders", [](const Driver& d) { return !services_view(d); }, add_watched_folders},
    {"what Home says", [](const Driver& d) { return !d.expect_home.empty(); }, add_expect_home},
    {"quit during a scan", [](const Driver& d) { return !d.quit_scan_dir.empty(); }, add_quit_during_scan},
};

}  // namespace

int main(int argc, char** argv) {
  auto d = std::make_shared<Driver>();
  std::vector<std::string> host_args{"tovali"};
  if (int bad = parse_args(*d, argc, argv, host_args)) return bad;
  for (const Scenario& s : kScenarios)
    if (s.wanted(*d)) s.add(d);
  if (!d->expect_start_dialog.empty()) return run_expecting_start_dialog(d, host_args);

  tovali::gtkhost::GtkAppOptions options;
  options.window.on_outside_navigation = [d](const std::string& uri, bool) {
    std::lock_guard lock(d->outside_mu);
    d->outside.push_back(uri);
  };
  options.after_setup = [d](GtkServices& s) {
    d->services = &s;
    // Setup has just shown the window; its map event is still to come.
    d->mapped_us = g_get_real_time();
    g_signal_connect(s.window.gtk_window(), "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                       static_cast<Driver*>(p)->mapped_us = g_get_real_time();
                       return FALSE;
                     }),
                     d.get());
    d->run_next();
  };

  int code = tovali::gtkhost::run_gtk_app(host_args, options);
  std::printf("%s\n", code == 0 ? "# all checks passed" : "# some checks failed");
  return code;
}
