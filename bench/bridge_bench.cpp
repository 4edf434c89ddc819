// Page-call round trips through each transport, and serving index.html
// with its policy rewrite. The GTK transport is timed by the window smoke
// test (tests/gtk), which prints "TOVALI_BENCH gtk …" lines.
//
// Each round-trip benchmark also reports the median and 99th percentile of
// single calls as counters (microseconds).

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "core/app/app.h"
#include "core/wiring/make_app.h"
#include "host/bridge/assets.h"
#include "host/bridge/context.h"
#include "host/bridge/event_hub.h"
#include "host/bridge/loopback_host.h"
#include "host/bridge/router.h"
#include "platform/fake/fake_autostart.h"

namespace tovali::bridge {
namespace {

struct Fixture {
  FakeAutostart autostart;
  EventHub events;
  std::unique_ptr<App> owner = make_app(Config{}, [this] {
    Platform p;
    p.autostart = &autostart;
    p.events = &events;
    return p;
  }());
  App& app = *owner;
  Context ctx = build_app_context(Config{});
};

void report(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// The router and dispatcher alone, no transport: the floor of every host.
void BM_RouterRoundTrip(benchmark::State& state, const std::string& cmd) {
  Fixture f;
  Router router(f.app.dispatcher(), f.events, nullptr, kAppOrigin);
  Caller caller{"main", kAppOrigin};
  std::vector<double> us;
  std::mutex mu;
  std::condition_variable cv;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    bool done = false;
    router.call(caller, "bench", cmd, Json::object(), Reply([&](bool, const Json& v) {
                  benchmark::DoNotOptimize(v);
                  std::lock_guard lock(mu);
                  done = true;
                  cv.notify_one();
                }));
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  report(state, us);
}
BENCHMARK_CAPTURE(BM_RouterRoundTrip, get_status, std::string("get_status"))->UseRealTime();
BENCHMARK_CAPTURE(BM_RouterRoundTrip, get_settings, std::string("get_settings"))->UseRealTime();

// POST /__ipc on the dev host over a kept-alive loopback connection, with
// every guard check, the JSON envelope and the reply.
void BM_LoopbackRoundTrip(benchmark::State& state, const std::string& cmd) {
  Fixture f;
  LoopbackHost host(f.ctx, &f.app.dispatcher(), &f.events, nullptr);
  if (!host.start().ok()) {
    state.SkipWithError("could not listen on 127.0.0.1");
    return;
  }
  httplib::Client client("127.0.0.1", host.port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);  // as browsers do
  auto auth = client.Get("/__auth?token=" + host.token());
  if (!auth || auth->status != 303) {
    state.SkipWithError("token exchange failed");
    return;
  }
  std::string set = auth->get_header_value("Set-Cookie");
  httplib::Headers headers{{"Cookie", set.substr(0, set.find(';'))}, {"Origin", host.origin()}};
  std::string body = R"({"cmd":")" + cmd + R"(","args":{},"page":"bench"})";
  std::vector<double> us;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto r = client.Post("/__ipc", headers, body, "application/json");
    if (!r || r->status != 200) {
      state.SkipWithError("call failed");
      break;
    }
    benchmark::DoNotOptimize(r->body);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  report(state, us);
  host.stop();
}
BENCHMARK_CAPTURE(BM_LoopbackRoundTrip, get_status, std::string("get_status"))->UseRealTime();
BENCHMARK_CAPTURE(BM_LoopbackRoundTrip, get_settings, std::string("get_settings"))->UseRealTime();

// One request for "/": decompress index.html, inject the bridge script,
// rewrite the policy. Nothing is cached between requests.
void BM_ServeIndexHtml(benchmark::State& state) {
  Context ctx = build_app_context(Config{});
  AssetServer server(ctx);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = server.serve("/");
    benchmark::DoNotOptimize(r);
    bytes += r.ok() ? r->body.size() : 0;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ServeIndexHtml);

// Every page file once, as a page load asks for them.
void BM_ServeWholePage(benchmark::State& state) {
  Context ctx = build_app_context(Config{});
  AssetServer server(ctx);
  const char* paths[] = {"/", "/styles.css", "/rules.js", "/scanner.js", "/technician.js", "/app.js"};
  for (auto _ : state) {
    for (const char* p : paths) {
      auto r = server.serve(p);
      benchmark::DoNotOptimize(r);
    }
  }
}
BENCHMARK(BM_ServeWholePage);

}  // namespace
}  // namespace tovali::bridge

BENCHMARK_MAIN();
