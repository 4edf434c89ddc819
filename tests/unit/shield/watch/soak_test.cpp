// Soak of the watcher and the vault: 200 risky files in Downloads, a data
// folder on another file system (a small tmpfs, mounted and removed here),
// and at random steps between the listing and the move (the scan, the
// opens, the rename, the copy, the removal) random renames, files and
// folders swapped for links to risky bait outside, and same-size
// overwrites. Afterwards: nothing lost, nothing outside moved, no stale
// list entry, and every restore lands inside Downloads.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "core/shield/vault/vault.h"
#include "core/shield/watch/watcher.h"
#include "core/wiring/load_state.h"
#include "unit/shield/fixture.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;
using shield_test::Bench;
using shield_test::put;

constexpr int kFiles = 200;
constexpr std::size_t kSize = 256;

std::string content(int file, int version) {
  char head[64];
  std::snprintf(head, sizeof head, "score:90 soak-%03d v%03d ", file, version);
  std::string s = head;
  s.resize(kSize, 'x');
  return s;
}

// The file number and version in a soak file's bytes, or -1.
std::pair<int, int> token(const std::string& bytes) {
  int f = -1, v = -1;
  if (std::sscanf(bytes.c_str(), "score:90 soak-%d v%d ", &f, &v) != 2) return {-1, -1};
  return {f, v};
}

std::vector<fs::path> regular_files(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code st;
    if (it->symlink_status(st).type() == fs::file_type::regular) out.push_back(it->path());
  }
  return out;
}

TEST(WatcherSoak, TwoHundredRiskyFilesUnderRenamesLinkSwapsAndOverwrites) {
  test::TempDir mnt_dir;
  fs::path mnt = mnt_dir / "datafs";
  fs::create_directories(mnt);
  if (::mount("tovali-soak", mnt.c_str(), "tmpfs", 0, "size=32m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): the soak against another file system did not run";
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{mnt};

  Bench b(/*fake_moves=*/true);
  b.app.state.data_dir.set(mnt / "data");
  fs::path downloads = b.tmp / "home/Downloads";
  fs::path outside = b.tmp / "outside";
  b.known.home_dir = b.tmp / "home";
  b.known.downloads_dir = downloads;
  b.known.desktop_dir = b.tmp / "home/Desktop";
  b.known.documents_dir = b.tmp / "home/Documents";
  fs::create_directories(downloads);
  for (int k = 0; k < 5; ++k)
    put(outside / ("bait-" + std::to_string(k) + ".exe"), "score:95 bait " + std::to_string(k));
  b.app.state.settings.with([](Settings& s) {
    s.first_scan_done = true;
    s.auto_quarantine_high_risk = true;
  });

  std::mt19937 rng(20260131);
  std::map<int, int> latest;  // file -> newest version written
  int counter = 0, mutations = 0;
  bool mutating = true;

  // One random change to a random soak file (or folder). `held_steps`:
  // the watcher holds a lease now, so the held file is never opened for
  // writing here (its writer would wait for the lease); saves replace it.
  auto mutate = [&](bool held_steps) {
    auto files = regular_files(downloads);
    if (files.empty()) return;
    fs::path p = files[rng() % files.size()];
    auto bytes = read_file(p);
    auto [f, v] = bytes ? token(*bytes) : std::pair<int, int>{-1, -1};
    if (f < 0) return;
    ++mutations;
    std::string n = std::to_string(++counter);
    switch (rng() % 4) {
      case 0:  // rename
        fs::rename(p, p.parent_path() / ("rn-" + n + ".exe"));
        break;
      case 1:  // the file swapped for a link to bait
        fs::rename(p, p.parent_path() / ("lk-" + n + ".exe"));
        fs::create_symlink(outside / ("bait-" + std::to_string(rng() % 5) + ".exe"), p);
        break;
      case 2: {  // its folder swapped for a link to the bait folder
        if (p.parent_path() == downloads) break;
        fs::path dir = p.parent_path();
        fs::rename(dir, dir.parent_path() / (dir.filename().string() + "-mv" + n));
        fs::create_directory_symlink(outside, dir);
        break;
      }
      default: {  // a same-size overwrite
        latest[f] = std::max(latest[f], v) + 1;
        std::string next = content(f, latest[f]);
        if (held_steps) {
          fs::path tmp = p.parent_path() / (".save-" + n);
          put(tmp, next);
          fs::rename(tmp, p);
        } else {
          int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
          if (fd >= 0) {
            (void)!::pwrite(fd, next.data(), next.size(), 0);
            ::close(fd);
          }
        }
      }
    }
  };
  b.fake_files.before = [&](const std::string& op, const fs::path&) {
    if (!mutating || rng() % 100 >= 6) return;
    mutate(op == "rename" || op == "link" || op == "copy" || op == "remove");
  };

  WatcherOptions o = shield_watcher_options();
  auto inner = shield_test::test_scanner();
  auto scanner = std::make_shared<test::StandInScanner>(inner);
  o.scanner = scanner;
  scanner->scan_with = [&](App& a, const fs::path& p) {
    if (mutating && rng() % 100 < 6) mutate(false);
    return inner.scan(a, p);
  };
  o.sleep = [](std::chrono::milliseconds) { return true; };
  auto watcher = std::make_unique<Watcher>(b.app, std::move(o));
  watcher->start();

  for (int i = 0; i < kFiles; ++i) {
    latest[i] = 0;
    fs::path dir = i % 4 == 0 ? downloads : downloads / ("sub-" + std::to_string(i % 7));
    put(dir / ("risky-" + std::to_string(i) + ".exe"), content(i, 0));
  }
  for (int poll = 0; poll < 10; ++poll) watcher->poll_once();
  mutating = false;
  for (int poll = 0; poll < 6; ++poll) watcher->poll_once();
  watcher.reset();
  EXPECT_GT(mutations, 20) << "the soak changed too little to mean anything";

  // Nothing outside moved.
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(read_file(outside / ("bait-" + std::to_string(k) + ".exe")).value_or(""),
              "score:95 bait " + std::to_string(k));

  // No stale entry: the list and the vault name the same files.
  fs::path vault = mnt / "data/quarantine";
  auto items = b.app.state.quarantine_items.copy();
  std::set<std::string> listed, in_vault;
  for (const auto& q : items) {
    EXPECT_TRUE(listed.insert(q.id).second) << "listed twice: " << q.id;
    EXPECT_NE(q.original_path.find("/home/Downloads/"), std::string::npos) << q.original_path;
  }
  for (const auto& e : fs::directory_iterator(vault)) in_vault.insert(e.path().filename().string());
  EXPECT_EQ(listed, in_vault);
  auto saved = read_quarantine_file(read_file(mnt / "data/quarantine.json").value_or(""));
  ASSERT_TRUE(saved.ok()) << saved;
  EXPECT_EQ(*saved, items) << "the list on disk is the list in memory";

  // Nothing lost: every file's newest version lies somewhere, in Downloads
  // or in the vault, and only there.
  std::map<int, std::vector<int>> found;
  for (const auto& p : regular_files(downloads)) {
    auto [f, v] = token(read_file(p).value_or(""));
    if (f >= 0) found[f].push_back(v);
  }
  for (const auto& id : in_vault) {
    auto bytes = read_file(vault / id).value_or("");
    EXPECT_EQ(bytes.find("bait"), std::string::npos) << "bait from outside is in the vault";
    auto [f, v] = token(bytes);
    if (f >= 0) found[f].push_back(v);
  }
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(found[i].size(), 1u) << "soak file lost or doubled";
    EXPECT_EQ(found[i][0], latest[i]) << "an older version survived the newest";
  }

  // Every restore lands inside Downloads, never through a link.
  std::size_t restored = 0;
  for (const auto& q : items) {
    auto r = b.call("restore_quarantine", {{"id", q.id}});
    if (!r.ok) {
      EXPECT_NE(r.error().find("now leads through a link"), std::string::npos) << r.error();
      continue;
    }
    ++restored;
    std::string at = r.value.get<std::string>();
    EXPECT_EQ(fs::canonical(at).string().find(fs::canonical(downloads).string()), 0u) << at;
  }
  EXPECT_GT(restored, 0u);
  EXPECT_EQ(regular_files(outside).size(), 5u) << "a restore wrote outside";
}

}  // namespace
}  // namespace tovali
