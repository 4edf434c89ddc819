// The one folder walk: which files each set of options reaches, the order
// its callers lean on (a folder's own files first, folders behind links
// last), the file budget, folders it cannot enter, and trees deeper than
// a path can name.
#include "util/walk.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/deep_tree.h"
#include "support/temp_dir.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

const std::string kNotUtf8 = "caf\xe9.txt";

// root/ holds files at four depths, a dot-folder, a folder the options may
// skip, a FIFO, links to a file, to a folder outside, back to the root and
// to nothing, and a file whose name is not UTF-8.
struct Tree {
  TempDir tmp;
  fs::path root = tmp / "root";
  Tree() {
    for (const char* f :
         {"root/top.txt", "root/sub/mid.txt", "root/sub/deep/low.txt", "root/sub/deep/deeper/lowest.txt",
          "root/.hidden/dot.txt", "root/skipme/skipped.txt", "outside/far.txt"})
      tmp.write(f, "x");
    tmp.write("root/" + kNotUtf8, "x");
    EXPECT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    fs::create_symlink(root / "top.txt", root / "file-link");
    fs::create_directory_symlink(tmp / "outside", root / "away");
    fs::create_directory_symlink(root, root / "loop");
    fs::create_symlink(root / "missing", root / "broken");
  }
};

struct Walked {
  std::vector<std::string> paths;  // below the root, in visit order
  bool ok = false;
  std::size_t left_out = 0;  // folders that could not be opened or listed
};

Walked walk(const fs::path& root, const WalkOptions& options, std::string_view uncounted = {}) {
  Walked out;
  const std::string prefix = root.native() + "/";
  auto r = walk_files(root, options, [&](WalkedFile& f) {
    EXPECT_TRUE(f.path().starts_with(prefix)) << f.path();
    EXPECT_TRUE(f.path().ends_with("/" + std::string(f.name()))) << f.path();
    out.paths.push_back(f.path().substr(prefix.size()));
    return f.name() != uncounted;
  });
  out.ok = r.ok();
  if (r.ok()) out.left_out = r->folders_left_out;
  return out;
}

std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

WalkOptions with(Links links, int max_depth, bool skip) {
  WalkOptions o;
  o.links = links;
  o.max_depth = max_depth;
  if (skip) o.skip_folder = [](std::string_view name) { return name.starts_with('.') || name == "skipme"; };
  return o;
}

TEST(WalkFiles, ReachesWhatItsOptionsAllow) {
  Tree t;
  const std::set<std::string> all = {
      "top.txt",           kNotUtf8, "sub/mid.txt", "sub/deep/low.txt", "sub/deep/deeper/lowest.txt", ".hidden/dot.txt",
      "skipme/skipped.txt"};
  const int any = std::numeric_limits<int>::max();
  struct Row {
    const char* name;
    WalkOptions options;
    std::set<std::string> want;
  };
  const Row rows[] = {
      {"links, FIFOs and broken links left out", with(Links::NoFollow, any, false), all},
      {"only the root's files", with(Links::NoFollow, -1, false), {"top.txt", kNotUtf8}},
      {"one level of subfolders",
       with(Links::NoFollow, 0, false),
       {"top.txt", kNotUtf8, "sub/mid.txt", ".hidden/dot.txt", "skipme/skipped.txt"}},
      {"two levels", with(Links::NoFollow, 1, true), {"top.txt", kNotUtf8, "sub/mid.txt", "sub/deep/low.txt"}},
      {"skipped folder names",
       with(Links::NoFollow, any, true),
       {"top.txt", kNotUtf8, "sub/mid.txt", "sub/deep/low.txt", "sub/deep/deeper/lowest.txt"}},
      // The link back to the root is not walked again; "away" once.
      {"links followed",
       with(Links::Follow, any, true),
       {"top.txt", kNotUtf8, "sub/mid.txt", "sub/deep/low.txt", "sub/deep/deeper/lowest.txt", "file-link",
        "away/far.txt"}},
      {"links followed, root only", with(Links::Follow, -1, true), {"top.txt", kNotUtf8, "file-link"}},
  };
  for (const Row& row : rows) {
    Walked w = walk(t.root, row.options);
    EXPECT_TRUE(w.ok) << row.name;
    EXPECT_EQ(as_set(w.paths), row.want) << row.name;
    EXPECT_EQ(w.paths.size(), row.want.size()) << row.name << ": a file visited twice";
  }
}

TEST(WalkFiles, AFoldersOwnFilesComeFirstAndLinkedFoldersLast) {
  Tree t;
  for (Links links : {Links::NoFollow, Links::Follow}) {
    Walked w = walk(t.root, with(links, std::numeric_limits<int>::max(), true));
    std::set<std::string> own = {"top.txt", kNotUtf8};
    if (links == Links::Follow) own.insert("file-link");
    ASSERT_GE(w.paths.size(), own.size());
    EXPECT_EQ(as_set({w.paths.begin(), w.paths.begin() + static_cast<std::ptrdiff_t>(own.size())}), own);
    // A folder's whole tree before the next folder: "sub" is entered before
    // its deeper folders and they follow it without a break.
    auto mid = std::find(w.paths.begin(), w.paths.end(), "sub/mid.txt");
    ASSERT_LE(mid - w.paths.begin() + 3, static_cast<std::ptrdiff_t>(w.paths.size()));
    EXPECT_EQ(*(mid + 1), "sub/deep/low.txt");
    EXPECT_EQ(*(mid + 2), "sub/deep/deeper/lowest.txt");
    if (links == Links::Follow) {
      EXPECT_EQ(w.paths.back(), "away/far.txt");
    }
  }
}

TEST(WalkFiles, TheBudgetCountsOnlyCountedVisitsAndEndsTheWalk) {
  Tree t;
  struct Row {
    std::size_t max_files;
    const char* uncounted;  // the visit of this name does not count
    std::size_t visits;
  };
  // Seven files in all, "top.txt" among them.
  for (const Row& row : {Row{0, "", 0}, Row{1, "", 1}, Row{3, "", 3}, Row{7, "", 7}, Row{50, "", 7},
                         Row{6, "top.txt", 7}, Row{7, "top.txt", 7}}) {
    WalkOptions o;
    o.max_files = row.max_files;
    Walked w = walk(t.root, o, row.uncounted);
    EXPECT_EQ(w.paths.size(), row.visits) << row.max_files << " " << row.uncounted;
  }
}

TEST(WalkFiles, KeepGoingEndsTheWalkBeforeTheNextEntry) {
  Tree t;
  std::size_t visits = 0;
  WalkOptions o;
  o.keep_going = [&] { return visits < 2; };
  (void)walk_files(t.root, o, [&](WalkedFile&) {
    ++visits;
    return true;
  });
  EXPECT_EQ(visits, 2u);
}

TEST(WalkFiles, SizesComeFromOneStatOfTheListedFile) {
  Tree t;
  t.tmp.write("root/sub/mid.txt", "twelve bytes");
  std::optional<std::uint64_t> mid, link;
  auto r = walk_files(t.root, with(Links::Follow, 5, true), [&](WalkedFile& f) {
    if (f.name() == "mid.txt") {
      mid = f.size();
      fs::remove(f.path());
      EXPECT_EQ(f.size(), mid) << "taken once";
    }
    if (f.name() == "file-link") link = f.size();
    return true;
  });
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(mid, 12u);
  EXPECT_EQ(link, 1u) << "a followed link's size is its file's";

  // A file gone before its size is asked for has none.
  std::optional<std::uint64_t> gone = 7;
  (void)walk_files(t.root, with(Links::NoFollow, -1, true), [&](WalkedFile& f) {
    if (f.name() == "top.txt") {
      fs::remove(f.path());
      gone = f.size();
    }
    return true;
  });
  EXPECT_EQ(gone, std::nullopt);
}

TEST(WalkFiles, ARootThatCannotBeOpenedIsAnErrorAndALinkedRootIsFollowed) {
  Tree t;
  EXPECT_FALSE(walk(t.tmp / "missing", {}).ok);
  EXPECT_FALSE(walk(t.root / "top.txt", {}).ok);
  fs::create_directory_symlink(t.root / "sub", t.tmp / "root-link");
  Walked w = walk(t.tmp / "root-link", {});
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(as_set(w.paths), (std::set<std::string>{"mid.txt", "deep/low.txt", "deep/deeper/lowest.txt"}));
}

// The walk in a child process, after `setup` (false: the child gives up),
// so that what it changes about the process stays there; the paths come
// back through a pipe, after "ok, left out N" or "error".
std::vector<std::string> walk_in_child(const fs::path& root, const std::function<bool()>& setup) {
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed"};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (!setup()) ::_exit(2);
    Walked w = walk(root, {});
    std::string out = w.ok ? "ok, left out " + std::to_string(w.left_out) + "\n" : "error\n";
    for (const auto& p : w.paths) out += p + "\n";
    bool written = ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    ::_exit(written ? 0 : 3);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child failed"};
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  return lines;
}

// Root enters any folder, so this walk runs as "nobody".
std::vector<std::string> walk_as_ordinary_user(const fs::path& root) {
  return walk_in_child(root, [] {
    return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0);
  });
}

TEST(WalkFiles, AFolderThatCannotBeEnteredIsLeftOutAndTheRestWalked) {
  Tree t;
  t.tmp.write("root/locked/secret.txt", "x");
  t.tmp.write("root/locked/inner/secret.txt", "x");
  for (const auto& p : {t.tmp.path(), t.root, t.root / "sub", t.root / "sub/deep", t.root / "sub/deep/deeper",
                        t.root / ".hidden", t.root / "skipme"})
    ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((t.root / "locked").c_str(), 0), 0);
  std::vector<std::string> lines = walk_as_ordinary_user(t.root);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "ok, left out 1");
  std::set<std::string> got(lines.begin() + 1, lines.end());
  EXPECT_EQ(got, (std::set<std::string>{"top.txt", kNotUtf8, "sub/mid.txt", "sub/deep/low.txt",
                                        "sub/deep/deeper/lowest.txt", ".hidden/dot.txt", "skipme/skipped.txt"}));

  ASSERT_EQ(::chmod(t.root.c_str(), 0), 0);
  lines = walk_as_ordinary_user(t.root);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "error") << "an unreadable root is an error, not an empty folder";
  ::chmod(t.root.c_str(), 0755);
}

// 300 folders of 60-byte names, a file at depths 70, 100 and 300, and at
// depth 100 a link to a folder outside: the paths pass PATH_MAX (4096
// bytes), so only a walk that opens each folder inside its parent reaches
// them.
struct DeepTree {
  TempDir tmp;
  fs::path root = tmp / "root";
  test::DeepChain chain;
  std::vector<std::string> files;  // the three, then far.txt through the link
  DeepTree() {
    fs::create_directories(root);
    tmp.write("outside/far.txt", "far");
    chain = test::make_deep_chain(root, 300, 60, {70, 100, 300}, "invoice.pdf.exe", "MZ");
    files = chain.files;
    Dir at = open_at(100);
    EXPECT_EQ(::symlinkat((tmp / "outside").c_str(), at.fd(), "away"), 0);
    files.push_back(at.path().native() + "/away/far.txt");
  }
  // The folder at `depth`, each opened inside the one above.
  Dir open_at(int depth) const {
    auto dir = open_dir_path(root, Links::NoFollow);
    for (int d = 1; dir.ok() && d <= depth; ++d) dir = open_dir_at(*dir, chain.folders[d - 1], Links::NoFollow);
    EXPECT_TRUE(dir.ok()) << dir;
    return dir.ok() ? std::move(dir).value() : Dir();
  }
  // Which of `files` each path is (their paths are too long to show);
  // -1 for any other.
  std::vector<int> which(const std::vector<std::string>& paths, std::string_view prefix = {}) const {
    std::vector<int> out;
    for (const auto& p : paths) {
      auto at = std::find(files.begin(), files.end(), std::string(prefix) + p);
      out.push_back(at == files.end() ? -1 : static_cast<int>(at - files.begin()));
    }
    return out;
  }
};

TEST(WalkFiles, ReachesFilesWhosePathsPassPathMax) {
  DeepTree t;
  ASSERT_GT(t.files[0].size(), 4096u);
  const int any = std::numeric_limits<int>::max();
  struct Row {
    Links links;
    int max_depth;
    std::vector<int> want;  // of t.files, in visit order
  };
  // The folder at depth 100 is a subfolder of one at depth 99; the linked
  // folder, at 101, comes last.
  for (const Row& row :
       {Row{Links::NoFollow, any, {0, 1, 2}}, Row{Links::Follow, any, {0, 1, 2, 3}}, Row{Links::NoFollow, 98, {0}},
        Row{Links::NoFollow, 99, {0, 1}}, Row{Links::Follow, 99, {0, 1}}, Row{Links::Follow, 100, {0, 1, 3}},
        Row{Links::Follow, 298, {0, 1, 3}}, Row{Links::Follow, 299, {0, 1, 2, 3}}}) {
    SCOPED_TRACE((row.max_depth == any ? std::string("any depth") : "max depth " + std::to_string(row.max_depth)) +
                 (row.links == Links::Follow ? ", links followed" : ""));
    WalkOptions o;
    o.links = row.links;
    o.max_depth = row.max_depth;
    std::vector<std::string> paths;
    std::vector<std::optional<std::uint64_t>> sizes;
    auto r = walk_files(t.root, o, [&](WalkedFile& f) {
      paths.push_back(f.path());
      sizes.push_back(f.size());
      return true;
    });
    ASSERT_TRUE(r.ok()) << r;
    EXPECT_EQ(r->folders_left_out, 0u);
    EXPECT_EQ(t.which(paths), row.want) << "the full path of each";
    std::vector<std::optional<std::uint64_t>> want_sizes;
    for (int i : row.want) want_sizes.push_back(i == 3 ? 3u : 2u);
    EXPECT_EQ(sizes, want_sizes);
  }
}

// The first depth from 40 on (where a waiting folder holds no descriptor
// and is reopened by name) at which a folder beside the next one down is
// listed before it, and so waits while the walk goes down; its names.
std::pair<int, std::vector<std::string>> waiting_sides(const DeepTree& t) {
  for (int d = 40; d < 100; ++d) {
    std::vector<std::string> before;
    bool chain_seen = false;
    const std::string side = "side-" + std::to_string(d);
    Dir parent = t.open_at(d - 1);
    (void)list_dir(parent, [&](std::string_view name, EntryKind) {
      if (name == t.chain.folders[d - 1]) chain_seen = true;
      if (!chain_seen && name.starts_with(side + "-")) before.emplace_back(name);
      return true;
    });
    if (!before.empty()) return {d, before};
  }
  return {0, {}};
}

TEST(WalkFiles, ADeepFolderSwappedForALinkWhileItWaitsIsNotEntered) {
  // Once the walk is at depth 100, a folder waiting above is swapped for a
  // link, or the folder it waits in is: neither link is followed, in the
  // step that ends at the waiting folder or in those on the way to it.
  enum class Swap { TheWaitingFolder, TheFolderItWaitsIn };
  for (Links links : {Links::NoFollow, Links::Follow}) {
    for (Swap swap : {Swap::TheWaitingFolder, Swap::TheFolderItWaitsIn}) {
      SCOPED_TRACE(std::string(swap == Swap::TheWaitingFolder ? "the waiting folder" : "the folder it waits in") +
                   (links == Links::Follow ? ", links followed" : ""));
      DeepTree t;
      const auto [depth, sides] = waiting_sides(t);
      ASSERT_FALSE(sides.empty());
      for (const auto& side : sides) t.tmp.write("decoy/" + side + "/decoy.txt", "x");
      auto swap_now = [&] {
        if (swap == Swap::TheWaitingFolder) {
          Dir parent = t.open_at(depth - 1);
          for (const auto& side : sides) {
            ASSERT_EQ(::unlinkat(parent.fd(), side.c_str(), AT_REMOVEDIR), 0);
            ASSERT_EQ(::symlinkat((t.tmp / "outside").c_str(), parent.fd(), side.c_str()), 0);
          }
        } else {
          Dir above = t.open_at(depth - 2);
          const char* name = t.chain.folders[depth - 2].c_str();
          ASSERT_EQ(::renameat(above.fd(), name, above.fd(), "moved"), 0);
          ASSERT_EQ(::symlinkat((t.tmp / "decoy").c_str(), above.fd(), name), 0);
        }
      };
      WalkOptions o;
      o.links = links;
      std::vector<std::string> paths;
      auto r = walk_files(t.root, o, [&](WalkedFile& f) {
        if (f.path() == t.files[1]) swap_now();
        paths.push_back(f.path());
        return true;
      });
      ASSERT_TRUE(r.ok()) << r;
      for (const auto& p : paths) EXPECT_EQ(p.find("/side-"), std::string::npos) << p.substr(p.rfind('/'));
      if (swap == Swap::TheWaitingFolder) {
        EXPECT_EQ(r->folders_left_out, sides.size());
      } else {
        EXPECT_GE(r->folders_left_out, sides.size());
      }
    }
  }
}

TEST(WalkFiles, ADeepTreeIsWalkedWithinAFewDescriptors) {
  // A folder waits at every level; holding one descriptor for each would
  // run out long before the foot of the tree.
  DeepTree t;
  std::vector<std::string> lines = walk_in_child(t.root, [] {
    const struct rlimit few { 64, 64 };
    return ::setrlimit(RLIMIT_NOFILE, &few) == 0;
  });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "ok, left out 0") << "every folder entered";
  EXPECT_EQ(t.which({lines.begin() + 1, lines.end()}, t.root.native() + "/"), (std::vector<int>{0, 1, 2}));
}

// Paths with sizes, in visit order, and what the walk listed.
struct Seen {
  std::vector<std::pair<std::string, std::optional<std::uint64_t>>> files;
  WalkSummary summary;
};

template <class T>
std::vector<std::pair<T, bool>> cases(const std::vector<T>& rows, const std::vector<bool>& flags) {
  std::vector<std::pair<T, bool>> out;
  for (bool f : flags)
    for (const auto& r : rows) out.emplace_back(r, f);
  return out;
}

Seen walk_sizes(const fs::path& root, FolderMemo* memo) {
  WalkOptions o = with(Links::NoFollow, 8, true);
  o.memo = memo;
  Seen out;
  auto r = walk_files(root, o, [&](WalkedFile& f) {
    out.files.emplace_back(f.path(), f.size());
    return true;
  });
  EXPECT_TRUE(r.ok());
  if (r.ok()) out.summary = *r;
  return out;
}

std::int64_t real_now_ns() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Until every folder below `root` has held still for longer than `settle`.
void wait_until_settled(const fs::path& root, std::int64_t settle) {
  std::int64_t newest = 0;
  std::vector<fs::path> folders = {root};
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_directory() && !e.is_symlink()) folders.push_back(e.path());
  for (const auto& f : folders) {
    struct stat st {};
    ASSERT_EQ(::lstat(f.c_str(), &st), 0);
    for (const auto& t : {st.st_mtim, st.st_ctim})
      newest = std::max(newest, static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec);
  }
  while (real_now_ns() <= newest + settle) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The kernel's notices, telling the test what it cannot control: whether
// a take lost notices (any mount or unmount on the machine makes it so)
// and which folders were refused a mark (others may use up the pool).
class Witnessed final : public FolderNotices {
 public:
  struct Seen {
    bool whole = false;  // the last take lost nothing
    std::set<std::pair<std::uint64_t, std::uint64_t>> refused;
  };
  static FolderMemo::MakeNotices maker(Seen* seen) {
    return [seen]() -> std::unique_ptr<FolderNotices> {
      auto real = kernel_folder_notices();
      if (!real) return nullptr;
      return std::make_unique<Witnessed>(std::move(real), seen);
    };
  }
  Witnessed(std::unique_ptr<FolderNotices> real, Seen* seen) : real_(std::move(real)), seen_(seen) {}
  std::optional<std::uint64_t> mark(int fd) override {
    auto key = real_->mark(fd);
    bool good = false;
    const auto id = identity_of_fd(fd, &good);
    if (!key && good) seen_->refused.insert({id.dev, id.ino});
    return key;
  }
  bool take(std::vector<std::uint64_t>& keys) override { return seen_->whole = real_->take(keys); }
  std::size_t marks() const override { return real_->marks(); }

 private:
  std::unique_ptr<FolderNotices> real_;
  Seen* seen_;
};

// Folders of the tree below the root that the kernel vouches for: all of
// them, but for those refused a mark, after a take that lost nothing.
std::size_t vouched(const fs::path& root, std::size_t folders, const Witnessed::Seen& seen) {
  if (!seen.whole) return 0;
  auto top = stat_path(root, Links::NoFollow);
  EXPECT_TRUE(top.ok());
  const bool root_refused = top.ok() && seen.refused.contains({top->dev, top->ino});
  return folders - 1 - (seen.refused.size() - (root_refused ? 1 : 0));
}

// A walk that takes what it can from the last one's memo visits what a
// walk without one visits, in the same order and with the same sizes,
// whatever changed in between, also after a walk cut short before it
// reached the change; it lists only what changed. Whatever mounts or
// unmounts meanwhile (which costs every mark its word for a walk) changes
// only how many folders are taken on the kernel's word.
TEST(FolderMemo, AWalkFromTheMemoSeesWhatAFreshWalkSees) {
  constexpr std::int64_t kSettle = 20'000'000;
  struct Change {
    const char* name;
    std::function<void(const fs::path& root)> apply;
  };
  const std::vector<Change> changes = {
      {"nothing", [](const fs::path&) {}},
      {"a file added four levels down", [](const fs::path& r) { std::ofstream(r / "sub/deep/deeper/new.exe") << "n"; }},
      {"a file added at the top, the folders below unchanged",
       [](const fs::path& r) { std::ofstream(r / "new.exe") << "n"; }},
      {"a file removed", [](const fs::path& r) { fs::remove(r / "sub/mid.txt"); }},
      {"a file grows", [](const fs::path& r) { std::ofstream(r / "sub/deep/low.txt", std::ios::app) << "more"; }},
      {"a folder renamed", [](const fs::path& r) { fs::rename(r / "sub/deep", r / "sub/moved"); }},
      {"a folder swapped for a link",
       [](const fs::path& r) {
         fs::rename(r / "sub/deep", r / "../deep-elsewhere");
         fs::create_directory_symlink(r / "../deep-elsewhere", r / "sub/deep");
       }},
      {"a folder put in place of another of the same name, with a folder of the same name in it",
       [](const fs::path& r) {
         fs::create_directories(r / "../twin/deeper");
         std::ofstream(r / "../twin/deeper/other.exe") << "n";
         fs::remove_all(r / "sub/deep");
         fs::rename(r / "../twin", r / "sub/deep");
       }},
      {"new folders beside one that stays",
       [](const fs::path& r) {
         for (const char* f : {"sub/a", "sub/zz"}) {
           fs::create_directories(r / f);
           std::ofstream(r / f / "new.exe") << "n";
         }
       }},
      {"a file put in place of a folder",
       [](const fs::path& r) {
         fs::remove_all(r / "sub/deep/deeper");
         std::ofstream(r / "sub/deep/deeper") << "now a file";
       }},
  };
  // With the kernel's notices, a quiet folder is not even looked at;
  // what is seen must not change.
  std::vector<bool> modes = {false};
  int error = 0;
  if (kernel_folder_notices(&error)) modes.push_back(true);
  else EXPECT_TRUE(error == EPERM || error == ENOSYS || error == EINVAL) << "no folder notices: error " << error;
  for (const bool cut_short : {false, true})
    for (const auto& [change, notices] : cases(changes, modes)) {
      SCOPED_TRACE(std::string(change.name) + (notices ? ", with notices" : "") + (cut_short ? ", cut short" : ""));
      Tree t;
      Witnessed::Seen seen;
      FolderMemo memo = notices ? FolderMemo(Witnessed::maker(&seen)) : FolderMemo();
      memo.settle_ns = kSettle;
      wait_until_settled(t.root, kSettle);
      Seen first = walk_sizes(t.root, &memo);
      EXPECT_EQ(first.files, walk_sizes(t.root, nullptr).files);
      EXPECT_EQ(first.summary.folders_remembered, 0u);
      const std::size_t folders = first.summary.folders_listed;
      EXPECT_EQ(memo.folders(), folders) << "every settled folder is remembered";
      Seen quiet = walk_sizes(t.root, &memo);
      // A walk after one that lost notices shows what the kernel's word saves.
      for (int i = 0; notices && i < 50 && !seen.whole; ++i) quiet = walk_sizes(t.root, &memo);
      EXPECT_EQ(quiet.summary.folders_listed, 0u) << "nothing changed, nothing listed";
      EXPECT_EQ(quiet.summary.folders_remembered, folders);
      EXPECT_EQ(quiet.summary.folders_trusted, notices ? vouched(t.root, folders, seen) : 0u)
          << "all but the root taken on the kernel's word";

      change.apply(t.root);
      if (cut_short) {
        WalkOptions o = with(Links::NoFollow, 8, true);
        o.memo = &memo;
        o.keep_going = [n = 0]() mutable { return n++ < 1; };  // it stops at the root's first name
        ASSERT_TRUE(walk_files(t.root, o, [](WalkedFile&) { return true; }).ok());
      }
      Seen after = walk_sizes(t.root, &memo);
      EXPECT_EQ(after.files, walk_sizes(t.root, nullptr).files);
      EXPECT_EQ(after.summary.folders_left_out, 0u);
      if (std::string(change.name) == "nothing" || std::string(change.name) == "a file grows") {
        EXPECT_EQ(after.summary.folders_listed, 0u);
      } else {
        EXPECT_GT(after.summary.folders_listed, 0u);
        EXPECT_LT(after.summary.folders_listed, folders) << "only what changed is listed again";
      }
      wait_until_settled(t.root, kSettle);
      EXPECT_EQ(walk_sizes(t.root, &memo).files, walk_sizes(t.root, nullptr).files) << "and once it has settled";
    }
}

// Where the kernel's word is missing or cannot be had, every remembered
// folder is looked at, as without notices, and a refused mark is not asked
// for again.
class FakeNotices final : public FolderNotices {
 public:
  struct Script {
    bool lose = false, refuse = false;
    std::size_t held = 0;               // what marks() says, when not 0
    std::vector<std::uint64_t> report;  // keys the next take() gives
    int made = 0, asked = 0;
  };
  explicit FakeNotices(Script* s) : s_(s) { ++s_->made; }
  std::optional<std::uint64_t> mark(int fd) override {
    ++s_->asked;
    if (s_->refuse) return std::nullopt;
    bool good = false;
    const auto id = identity_of_fd(fd, &good);
    EXPECT_TRUE(good && id.folder);
    ++marks_;
    return key_of(id);
  }
  bool take(std::vector<std::uint64_t>& keys) override {
    keys = std::exchange(s_->report, {});
    return !s_->lose;
  }
  static std::uint64_t key_of(const FileIdentity& id) { return (id.dev << 40 ^ id.ino) | 1ull << 63; }
  std::size_t marks() const override { return s_->held ? s_->held : marks_; }

 private:
  Script* s_;
  std::size_t marks_ = 0;
};

TEST(FolderMemo, WithoutTheKernelsWordEveryFolderIsLookedAt) {
  struct Case {
    const char* name;
    FakeNotices::Script script;
    bool no_group;         // the kernel refuses a group
    int made_after_three;  // groups made by three walks
  };
  const std::vector<Case> cases = {
      {"notices lost at every walk", {.lose = true}, false, 1},
      {"every mark refused", {.refuse = true}, false, 1},
      {"the group holds far more marks than folders", {.held = 100'000}, false, 4},
      {"no group to be had", {}, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    FakeNotices::Script script = c.script;
    FolderMemo memo([&]() -> std::unique_ptr<FolderNotices> {
      if (c.no_group) return nullptr;
      return std::make_unique<FakeNotices>(&script);
    });
    memo.settle_ns = 0;
    const auto fresh = walk_sizes(t.root, nullptr).files;
    std::size_t folders = 0;
    for (int walk = 0; walk < 3; ++walk) {
      Seen seen = walk_sizes(t.root, &memo);
      EXPECT_EQ(seen.files, fresh);
      EXPECT_EQ(seen.summary.folders_trusted, 0u) << "walk " << walk;
      if (walk == 0) {
        folders = seen.summary.folders_listed;
      } else {
        EXPECT_EQ(seen.summary.folders_remembered, folders) << "walk " << walk;
      }
    }
    EXPECT_EQ(script.made, c.made_after_three);
    if (c.script.refuse) {
      EXPECT_EQ(script.asked, static_cast<int>(folders)) << "each folder asked once";
    }
  }
}

// Notices that name only the folder whose names changed (not the folder
// that took the place of one of its own) still cost nothing: a folder in a
// folder listed again is looked at, as its name may now lead elsewhere.
TEST(FolderMemo, AFolderInAFolderListedAgainIsLookedAt) {
  Tree t;
  FakeNotices::Script script;
  FolderMemo memo([&] { return std::make_unique<FakeNotices>(&script); });
  memo.settle_ns = 0;
  walk_sizes(t.root, &memo);
  ASSERT_GT(walk_sizes(t.root, &memo).summary.folders_trusted, 0u);

  fs::create_directories(t.tmp / "other");
  std::ofstream(t.tmp / "other/new.exe") << "n";
  fs::remove_all(t.root / "sub/deep");
  fs::rename(t.tmp / "other", t.root / "sub/deep");
  auto sub = stat_path(t.root / "sub", Links::NoFollow);
  ASSERT_TRUE(sub.ok());
  script.report = {FakeNotices::key_of(*sub)};
  EXPECT_EQ(walk_sizes(t.root, &memo).files, walk_sizes(t.root, nullptr).files);
}

// A folder listed within the settle time of its last change may change
// again in the same tick of its clock without its times moving, so it is
// listed again the next time.
TEST(FolderMemo, AFolderThatJustChangedIsNotRemembered) {
  Tree t;
  FolderMemo memo;  // the default settle time, longer than this test takes
  std::ofstream(t.root / "sub/deep/just-now.exe") << "n";
  Seen first = walk_sizes(t.root, &memo);
  EXPECT_GT(first.summary.folders_listed, 0u);
  EXPECT_EQ(memo.folders(), 0u);
  std::ofstream(t.root / "sub/deep/same-tick.exe") << "n";
  Seen again = walk_sizes(t.root, &memo);
  EXPECT_EQ(again.summary.folders_remembered, 0u);
  EXPECT_EQ(again.files, walk_sizes(t.root, nullptr).files);
}

// A walk that follows links never takes from a memo.
TEST(FolderMemo, AWalkThatFollowsLinksListsEverything) {
  Tree t;
  FolderMemo memo;
  memo.settle_ns = 0;
  WalkOptions o = with(Links::Follow, 8, true);
  o.memo = &memo;
  for (int i = 0; i < 2; ++i) {
    auto r = walk_files(t.root, o, [](WalkedFile&) { return true; });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->folders_remembered, 0u);
  }
  EXPECT_EQ(memo.folders(), 0u);
}

}  // namespace
}  // namespace tovali
