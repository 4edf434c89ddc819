// The kernel's word on marked folders: every change a listing could see
// comes under the folder's key, and what a listing cannot see does not.
#include "util/folder_notices.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/files.h"
#include "util/unique_fd.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// The kernel's notices, or why there are none: a kernel or container that
// refuses them may skip; any other failure (out of groups, say) is a fault.
std::unique_ptr<FolderNotices> notices_or_why(std::string& why) {
  int error = 0;
  auto n = kernel_folder_notices(&error);
  if (!n && (error == EPERM || error == ENOSYS || error == EINVAL))
    why = "the kernel refuses unprivileged folder notices";
  else if (!n) ADD_FAILURE() << "no folder notices: " << os_error_text(error);
  return n;
}

// Marks the folder through a descriptor opened with `flags`, which the walk
// uses both ways: O_RDONLY for a folder it lists, O_PATH for one it only
// looks at. The mark outlives the descriptor.
std::optional<std::uint64_t> mark_folder(FolderNotices& n, const fs::path& folder, int flags) {
  UniqueFd fd(::open(folder.c_str(), flags | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(fd.valid()) << folder;
  return fd.valid() ? n.mark(fd.get()) : std::nullopt;
}

// Whether `key` came since the last take. Whether notices were lost is not
// asked: another test's mount, anywhere, makes that so.
bool reported(FolderNotices& n, std::uint64_t key) {
  std::vector<std::uint64_t> keys;
  (void)n.take(keys);
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

TEST(KernelFolderNotices, EveryChangeToAMarkedFolderIsReportedUnderItsKey) {
  struct Change {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& tmp)> apply;
  };
  const std::vector<Change> changes = {
      {"a file made", [](const fs::path& f, const fs::path&) { std::ofstream(f / "new.exe") << "n"; }},
      {"a file removed", [](const fs::path& f, const fs::path&) { fs::remove(f / "old.txt"); }},
      {"a file renamed", [](const fs::path& f, const fs::path&) { fs::rename(f / "old.txt", f / "other.exe"); }},
      {"a file moved in", [](const fs::path& f, const fs::path& t) { fs::rename(t / "outside.txt", f / "in.exe"); }},
      {"a file moved out", [](const fs::path& f, const fs::path& t) { fs::rename(f / "old.txt", t / "out.txt"); }},
      {"a folder made", [](const fs::path& f, const fs::path&) { fs::create_directory(f / "sub2"); }},
      {"a folder removed", [](const fs::path& f, const fs::path&) { fs::remove_all(f / "sub"); }},
      {"a link made", [](const fs::path& f, const fs::path& t) { fs::create_symlink(t / "outside.txt", f / "ln"); }},
      {"its mode changed", [](const fs::path& f, const fs::path&) { ::chmod(f.c_str(), 0700); }},
      {"its times set back",
       [](const fs::path& f, const fs::path&) {
         const struct timespec times[2] = {{1, 0}, {1, 0}};
         ::utimensat(AT_FDCWD, f.c_str(), times, 0);
       }},
      {"it is renamed", [](const fs::path& f, const fs::path& t) { fs::rename(f, t / "renamed"); }},
      {"it is removed", [](const fs::path& f, const fs::path&) { fs::remove_all(f); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    std::string why;
    auto notices = notices_or_why(why);
    if (!notices) GTEST_SKIP() << why;
    TempDir tmp;
    const fs::path folder = tmp / "folder";
    tmp.write("folder/old.txt", "o");
    tmp.write("folder/sub/deeper.txt", "d");
    tmp.write("outside.txt", "x");
    const int flags = change.name[0] == 'a' ? O_PATH : O_RDONLY;  // both ways, half the rows each
    auto key = mark_folder(*notices, folder, flags);
    ASSERT_TRUE(key) << "a temporary folder on this machine's disk is marked";
    EXPECT_EQ(notices->marks(), 1u);
    EXPECT_EQ(mark_folder(*notices, folder, flags), key) << "the same folder, the same key";
    EXPECT_EQ(notices->marks(), 1u);
    EXPECT_FALSE(reported(*notices, *key)) << "quiet";
    change.apply(folder, tmp.path());
    EXPECT_TRUE(reported(*notices, *key));
  }
}

// A write to a file, or a change below a subfolder, leaves the folder's
// names and times as they were: nothing to report of it.
TEST(KernelFolderNotices, WhatAListingOfTheFolderCannotSeeIsNotReported) {
  std::string why;
  auto notices = notices_or_why(why);
  if (!notices) GTEST_SKIP() << why;
  TempDir tmp;
  tmp.write("folder/old.txt", "o");
  tmp.write("folder/sub/deeper.txt", "d");
  auto key = mark_folder(*notices, tmp / "folder", O_RDONLY);
  ASSERT_TRUE(key);
  std::ofstream(tmp / "folder/old.txt", std::ios::app) << "more";
  std::ofstream(tmp / "folder/sub/new.exe") << "n";
  fs::remove(tmp / "folder/sub/deeper.txt");
  EXPECT_FALSE(reported(*notices, *key));
}

// A file system mounted on a folder below a marked one changes what that
// folder holds without a notice of it: any mount or unmount costs every
// mark its word for one walk.
TEST(KernelFolderNotices, AMountOrUnmountLosesTheWordOfEveryMark) {
  std::string why;
  auto notices = notices_or_why(why);
  if (!notices) GTEST_SKIP() << why;
  TempDir tmp;
  tmp.write("folder/sub/deeper.txt", "d");
  ASSERT_TRUE(mark_folder(*notices, tmp / "folder/sub", O_RDONLY));
  const fs::path at = tmp / "folder/sub";
  // Other tests mount and unmount too, so a clean round, with no mount of
  // theirs in it, is looked for.
  bool clean = false;
  for (int round = 0; round < 50 && !clean; ++round) {
    std::vector<std::uint64_t> keys;
    for (int i = 0; i < 100 && !notices->take(keys); ++i) {
    }
    if (::mount("tovali-test", at.c_str(), "ramfs", 0, nullptr) != 0)
      GTEST_SKIP() << "cannot mount a ramfs here (needs root): " << os_error_text(errno);
    struct Unmount {
      fs::path p;
      ~Unmount() {
        if (!p.empty()) ::umount2(p.c_str(), MNT_DETACH);
      }
    } unmount{at};
    EXPECT_FALSE(notices->take(keys)) << "mounted";
    const bool told_once = notices->take(keys);
    ASSERT_EQ(::umount2(at.c_str(), MNT_DETACH), 0);
    unmount.p.clear();
    EXPECT_FALSE(notices->take(keys)) << "unmounted";
    clean = told_once && notices->take(keys);
  }
  EXPECT_TRUE(clean) << "each mount is told once";
}

}  // namespace
}  // namespace tovali
