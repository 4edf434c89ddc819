// Account costs on a full queue: the status reply the page polls every 15 s
// (the count comes from the queue's last read or write, not the file), and
// one append to a full queue (read, drop the oldest, atomic rewrite with
// fsync). Then the upload rate of a flush against the stub service on
// loopback, answering at once or after 120 ms per upload, with a new event
// recorded for every fourth upload.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/account/account.h"
#include "core/account/events.h"
#include "core/account/status.h"
#include "core/account/sync.h"
#include "core/app/app.h"
#include "core/app/dispatcher.h"
#include "core/wiring/make_app.h"
#include "platform/linux/curl_http_client.h"
#include "stub/stub_account_service.h"

namespace tovali {
namespace {

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<App> owner = make_app(Config{}, Platform{});
  App& app = *owner;
  Fixture() {
    char tmpl[] = "/tmp/tovali-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    app.state.data_dir.set(dir);
    app.state.session.set(Session{"a", "r", 4000000000, "user-1", "ann@example.com", "Ann", std::nullopt});
    app.state.device_id.set("device-1");
    std::vector<QueuedEvent> rows;
    for (int i = 0; i < 500; ++i) {
      Json p = Json::object();
      p["device_id"] = "device-1";
      p["kind"] = "download";
      p["level"] = "high";
      p["metadata"] = {{"flags", {"Double extension hides the real file type", "Risky file type"}},
                       {"source", "desktop-app"}};
      p["score"] = 80;
      p["user_id"] = "user-1";
      rows.push_back(QueuedEvent{"scan_events", sorted_keys(p), 0, 1700000000, 1700000000});
    }
    (void)app.account().queue.save(dir, rows);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

void BM_GetAccountStatus500Queued(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    bool done = false;
    Reply reply([&](bool, const Json& v) {
      benchmark::DoNotOptimize(v);
      done = true;
    });
    f.app.dispatcher().invoke_handler("get_account_status", Json::object(), reply);
    if (!done) state.SkipWithError("no inline reply");
  }
  state.counters["queuedEvents"] = static_cast<double>(account_status(f.app).queued_events);
}
BENCHMARK(BM_GetAccountStatus500Queued)->Unit(benchmark::kMicrosecond);

void BM_EnqueueOnFullQueue(benchmark::State& state) {
  Fixture f;
  Json payload = Json::object();
  payload["kind"] = "upload";
  payload["score"] = 10;
  for (auto _ : state) f.app.account().queue.enqueue(f.dir, "scan_events", payload, 1700000001);
  state.counters["rows"] = static_cast<double>(f.app.account().queue.count(f.dir));
}
BENCHMARK(BM_EnqueueOnFullQueue)->Unit(benchmark::kMicrosecond);

// One flush of `range(1)` queued events against a service that takes
// `range(0)` ms per upload; events/s is what reached the service.
void BM_FlushToStub(benchmark::State& state) {
  const auto delay = std::chrono::milliseconds(state.range(0));
  const int rows = static_cast<int>(state.range(1));
  stub::StubAccountService service;
  CurlHttpClient http;
  Config cfg;
  cfg.account_base_url = service.base_url();
  cfg.account_publishable_key = "sb_publishable_0123456789abcdefghijklmnopqrstu";
  char tmpl[] = "/tmp/tovali-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  auto owner = make_app(cfg, Platform{.http = &http});
  App& app = *owner;
  app.state.data_dir.set(dir);
  EventQueue& queue = app.account().queue;
  std::atomic<int> uploads{0};
  service.handle("POST", "/rest/v1/scan_events", [&](const stub::RecordedRequest&) {
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    // Steady new events while the flush runs.
    if (uploads.fetch_add(1) % 4 == 3) {
      Json p = Json::object();
      p["kind"] = "upload";
      queue.enqueue(dir, "scan_events", p, 1700000000);
    }
    return stub::StubReply{201, ""};
  });
  std::int64_t sent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<QueuedEvent> fill;
    for (int i = 0; i < rows; ++i) {
      Json p = Json::object();
      p["n"] = i;
      fill.push_back(QueuedEvent{"scan_events", p, 0, 1700000000, 1700000000});
    }
    (void)queue.save(dir, fill);
    const int before = uploads.load();
    state.ResumeTiming();
    auto r = flush_event_queue(app, account_service(app), dir, "access");
    if (r.message) state.SkipWithError(r.message->c_str());
    sent += uploads.load() - before;
  }
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FlushToStub)->Args({0, 200})->Args({120, 20})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace tovali

BENCHMARK_MAIN();
