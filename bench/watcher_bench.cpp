// Folder watcher costs on a warm cache: one poll over three watched folders
// of 5,000 files each, over one folder of 100,000 files (the walk stops at
// 5,000), over 20,000 and 100,000 empty folders in one folder and over a
// tree of 100,000 folders (beside `find -newer` over the same tree, the
// anchor); and a first scan of 5,000 small files with the real scanner and
// its real 10 ms pauses, ClamAV off. Folders are left to settle first, as
// a user's folders are between two changes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/app/app.h"
#include "core/shield/watcher_setup.h"
#include "core/wiring/make_app.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_env.h"
#include "platform/linux/linux_file_ops.h"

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

// A code checkout or a photo library: 100 x 10 x 100 empty folders in
// Documents, a file in one of every hundred. range(0): 1 a poll, 0 the
// anchor, `find Downloads Desktop Documents -newer REF` over the same tree.
void BM_PollFolderTree(benchmark::State& state) {
  Home home("tree");
  for (const char* f : {"Downloads", "Desktop"}) fs::create_directories(home.path / f);
  for (int a = 0; a < 100; ++a)
    for (int b = 0; b < 10; ++b)
      for (int c = 0; c < 100; ++c) {
        fs::path d =
            home.path / "Documents" / ("a" + std::to_string(a)) / ("b" + std::to_string(b)) / ("c" + std::to_string(c));
        fs::create_directories(d);
        if (c == 0) std::ofstream(d / "photo.jpg") << "x";
      }
  std::ofstream(home.path / "REF") << "";
  Rig rig(home.path);
  if (state.range(0)) {
    run_polls(state, rig);
    return;
  }
  const std::string find = "cd '" + home.path.string() + "' && find Downloads Desktop Documents -newer REF >/dev/null";
  for (auto _ : state)
    if (std::system(find.c_str()) != 0) state.SkipWithError("find failed");
}
BENCHMARK(BM_PollFolderTree)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
