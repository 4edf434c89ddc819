// What safe state files cost: a quarantine and its restore through the page
// commands (each with its list saves), a settings change, and the start-up
// load of a vault of 1,000 items with its audit log.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "bench_support.h"
#include "core/app/app.h"
#include "core/app/dispatcher.h"
#include "core/shield/vault/vault.h"
#include "core/wiring/load_state.h"
#include "core/wiring/make_app.h"
#include "platform/linux/linux_file_ops.h"
#include "platform/secret_store.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;

using bench::BenchDir;
using bench::round_trip;
using bench::sample_item;

// A 4 KiB file into the vault and back out, with 100 other items listed
// (every list save writes about 45 KB). Same file system: renames.
void BM_QuarantineAndRestore(benchmark::State& state) {
  BenchDir dir("saved");
  LinuxFileOps files;
  auto owner = make_app(Config{}, Platform{.file_ops = &files});
  App& app = *owner;
  app.state.data_dir.set(dir.path / "data");
  std::vector<QuarantineItem> items;
  for (int i = 0; i < 100; ++i) items.push_back(sample_item(i));
  app.state.quarantine_items.set(items);
  fs::path file = dir.path / "home/Downloads/invoice.pdf.exe";
  fs::create_directories(file.parent_path());
  for (auto _ : state) {
    std::ofstream(file, std::ios::binary) << std::string(4096, 'x');
    Json q = round_trip(app, "quarantine_path", {{"path", file.string()}});
    if (!q.is_object()) {
      state.SkipWithError(("quarantine failed: " + to_compact_json(q)).c_str());
      break;
    }
    Json r = round_trip(app, "restore_quarantine", {{"id", q["id"]}});
    if (!r.is_string()) {
      state.SkipWithError(("restore failed: " + to_compact_json(r)).c_str());
      break;
    }
  }
}
BENCHMARK(BM_QuarantineAndRestore)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SettingsChange(benchmark::State& state) {
  BenchDir dir("saved");
  auto owner = make_app(Config{}, Platform{});
  App& app = *owner;
  app.state.data_dir.set(dir.path);
  bool on = false;
  for (auto _ : state) benchmark::DoNotOptimize(round_trip(app, "set_watcher_enabled", {{"enabled", on = !on}}));
}
BENCHMARK(BM_SettingsChange)->Unit(benchmark::kMicrosecond);

// Start-up with 1,000 listed items, their 1,000 vault files (4 KiB each)
// and 1,000 audit lines; nothing to recover.
void BM_LoadVault1000(benchmark::State& state) {
  BenchDir dir("saved");
  fs::path data = dir.path / "data";
  fs::create_directories(data / "quarantine");
  std::vector<QuarantineItem> items;
  std::ofstream audit(data / "audit-log.jsonl");
  for (int i = 0; i < 1000; ++i) {
    items.push_back(sample_item(i));
    std::ofstream(data / "quarantine" / items.back().id, std::ios::binary) << std::string(4096, 'x');
    audit << "{\"action\":\"manual_quarantine\",\"detail\":\"" << items.back().original_path
          << "\",\"ts\":1700000000}\n";
  }
  audit.close();
  {
    Json arr = Json::array();
    for (const auto& q : items) arr.push_back(to_json(q));
    std::ofstream(data / "quarantine.json") << to_pretty_json(arr);
  }
  PassThroughSecretStore secrets;
  for (auto _ : state) {
    auto owner = make_app(Config{}, Platform{});
    App& app = *owner;
    load_saved_state(app, data, secrets);
    if (app.state.quarantine_items.copy().size() != 1000) {
      state.SkipWithError("the list did not load whole");
      break;
    }
  }
}
BENCHMARK(BM_LoadVault1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovali

BENCHMARK_MAIN();
