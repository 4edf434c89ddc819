// File Shield state costs: a folder scan over 500 files (scans plus the 50
// history rewrites), rewriting "quarantine.json" at 1,000 and 10,000 items,
// and the "get_status" round trip with every list full.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/app/app.h"
#include "core/app/dispatcher.h"
#include "core/shield/alerts.h"
#include "core/shield/quarantine_commands.h"
#include "bench_support.h"
#include "core/shield/vault.h"
#include "platform/linux/linux_file_ops.h"
#include "platform/linux/xdg_known_folders.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;

using bench::BenchDir;
using bench::round_trip;
using bench::sample_item;

// state.range(0): 1 with a data folder (50 fsync'd rewrites of "scans.json"),
// 0 without one (the scans alone).
void BM_ScanFolder500(benchmark::State& state) {
  BenchDir dir("vault");
  for (int i = 0; i < 500; ++i) {
    fs::path p = dir.path / "tree" / ("sub" + std::to_string(i % 10));
    fs::create_directories(p);
    std::ofstream(p / ("file-" + std::to_string(i) + (i % 5 == 0 ? ".pdf.exe" : ".txt")))
        << "Invoice " << i << " — please review the attached statement before Friday.\n"
        << std::string(2000, 'x');
  }
  LinuxFileOps files;
  App app(Config{}, Platform{.file_ops = &files});
  if (state.range(0)) app.state.data_dir.set(dir.path / "data");
  const Json args = {{"path", (dir.path / "tree").string()}};
  for (auto _ : state) {
    Json r = round_trip(app, "scan_folder", args);
    if (!r.is_array() || r.size() != 500) {
      state.SkipWithError(("scan_folder did not scan 500 files: " + to_compact_json(r).substr(0, 200)).c_str());
      break;
    }
  }
}
BENCHMARK(BM_ScanFolder500)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SaveQuarantineList(benchmark::State& state) {
  BenchDir dir("vault");
  App app(Config{}, Platform{});
  app.state.data_dir.set(dir.path);
  std::vector<QuarantineItem> items;
  for (int i = 0; i < state.range(0); ++i) items.push_back(sample_item(i));
  app.state.quarantine_items.set(items);
  for (auto _ : state) benchmark::DoNotOptimize(save_quarantine_list(app).ok());
  state.counters["bytes"] = static_cast<double>(fs::file_size(dir.path / "quarantine.json"));
}
BENCHMARK(BM_SaveQuarantineList)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_GetStatusFullLists(benchmark::State& state) {
  BenchDir dir("vault");
  XdgKnownFolders known;
  App app(Config{}, Platform{.known_folders = &known});
  app.state.data_dir.set(dir.path);
  std::vector<Alert> alerts(kAlertsCap, make_alert(1700000000, "invoice.pdf.exe", 90, {"Risky file type"}));
  app.state.alerts.set(alerts);
  ScanRecord r;
  r.path = "/home/user/Downloads/invoice.pdf.exe";
  r.flags = {"Risky file type"};
  app.state.scans.set(std::vector<ScanRecord>(kScanHistoryCap, r));
  std::vector<QuarantineItem> items;
  for (int i = 0; i < 10000; ++i) items.push_back(sample_item(i));
  app.state.quarantine_items.set(items);
  for (auto _ : state) benchmark::DoNotOptimize(round_trip(app, "get_status", Json::object()));
}
BENCHMARK(BM_GetStatusFullLists)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tovali

BENCHMARK_MAIN();
