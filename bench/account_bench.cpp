// Account costs on a full queue: the status reply the page polls every 15 s
// (the count comes from the queue's last read or write, not the file), and
// one append to a full queue (read, drop the oldest, atomic rewrite with
// fsync).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "core/account/account.h"
#include "core/account/events.h"
#include "core/account/status.h"
#include "core/app/app.h"
#include "core/app/dispatcher.h"

namespace tovali {
namespace {

struct Fixture {
  std::filesystem::path dir;
  App app{Config{}, Platform{}};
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

}  // namespace
}  // namespace tovali

BENCHMARK_MAIN();
