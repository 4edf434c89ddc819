// File Shield state costs: a folder scan over 500 files (scans plus the 50
// history rewrites), rewriting "quarantine.json" at 1,000 and 10,000 items,
// the "get_status" round trip with every list full, one quarantine and one
// restore with a long list held, and reading that list whole or its first
// page; the start-up load of a long list with its vault files; and one
// move of 1 GiB from another file system into the vault.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "bench_support.h"
#include "core/app/app.h"
#include "core/app/dispatcher.h"
#include "core/shield/quarantine_commands.h"
#include "core/shield/vault/vault.h"
#include "core/shield/watch/alerts.h"
#include "core/shield/watch/scan_history.h"
#include "core/wiring/load_state.h"
#include "core/wiring/make_app.h"
#include "platform/linux/linux_file_ops.h"
#include "platform/linux/xdg_known_folders.h"
#include "util/record_reader.h"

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
  auto owner = make_app(Config{}, Platform{.file_ops = &files});
  App& app = *owner;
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
  auto owner = make_app(Config{}, Platform{});
  App& app = *owner;
  app.state.data_dir.set(dir.path);
  std::vector<QuarantineItem> items;
  for (int i = 0; i < state.range(0); ++i) items.push_back(sample_item(i));
  app.state.quarantine_items.set(items);
  for (auto _ : state) benchmark::DoNotOptimize(save_quarantine_list(app).ok());
  state.counters["bytes"] = static_cast<double>(fs::file_size(dir.path / "quarantine.json"));
}
BENCHMARK(BM_SaveQuarantineList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The start-up load of state.range(0) listed items, each with its vault
// file (empty), nothing to recover: the list read and the vault pass, as
// the worker runs them while the window opens. "heap_B_per_item": the heap
// the loaded list keeps (malloc's in-use bytes after the load, less
// before), per item.
void BM_StartupQuarantineLoad(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  BenchDir dir("load");
  fs::path data = dir.path / "data";
  fs::create_directories(data / "quarantine");
  {
    std::vector<QuarantineItem> items;
    items.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      items.push_back(sample_item(i));
      std::ofstream(data / "quarantine" / items.back().id);
    }
    std::ofstream(data / "quarantine.json") << quarantine_list_text(items);
  }
  double per_item = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto app = make_app(Config{}, Platform{});
    malloc_trim(0);
    const auto before = mallinfo2();
    state.ResumeTiming();
    load_quarantine(*app, data);
    state.PauseTiming();
    malloc_trim(0);
    const auto after = mallinfo2();
    per_item =
        (static_cast<double>(after.uordblks + after.hblkhd) - static_cast<double>(before.uordblks + before.hblkhd)) / n;
    if (app->state.quarantine_items.copy().size() != static_cast<std::size_t>(n))
      state.SkipWithError("the list did not load whole");
    app.reset();
    state.ResumeTiming();
  }
  state.counters["heap_B_per_item"] = per_item;
}
BENCHMARK(BM_StartupQuarantineLoad)->Arg(10000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_GetStatusFullLists(benchmark::State& state) {
  BenchDir dir("vault");
  XdgKnownFolders known;
  auto owner = make_app(Config{}, Platform{.known_folders = &known});
  App& app = *owner;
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

// state.range(0) items already held. Each iteration quarantines a fresh
// file with "quarantine_path" and restores it with "restore_quarantine";
// the counters give each command's own mean time.
void BM_QuarantineRestoreLongList(benchmark::State& state) {
  BenchDir dir("vault-long");
  LinuxFileOps files;
  XdgKnownFolders known;
  auto owner = make_app(Config{}, Platform{.file_ops = &files, .known_folders = &known});
  App& app = *owner;
  fs::create_directories(dir.path / "data");
  fs::create_directories(dir.path / "files");
  app.state.data_dir.set(dir.path / "data");
  std::vector<QuarantineItem> items;
  for (int i = 0; i < state.range(0); ++i) items.push_back(sample_item(i));
  app.state.quarantine_items.set(items);
  double quarantine_s = 0, restore_s = 0;
  int n = 0;
  for (auto _ : state) {
    fs::path file = dir.path / "files" / ("invoice-" + std::to_string(n) + ".pdf.exe");
    std::ofstream(file) << "MZ invoice " << n;
    auto t0 = std::chrono::steady_clock::now();
    Json item = round_trip(app, "quarantine_path", {{"path", file.string()}});
    auto t1 = std::chrono::steady_clock::now();
    if (!item.is_object()) {
      state.SkipWithError(("quarantine_path failed: " + to_compact_json(item)).c_str());
      break;
    }
    Json back = round_trip(app, "restore_quarantine", {{"id", item["id"]}});
    auto t2 = std::chrono::steady_clock::now();
    if (!back.is_string()) {
      state.SkipWithError(("restore_quarantine failed: " + to_compact_json(back)).c_str());
      break;
    }
    fs::remove(back.get<std::string>());
    quarantine_s += std::chrono::duration<double>(t1 - t0).count();
    restore_s += std::chrono::duration<double>(t2 - t1).count();
    ++n;
  }
  if (n) {
    state.counters["quarantine_ms"] = quarantine_s * 1000 / n;
    state.counters["restore_ms"] = restore_s * 1000 / n;
  }
}
BENCHMARK(BM_QuarantineRestoreLongList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(10);

// state.range(0): the list's length; range(1): 0 reads it whole (the old
// every-refresh read), 50 reads the page the window shows first.
void BM_GetQuarantine(benchmark::State& state) {
  auto owner = make_app(Config{}, Platform{});
  App& app = *owner;
  std::vector<QuarantineItem> items;
  for (int i = 0; i < state.range(0); ++i) items.push_back(sample_item(i));
  app.state.quarantine_items.set(items);
  Json args = Json::object();
  if (state.range(1)) args = {{"offset", 0}, {"limit", state.range(1)}};
  std::size_t bytes = 0;
  for (auto _ : state) bytes = to_compact_json(round_trip(app, "get_quarantine", args)).size();
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetQuarantine)->Args({100000, 0})->Args({100000, 50})->Unit(benchmark::kMillisecond);

// The list file's text printed whole: state.range(0) 0 through the JSON
// tree, 1 by the direct writer.
void BM_QuarantineListText(benchmark::State& state) {
  std::vector<QuarantineItem> items;
  for (int i = 0; i < 100000; ++i) items.push_back(sample_item(i));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    if (state.range(0) == 0) {
      Json arr = Json::array();
      for (const auto& q : items) arr.push_back(to_json(q));
      out = to_pretty_json(arr);
    } else {
      out = "[\n";
      out.reserve(items.size() * 440);
      for (std::size_t i = 0; i < items.size(); ++i) {
        out += "  ";
        append_quarantine_item_text(out, items[i]);
        out += i + 1 < items.size() ? ",\n" : "\n";
      }
      out += "]";
    }
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_QuarantineListText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Runs a read's parts on threads of their own, as the load's blocking pool
// runs them.
QuarantineList::RunParts parts_on_threads() {
  return [](std::size_t n, const std::function<void(std::size_t)>& part) {
    std::vector<std::thread> running;
    for (std::size_t k = 1; k < n; ++k) running.emplace_back(part, k);
    part(0);
    for (auto& t : running) t.join();
  };
}

// Reading "quarantine.json" of 100,000 items at start-up: state.range(0)
// 0 through the JSON tree (the strict reader), 1 into items by the plain
// reader, 2 into the list as the load keeps it (the file's own text), 3
// the same in parts on threads.
void BM_ReadQuarantineFile(benchmark::State& state) {
  std::vector<QuarantineItem> items;
  for (int i = 0; i < 100000; ++i) items.push_back(sample_item(i));
  const std::string text = QuarantineList(items).file_text();
  const QuarantineList::RunParts pool = parts_on_threads();
  for (auto _ : state) {
    std::size_t n = 0;
    if (state.range(0) >= 2) {
      state.PauseTiming();
      std::string taken = text;
      state.ResumeTiming();
      auto read = read_quarantine_list_file(std::move(taken), state.range(0) == 3 ? pool : QuarantineList::RunParts());
      n = read.ok() ? read->size() : 0;
    } else {
      auto read =
          state.range(0) ? read_quarantine_file(text) : read_record_list<QuarantineItem>(text, read_quarantine_item);
      n = read.ok() ? read->size() : 0;
    }
    if (n != items.size()) {
      state.SkipWithError("the list did not read back");
      break;
    }
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadQuarantineFile)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The list as the load hands it to the state: each item's text made once.
void BM_QuarantineListFromItems(benchmark::State& state) {
  std::vector<QuarantineItem> items;
  for (int i = 0; i < 100000; ++i) items.push_back(sample_item(i));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<QuarantineItem> loaded = items;
    state.ResumeTiming();
    benchmark::DoNotOptimize(QuarantineList(std::move(loaded)).size());
  }
}
BENCHMARK(BM_QuarantineListFromItems)->Unit(benchmark::kMillisecond);

// What the count on Home waits for at start-up: "quarantine.json" of
// state.range(0) items read into the list the load keeps, in parts on
// threads of their own as on the load's blocking pool.
void BM_ReadQuarantineList(benchmark::State& state) {
  std::vector<QuarantineItem> items;
  for (int i = 0; i < state.range(0); ++i) items.push_back(sample_item(i));
  const std::string text = QuarantineList(items).file_text();
  items.clear();
  const QuarantineList::RunParts pool = parts_on_threads();
  for (auto _ : state) {
    state.PauseTiming();
    std::string taken = text;
    state.ResumeTiming();
    auto read = read_quarantine_list_file(std::move(taken), pool);
    if (!read.ok() || read->size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("the list did not read back");
      break;
    }
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadQuarantineList)->Arg(10000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);

// One quarantine-sized move across file systems: 1 GiB of data on a tmpfs
// (a Downloads on another disk) copied into a vault on the build's disk,
// flushed, named and the original removed. Needs root for the mount.
void BM_CrossDiskMove1GiB(benchmark::State& state) {
  BenchDir dir("vault-cross");
  const fs::path mnt = dir.path / "other-disk";
  fs::create_directories(mnt);
  if (::mount("tovali-bench", mnt.c_str(), "tmpfs", 0, "size=1100m") != 0) {
    state.SkipWithError("cannot mount a tmpfs here (needs root)");
    return;
  }
  LinuxFileOps files;
  const fs::path src = mnt / "setup.exe", vault = dir.path / "data/quarantine";
  fs::create_directories(vault);
  std::string chunk(1 << 20, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::ofstream out(src, std::ios::binary | std::ios::trunc);
      for (int i = 0; i < 1024; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    const fs::path dst = vault / ("1700000000-" + std::to_string(n++));
    state.ResumeTiming();
    auto moved = move_file(files, src, dst);
    state.PauseTiming();
    if (!moved.ok() || fs::exists(src) || fs::file_size(dst) != (1u << 30)) {
      state.SkipWithError(
          ("the move did not complete: " + (moved.ok() ? std::string("?") : moved.error().message)).c_str());
      break;
    }
    fs::remove(dst);
    state.ResumeTiming();
  }
  ::umount2(mnt.c_str(), MNT_DETACH);
}
BENCHMARK(BM_CrossDiskMove1GiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace tovali

BENCHMARK_MAIN();
