// The vault under load, with the real scanner (ClamAV off) and real 3 s
// polls: 5,000 risky files extracted into Downloads at once, and the time
// until a risky file dropped on the Desktop a moment later is caught; then
// one quarantine and one restore with 10,000 items already listed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "bench_support.h"
#include "core/app/app.h"
#include "core/shield/quarantine_commands.h"
#include "core/shield/scan_options.h"
#include "core/shield/vault/vault.h"
#include "core/shield/watcher_setup.h"
#include "core/wiring/make_app.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_env.h"
#include "platform/linux/linux_file_ops.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Files of an archive differ, so each gets its own bytes (identical bytes
// within one second would share a vault id and run out of its 99 names).
void put(const fs::path& p) {
  std::ofstream f(p, std::ios::binary);
  f << "Please open the attached invoice today: " << p.filename().string() << "\n";
}

struct Rig {
  bench::BenchDir dir{"flood"};
  FakeKnownFolders known;
  FakeEnv env{{"TOVALI_CLAMAV", "off"}};
  LinuxFileOps files;
  std::unique_ptr<App> owner;
  App& app;
  Rig() : owner(make_app(Config{}, Platform{.env = &env, .file_ops = &files, .known_folders = &known})), app(*owner) {
    known.home_dir = dir.path;
    known.downloads_dir = dir.path / "Downloads";
    known.desktop_dir = dir.path / "Desktop";
    known.documents_dir = dir.path / "Documents";
    app.state.data_dir.set(dir.path / "data");
    app.state.settings.with([](Settings& s) {
      s.first_scan_done = true;
      s.watch_desktop = true;
      s.auto_quarantine_high_risk = true;
    });
  }
  std::size_t listed() { return app.state.quarantine_items.copy().size(); }
};

bool quarantined(Rig& rig, const std::string& file_name) {
  for (const auto& q : rig.app.state.quarantine_items.copy())
    if (q.file_name == file_name) return true;
  return false;
}

// Seconds from the end of the extraction until all 5,000 are listed
// ("all_s"), and from the Desktop drop (0.5 s later) until that file is
// listed ("desktop_s"). The poll phase is random, as for a user.
void BM_Flood5000IntoDownloads(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig;
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    WatcherOptions options = shield_watcher_options();
    options.sleep = [&](std::chrono::milliseconds d) {
      std::unique_lock lock(mu);
      return !cv.wait_for(lock, d, [&] { return stop; });
    };
    auto watcher = std::make_unique<Watcher>(rig.app, std::move(options));
    std::thread loop([&] { watcher->run(); });  // run() starts it
    while (!rig.app.state.watcher_running.copy()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its start snapshot is taken

    fs::path downloads = rig.dir.path / "Downloads";
    for (int i = 0; i < 5000; ++i) put(downloads / ("invoice-" + std::to_string(i) + ".pdf.exe"));
    auto extracted = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    put(rig.dir.path / "Desktop" / "payment-desktop.pdf.exe");
    auto dropped = Clock::now();

    double desktop_s = -1, all_s = -1;
    auto deadline = Clock::now() + std::chrono::seconds(240);
    while (Clock::now() < deadline && (desktop_s < 0 || all_s < 0)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (desktop_s < 0 && quarantined(rig, "payment-desktop.pdf.exe"))
        desktop_s = std::chrono::duration<double>(Clock::now() - dropped).count();
      if (all_s < 0 && rig.listed() >= 5000 + (desktop_s >= 0 ? 1u : 0u) && fs::is_empty(downloads))
        all_s = std::chrono::duration<double>(Clock::now() - extracted).count();
    }
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    cv.notify_all();
    loop.join();
    watcher.reset();
    if (all_s < 0) {
      // Say what is left and why, so a stuck file is not a silent number.
      std::string left;
      for (const auto& e : fs::directory_iterator(downloads)) {
        std::string name = e.path().filename().string();
        left += name;
        for (const auto& r : rig.app.state.scans.copy())
          if (r.file_name == name && !r.flags.empty()) left += " [" + r.flags.back() + "]";
        left += "; ";
        if (left.size() > 400) break;
      }
      state.SetLabel("left: " + left);
    }
    state.counters["all_s"] = all_s;
    state.counters["desktop_s"] = desktop_s;
    state.counters["listed"] = static_cast<double>(rig.listed());
  }
}
BENCHMARK(BM_Flood5000IntoDownloads)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// One "quarantine_path" (scan, move, save) with 10,000 items listed.
void BM_QuarantineWith10000Listed(benchmark::State& state) {
  Rig rig;
  std::vector<QuarantineItem> items;
  for (int i = 0; i < 10000; ++i) items.push_back(bench::sample_item(i));
  rig.app.state.quarantine_items.set(items);
  auto scanner = default_shield_scanner();
  bind_quarantine_commands(rig.app.dispatcher(), scanner);
  fs::create_directories(rig.dir.path / "Downloads");
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path p = rig.dir.path / "Downloads" / ("invoice-q" + std::to_string(n++) + ".pdf.exe");
    put(p);
    state.ResumeTiming();
    Json r = bench::round_trip(rig.app, "quarantine_path", {{"path", p.string()}});
    if (!r.is_object()) {
      state.SkipWithError(("quarantine failed: " + to_compact_json(r)).c_str());
      break;
    }
  }
}
BENCHMARK(BM_QuarantineWith10000Listed)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// One "restore_quarantine" with 10,000 items listed.
void BM_RestoreWith10000Listed(benchmark::State& state) {
  Rig rig;
  std::vector<QuarantineItem> items;
  for (int i = 0; i < 10000; ++i) items.push_back(bench::sample_item(i));
  rig.app.state.quarantine_items.set(items);
  auto scanner = default_shield_scanner();
  bind_quarantine_commands(rig.app.dispatcher(), scanner);
  fs::create_directories(rig.dir.path / "Downloads");
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path p = rig.dir.path / "Downloads" / ("invoice-r" + std::to_string(n++) + ".pdf.exe");
    put(p);
    Json item = bench::round_trip(rig.app, "quarantine_path", {{"path", p.string()}});
    if (!item.is_object() || !item.contains("id")) {
      state.SkipWithError(("quarantine failed: " + to_compact_json(item)).c_str());
      break;
    }
    state.ResumeTiming();
    Json r = bench::round_trip(rig.app, "restore_quarantine", {{"id", item["id"]}});
    if (!r.is_string() || !fs::exists(p)) {
      state.SkipWithError(("restore failed: " + to_compact_json(r)).c_str());
      break;
    }
  }
}
BENCHMARK(BM_RestoreWith10000Listed)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
}  // namespace tovali

BENCHMARK_MAIN();
