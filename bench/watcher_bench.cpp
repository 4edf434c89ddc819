// Folder watcher costs on a warm cache: one poll over three watched folders
// of 5,000 files each, over one folder of 100,000 files (the walk stops at
// 5,000), over 20,000 and 100,000 empty folders in one folder and over
// trees of 10,000, 100,000 and 300,000 folders (in turns with `find -newer`
// over the same tree, the anchor); and a first scan of 5,000 small files with the real scanner and
// its real 10 ms pauses, ClamAV off. Folders are left to settle first, as
// a user's folders are between two changes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app/app.h"
#include "core/shield/watch/snapshot.h"
#include "core/shield/watcher_setup.h"
#include "core/wiring/make_app.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_env.h"
#include "platform/linux/linux_file_ops.h"
#include "util/folder_notices.h"
#include "util/walk.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;

struct Home {
  fs::path path;
  explicit Home(const std::string& name)
      : path(fs::temp_directory_path() / ("tovali-bench-watch-" + name + "-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
  }
  ~Home() { fs::remove_all(path); }
};

// An App whose known folders lie in `home`; ClamAV off, no data folder
// unless given one.
struct Rig {
  FakeKnownFolders known;
  FakeEnv env{{"TOVALI_CLAMAV", "off"}};
  LinuxFileOps files;
  std::unique_ptr<App> owner;
  App& app;
  explicit Rig(const fs::path& home, bool all_three = true)
      : owner(make_app(Config{}, Platform{.env = &env, .file_ops = &files, .known_folders = &known})), app(*owner) {
    known.home_dir = home;
    known.downloads_dir = home / "Downloads";
    known.desktop_dir = home / "Desktop";
    known.documents_dir = home / "Documents";
    app.state.settings.with([&](Settings& s) {
      s.first_scan_done = true;
      s.watch_desktop = s.watch_documents = all_three;
    });
  }
};

void touch_files(const fs::path& dir, int n, std::string_view content = {}) {
  fs::create_directories(dir);
  for (int i = 0; i < n; ++i) {
    std::ofstream f(dir / ("file-" + std::to_string(i) + ".txt"));
    f << content;
  }
}

// Steady state: every file known, nothing new; the cost of watching.
void run_polls(benchmark::State& state, Rig& rig) {
  // A folder changed in the last seconds is listed at every poll.
  std::this_thread::sleep_for(std::chrono::milliseconds(3'200));
  Watcher w(rig.app, shield_watcher_options());
  w.start();
  w.poll_once();  // warms the cache
  struct rusage a {
  }, b{};
  ::getrusage(RUSAGE_SELF, &a);
  for (auto _ : state) w.poll_once();
  ::getrusage(RUSAGE_SELF, &b);
  auto us = [](timeval t) { return t.tv_sec * 1e6 + t.tv_usec; };
  state.counters["user_ms"] = (us(b.ru_utime) - us(a.ru_utime)) / 1000 / state.iterations();
  state.counters["sys_ms"] = (us(b.ru_stime) - us(a.ru_stime)) / 1000 / state.iterations();
  state.counters["known"] = static_cast<double>(w.known_files().size());
}

void BM_PollThreeFoldersOf5000(benchmark::State& state) {
  Home home("three");
  for (const char* f : {"Downloads", "Desktop", "Documents"}) {
    // Half in the folder itself, half spread over nested folders.
    touch_files(home.path / f, 2500);
    for (int d = 0; d < 50; ++d) touch_files(home.path / f / ("sub" + std::to_string(d)) / "deeper", 50);
  }
  Rig rig(home.path);
  run_polls(state, rig);
}
BENCHMARK(BM_PollThreeFoldersOf5000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PollOneFolderOf100000(benchmark::State& state) {
  Home home("large");
  touch_files(home.path / "Downloads", 100'000);
  Rig rig(home.path, false);
  run_polls(state, rig);
}
BENCHMARK(BM_PollOneFolderOf100000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PollEmptyFolders(benchmark::State& state) {
  Home home("empty" + std::to_string(state.range(0)));
  for (int i = 0; i < state.range(0); ++i) fs::create_directories(home.path / "Downloads" / ("f" + std::to_string(i)));
  Rig rig(home.path, false);
  run_polls(state, rig);
}
BENCHMARK(BM_PollEmptyFolders)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A code checkout or a photo library: 100 x range(0) x 100 empty folders in
// Documents, a file in one of every hundred (10,203, 101,103 and 303,103
// folders watched for 1, 10 and 30). One tree is made for both sides, which
// then run in turns: each round times kPollsPerRound polls (user + system
// CPU) and then the anchor, `find Downloads Desktop Documents -newer REF`
// over the same tree (its user + system CPU, and its wall time). Counters:
// medians over the rounds, and each side's lowest and highest; the poll's
// cost per folder; memory per folder, as the process's PSS grew with the
// watcher and as the memo counts its own bytes (a memo of the same tree
// made after the watcher has gone, so both get the same share of marks).
// TOVALI_BENCH_ROUNDS sets the rounds (7).
constexpr int kPollsPerRound = 5;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double cpu_ms(int who) {
  struct rusage r {};
  ::getrusage(who, &r);
  auto ms = [](timeval t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(r.ru_utime) + ms(r.ru_stime);
}

// The process's proportional set size, in bytes.
double pss_bytes() {
  std::ifstream in("/proc/self/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("Pss:")) return std::stod(line.substr(4)) * 1024;
  return 0;
}

int rounds() {
  const char* r = std::getenv("TOVALI_BENCH_ROUNDS");
  return r && std::atoi(r) > 0 ? std::atoi(r) : 7;
}

struct TreeTurns {
  std::vector<double> poll_ms, find_ms, find_wall_ms, ratio;
};

void take_turns(Rig& rig, const fs::path& home, TreeTurns& t, double& pss_grew) {
  // A folder changed in the last seconds is listed at every poll.
  std::this_thread::sleep_for(std::chrono::milliseconds(3'200));
  const double pss_before = pss_bytes();
  Watcher w(rig.app, shield_watcher_options());
  w.start();
  w.poll_once();  // lists and marks every folder
  w.poll_once();  // the first steady poll: the cache warm
  pss_grew = pss_bytes() - pss_before;
  const std::string find = "cd '" + home.string() + "' && find Downloads Desktop Documents -newer REF >/dev/null";
  for (int r = 0; r < rounds(); ++r) {
    const double a = cpu_ms(RUSAGE_SELF);
    for (int i = 0; i < kPollsPerRound; ++i) w.poll_once();
    t.poll_ms.push_back((cpu_ms(RUSAGE_SELF) - a) / kPollsPerRound);
    const double c = cpu_ms(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    if (std::system(find.c_str()) != 0) return;
    t.find_wall_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    t.find_ms.push_back(cpu_ms(RUSAGE_CHILDREN) - c);
    t.ratio.push_back(t.poll_ms.back() / t.find_ms.back());
  }
}

void BM_PollFolderTree(benchmark::State& state) {
  const int middle = static_cast<int>(state.range(0));
  Home home("tree" + std::to_string(middle));
  for (const char* f : {"Downloads", "Desktop"}) fs::create_directories(home.path / f);
  for (int a = 0; a < 100; ++a)
    for (int b = 0; b < middle; ++b)
      for (int c = 0; c < 100; ++c) {
        fs::path d =
            home.path / "Documents" / ("a" + std::to_string(a)) / ("b" + std::to_string(b)) / ("c" + std::to_string(c));
        fs::create_directories(d);
        if (c == 0) std::ofstream(d / "photo.jpg") << "x";
      }
  std::ofstream(home.path / "REF") << "";
  const double folders = 3 + 100 + 100.0 * middle + 10'000.0 * middle;
  Rig rig(home.path);
  TreeTurns t;
  double pss_grew = 0;
  for (auto _ : state) take_turns(rig, home.path, t, pss_grew);
  if (t.find_ms.size() != static_cast<std::size_t>(rounds())) {
    state.SkipWithError("find failed");
    return;
  }
  // The watcher's walk of Documents with a memo of its own; the second
  // walk tells how many folders the kernel's marks vouched for.
  FolderMemo memo([] { return kernel_folder_notices(); });
  WalkOptions o;
  o.max_depth = kSnapshotMaxEnterDepth;
  o.max_files = kSnapshotMaxFiles;
  o.skip_folder = [](std::string_view name) { return name.starts_with('.') || is_skipped_dir_name(name); };
  o.memo = &memo;
  Result<WalkSummary> seen = WalkSummary{};
  for (int i = 0; i < 2; ++i) seen = walk_files(home.path / "Documents", o, [](WalkedFile&) { return true; });
  if (seen.ok()) state.counters["trusted"] = static_cast<double>(seen->folders_trusted);
  state.counters["folders"] = folders;
  state.counters["poll_ms"] = median(t.poll_ms);
  state.counters["poll_lo"] = *std::min_element(t.poll_ms.begin(), t.poll_ms.end());
  state.counters["poll_hi"] = *std::max_element(t.poll_ms.begin(), t.poll_ms.end());
  state.counters["find_ms"] = median(t.find_ms);
  state.counters["find_lo"] = *std::min_element(t.find_ms.begin(), t.find_ms.end());
  state.counters["find_hi"] = *std::max_element(t.find_ms.begin(), t.find_ms.end());
  state.counters["find_wall"] = median(t.find_wall_ms);
  state.counters["ratio"] = median(t.ratio);
  state.counters["ratio_lo"] = *std::min_element(t.ratio.begin(), t.ratio.end());
  state.counters["ratio_hi"] = *std::max_element(t.ratio.begin(), t.ratio.end());
  state.counters["ns_folder"] = median(t.poll_ms) * 1e6 / folders;
  state.counters["pss_B"] = pss_grew / folders;
  state.counters["memo_B"] = static_cast<double>(memo.bytes()) / static_cast<double>(memo.folders());
}
BENCHMARK(BM_PollFolderTree)->Arg(1)->Arg(10)->Arg(30)->Unit(benchmark::kSecond)->Iterations(1);

void BM_FirstScan5000SmallFiles(benchmark::State& state) {
  Home home("first");
  touch_files(home.path / "Downloads", 5'000,
              "Meeting notes for Tuesday: agenda, minutes and a short list of tasks.\n");
  Rig rig(home.path, false);
  for (auto _ : state) {
    rig.app.state.settings.with([](Settings& s) { s.first_scan_done = false; });
    Watcher w(rig.app, shield_watcher_options());  // the real scanner and real sleeps
    w.start();
  }
  state.counters["files"] = static_cast<double>(rig.app.state.first_scan_total.copy());
}
BENCHMARK(BM_FirstScan5000SmallFiles)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
}  // namespace tovali

BENCHMARK_MAIN();
