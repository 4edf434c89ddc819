#pragma once
// One watcher over a temporary home, for the watcher's tests: the stand-in
// scanner (its score written in the file, "score:70 ..."; every scanned path
// recorded), sleeps recorded instead of slept, a notifier that keeps what it
// was shown, and the real vault behind the watcher.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/app/settings.h"
#include "core/shield/watch/watcher.h"
#include "core/shield/watcher_setup.h"
#include "platform/fake/fake_notifier.h"
#include "support/shield_fakes.h"
#include "unit/shield/fixture.h"

namespace tovali::test {

struct WatchBench : shield_test::Bench {
  FakeNotifier notifier;
  std::vector<std::chrono::milliseconds> sleeps;
  std::filesystem::path downloads = tmp / "home/Downloads";
  std::filesystem::path desktop = tmp / "home/Desktop";
  std::filesystem::path documents = tmp / "home/Documents";
  // Runs inside the stand-in scanner, between the listing and the move.
  std::function<void(const std::filesystem::path&)> on_scan;
  std::unique_ptr<Watcher> watcher;  // goes before the App

  explicit WatchBench(bool fake_moves = false, bool with_data_dir = true) : Bench(fake_moves, with_data_dir) {
    app.platform.notifier = &notifier;
    known.home_dir = tmp / "home";
    known.downloads_dir = downloads;
    known.desktop_dir = desktop;
    known.documents_dir = documents;
  }
  ~WatchBench() { watcher.reset(); }

  void settings(const std::function<void(Settings&)>& change) { app.state.settings.with(change); }
  // The first scan counts as done, so only the polls look at files.
  void skip_first_scan() {
    settings([](Settings& s) { s.first_scan_done = true; });
  }
  // The stand-in scanner, with `on_scan` before each scan.
  StandInScanner stand_in() {
    auto inner = shield_test::test_scanner(&scanned, &scanned_mu);
    StandInScanner s = inner;
    s.scan_with = [this, inner](App& a, const std::filesystem::path& p) {
      if (on_scan) on_scan(p);
      return inner.scan(a, p);
    };
    return s;
  }
  // The running program's options with `scanner` (none: the stand-in).
  WatcherOptions options(std::shared_ptr<const ShieldScanner> scanner = nullptr) {
    WatcherOptions o = shield_watcher_options();
    o.scanner = scanner ? std::move(scanner) : std::make_shared<StandInScanner>(stand_in());
    o.sleep = [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      return true;
    };
    return o;
  }
  // A started watcher with `o`.
  Watcher& started(WatcherOptions o) {
    watcher = std::make_unique<Watcher>(app, std::move(o));
    watcher->start();
    return *watcher;
  }
  // A started watcher whose polls alone look at files.
  Watcher& polling(std::shared_ptr<const ShieldScanner> scanner = nullptr) {
    skip_first_scan();
    return started(options(std::move(scanner)));
  }
  std::vector<std::string> scans() {
    std::lock_guard lock(scanned_mu);
    return scanned;
  }
};

}  // namespace tovali::test
