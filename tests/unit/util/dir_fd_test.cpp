// The file-system seam of core: the guarantees its callers lean on (a link
// refused where it must be, reads and listings through the descriptor that
// was opened, never blocking on a FIFO).
#include "util/dir_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "support/temp_dir.h"
#include "util/files.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Gathers a listing into a map, so that comparisons do not depend on the order in which the file
// system returns names. A failed listing is recorded as a test failure, and whatever was gathered
// up to then is returned.
std::map<std::string, EntryKind> listing(const Dir& dir) {
  std::map<std::string, EntryKind> out;
  auto r = list_dir(dir, [&](std::string_view name, EntryKind kind) {
    if (kind == EntryKind::Unknown) {
      // The file system gave no type: what stat_at says stands in.
      auto st = stat_at(dir, name);
      // The two-argument stat_at does not follow links, so a link is neither regular nor a folder
      // here and ends up as Other, the same kind the tests expect from a listing that does give
      // types.
      kind = !st.ok()      ? EntryKind::Unknown
             : st->regular ? EntryKind::Regular
             : st->folder  ? EntryKind::Folder
                           : EntryKind::Other;
    }
    out[std::string(name)] = kind;
    return true;
  });
  EXPECT_TRUE(r.ok()) << r.error();
  return out;
}

// Reads through the held descriptor until a read returns zero bytes. The tiny buffer forces
// several reads even for short files: 14 bytes take at least two before the one that reports the
// end. An error also ends the loop, since retrying it could go on forever.
std::string read_all(const HeldFile& f) {
  std::string out;
  char buf[7];
  for (;;) {
    auto n = read_some(f, buf, sizeof buf);
    EXPECT_TRUE(n.ok()) << n.error();
    if (!n.ok() || *n == 0) return out;
    out.append(buf, *n);
  }
}

// The same link is tried both ways: refused with the link code under NoFollow, opened under
// Follow. A plain folder opens under NoFollow, so the refusal is about the link alone.
TEST(OpenDirPath, LinkRefusedOnlyWhereAsked) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  struct Row {
    const char* name;
    Links links;
    const char* code;  // null: it opens
  };
  for (const Row& row : {Row{"real", Links::NoFollow, nullptr}, Row{"link", Links::NoFollow, error_code::kLink},
                         Row{"link", Links::Follow, nullptr}, Row{"missing", Links::Follow, error_code::kMissing}}) {
    SCOPED_TRACE(std::string(row.name) + (row.links == Links::Follow ? " followed" : " not followed"));
    auto d = open_dir_path(dir / row.name, row.links);
    ASSERT_EQ(d.ok(), row.code == nullptr);
    if (d.ok()) {
      // The path kept is the one that was asked for, not the link's target: opening "link" gives a
      // path ending in "link".
      EXPECT_EQ(d->path(), dir / row.name);
    } else {
      EXPECT_EQ(d.error().code, row.code);
    }
  }
}

// Links count as Other whatever they lead to, so a caller that descends only into Folder entries
// does not leave the tree through one.
TEST(ListDir, KindsWithoutDotsAndLinksAsOther) {
  TempDir dir;
  dir.write("f/plain.txt", "x");
  fs::create_directories(dir / "f/sub");
  fs::create_symlink(dir / "f/plain.txt", dir / "f/to-file");
  fs::create_directory_symlink(dir / "f/sub", dir / "f/to-folder");
  ASSERT_EQ(::mkfifo((dir / "f/pipe").c_str(), 0600), 0);
  auto d = open_dir_path(dir / "f", Links::NoFollow);
  ASSERT_TRUE(d.ok()) << d.error();
  std::map<std::string, EntryKind> want{{"plain.txt", EntryKind::Regular},
                                        {"sub", EntryKind::Folder},
                                        {"to-file", EntryKind::Other},
                                        {"to-folder", EntryKind::Other},
                                        {"pipe", EntryKind::Other}};
  // Comparing whole maps also proves that "." and ".." are left out, as any extra name would make
  // them differ.
  EXPECT_EQ(listing(*d), want);
  // The folder stays usable after a listing, and a second listing starts
  // from the top again.
  EXPECT_TRUE(stat_at(*d, "plain.txt").ok());
  // Reading a directory moves the offset of its descriptor; without a rewind this second listing
  // would come back empty.
  EXPECT_EQ(listing(*d), want);
}

// A Dir stands for the folder behind its descriptor. After the swap the old path leads to
// "elsewhere", yet both listing and removal must still act on the folder now called "moved".
TEST(ListDir, ListsTheFolderThatWasOpenedNotWhatThePathNamesNow) {
  TempDir dir;
  dir.write("watched/mine.txt", "a");
  dir.write("elsewhere/theirs.txt", "b");
  auto d = open_dir_path(dir / "watched", Links::NoFollow);
  ASSERT_TRUE(d.ok()) << d.error();
  // Swapped for a link after the open.
  fs::rename(dir / "watched", dir / "moved");
  fs::create_directory_symlink(dir / "elsewhere", dir / "watched");
  auto seen = listing(*d);
  EXPECT_EQ(seen.count("mine.txt"), 1u);
  EXPECT_EQ(seen.count("theirs.txt"), 0u);
  // And a removal below it acts on that folder too.
  ASSERT_TRUE(remove_file_at(*d, "mine.txt", false).ok());
  EXPECT_FALSE(fs::exists(dir / "moved/mine.txt"));
  EXPECT_TRUE(fs::exists(dir / "elsewhere/theirs.txt"));
}

TEST(ListDir, StopsWhenTheVisitorSaysSo) {
  TempDir dir;
  for (const char* n : {"a", "b", "c", "d"}) dir.write(std::string("f/") + n, "x");
  auto d = open_dir_path(dir / "f", Links::Follow);
  ASSERT_TRUE(d.ok());
  int visits = 0;
  // The first visit returns 1 < 2, true, and the second 2 < 2, false, so two of the four names are
  // seen. Stopping early is a success, not an error.
  ASSERT_TRUE(list_dir(*d, [&](std::string_view, EntryKind) { return ++visits < 2; }).ok());
  EXPECT_EQ(visits, 2);
}

TEST(OpenPathForReading, ReadsTheOpenedFileEvenAfterItIsReplaced) {
  TempDir dir;
  auto path = dir.write("doc.txt", "original bytes");
  auto f = open_path_for_reading(path);
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_TRUE(f->seen().regular);
  // Both contents are 14 bytes long, so the size cannot give the replacement away; only the
  // identity compared at the end can.
  EXPECT_EQ(f->seen().size, 14u);
  // Replaced at the same size while held: the descriptor still reads what
  // was judged.
  dir.write("doc.new", "replaced bytes");
  fs::rename(dir / "doc.new", path);
  EXPECT_EQ(read_all(*f), "original bytes");
  auto now = stat_path(path, Links::Follow);
  ASSERT_TRUE(now.ok());
  // The held descriptor keeps the old inode in use, so the new file cannot have been given the
  // same inode number.
  EXPECT_FALSE(now->same_file(f->seen()));
}

// Opening succeeds for a FIFO and a folder as well, so callers have to look at seen() before they
// treat the result as a file. Links are followed here.
TEST(OpenPathForReading, NeverBlocksAndTellsTheKind) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_directories(dir / "folder");
  auto target = dir.write("target.txt", "through the link");
  fs::create_symlink(target, dir / "link");
  dir.write("file", "x");
  struct Row {
    const char* name;
    bool opens, regular, folder;
    const char* code;
  };
  // "file/below" asks for an entry under a regular file. The system reports that differently from
  // an absent name, but both must arrive as the missing code.
  for (const Row& row : {Row{"pipe", true, false, false, ""}, Row{"folder", true, false, true, ""},
                         Row{"link", true, true, false, ""}, Row{"missing", false, false, false, error_code::kMissing},
                         Row{"file/below", false, false, false, error_code::kMissing}}) {
    SCOPED_TRACE(row.name);
    auto f = open_path_for_reading(dir / row.name);  // a FIFO with no writer would hang a blocking open
    ASSERT_EQ(f.ok(), row.opens);
    if (!f.ok()) {
      EXPECT_EQ(f.error().code, row.code);
      continue;
    }
    EXPECT_EQ(f->seen().regular, row.regular);
    EXPECT_EQ(f->seen().folder, row.folder);
    // seen() describes what the descriptor refers to, so even the "link" row shows its target and
    // not a link.
    EXPECT_FALSE(f->seen().link);
  }
  auto linked = open_path_for_reading(dir / "link");
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(read_all(*linked), "through the link");
}

// Covers a live link looked at both ways, and a dangling one, where the answer depends on whether
// the link or its target is asked about.
TEST(StatPath, FollowsOnlyWhenAsked) {
  TempDir dir;
  auto target = dir.write("t.txt", "12345");
  fs::create_symlink(target, dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  auto lst = stat_path(dir / "link", Links::NoFollow);
  ASSERT_TRUE(lst.ok());
  EXPECT_TRUE(lst->link);
  EXPECT_FALSE(lst->regular);
  auto st = stat_path(dir / "link", Links::Follow);
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->regular);
  EXPECT_EQ(st->size, 5u);
  EXPECT_EQ(stat_path(dir / "dangling", Links::Follow).error().code, error_code::kMissing);
  // Following the dangling link finds nothing, but the link itself still occupies the name, and
  // anything_at must report that.
  EXPECT_TRUE(anything_at(dir / "dangling"));
  EXPECT_FALSE(anything_at(dir / "nothing"));
}

// A link planted under the name to be written must make the write fail and leave the target's
// content as it was; checking only the error would miss a target that was truncated first.
TEST(WriteFileUnsynced, NeverWritesThroughALink) {
  TempDir dir;
  auto target = dir.write("precious.txt", "keep me");
  fs::create_symlink(target, dir / "note.json");
  auto w = write_file_unsynced(dir / "note.json", "{}", 0600);
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(dir.read("precious.txt"), "keep me");
}

TEST(WriteFileUnsynced, TruncatesAndGivesNewFilesTheMode) {
  TempDir dir;
  // The long content goes first: without truncation the second write would leave 98 of the x
  // characters behind the "{}".
  ASSERT_TRUE(write_file_unsynced(dir / "n.json", std::string(100, 'x'), 0600).ok());
  ASSERT_TRUE(write_file_unsynced(dir / "n.json", "{}", 0600).ok());
  EXPECT_EQ(dir.read("n.json"), "{}");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "n.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Removal acts on the name itself, so the link goes and its target stays. A folder is refused and
// left in place, and a second removal of the link reports it as missing.
TEST(RemovePath, RemovesTheLinkNotWhatItNames) {
  TempDir dir;
  auto target = dir.write("t.txt", "x");
  fs::create_symlink(target, dir / "link");
  fs::create_directories(dir / "folder");
  ASSERT_TRUE(remove_path(dir / "link").ok());
  EXPECT_TRUE(fs::exists(target));
  EXPECT_FALSE(remove_path(dir / "folder").ok());
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_EQ(remove_path(dir / "link").error().code, error_code::kMissing);
}

// Two calls with the same prefix must give two different folders directly under the parent. The
// parent has to exist already; it is not created on the way.
TEST(MakePrivateFolder, FreshAndOnlyForThisUser) {
  TempDir dir;
  auto a = make_private_folder(dir.path(), "cap-");
  auto b = make_private_folder(dir.path(), "cap-");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), dir.path());
  EXPECT_TRUE(a->filename().native().starts_with("cap-"));
  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  // Mode 0700 keeps other users from listing or entering the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(make_private_folder(dir / "missing", "cap-").ok());
}

// Where no lease can be had, a writer is found among the open descriptors
// of the processes in /proc: one open for writing counts, a reader does not.
TEST(OpenForWritingInProc, FindsAWriterAndNotAReader) {
  TempDir tmp;
  fs::path p = tmp.path() / "download.part";
  ASSERT_TRUE(write_file_unsynced(p, "part", 0644).ok());
  // The identity is taken once and used for all the checks below, so the search is for this very
  // file and not for a path.
  auto id = stat_path(p, Links::NoFollow);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_FALSE(open_for_writing_in_proc(*id)) << "nobody has it open";
  // The descriptors belong to the test process itself, so the search has to include the calling
  // process.
  int reader = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(open_for_writing_in_proc(*id)) << "a reader is not a writer";
  int writer = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // The reader is still open at this point, so a file with both kinds of descriptor must count as
  // being written.
  EXPECT_TRUE(open_for_writing_in_proc(*id));
  ::close(writer);
  ::close(reader);
  EXPECT_FALSE(open_for_writing_in_proc(*id)) << "the writer is gone";
}

// Like the path version, but for a name below a folder that is already open. It also checks names
// that would lead out of that folder.
TEST(OpenDirAt, LinkRefusedOnlyWhereAsked) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  dir.write("file", "x");
  auto parent = open_dir_path(dir.path(), Links::NoFollow);
  ASSERT_TRUE(parent.ok());
  struct Row {
    const char* name;
    Links links;
    const char* code;  // null: it opens; "": refused with no code
  };
  // ".." and "real/.." name folders that exist, yet both are refused: the name must be a single
  // entry below the parent. These refusals and the one for a regular file carry an empty code, so
  // callers cannot tell them apart by code.
  for (const Row& row :
       {Row{"real", Links::NoFollow, nullptr}, Row{"link", Links::NoFollow, error_code::kLink},
        Row{"link", Links::Follow, nullptr}, Row{"missing", Links::NoFollow, error_code::kMissing},
        Row{"file", Links::NoFollow, ""}, Row{"..", Links::Follow, ""}, Row{"real/..", Links::Follow, ""}}) {
    SCOPED_TRACE(std::string(row.name) + (row.links == Links::Follow ? " followed" : " not followed"));
    auto d = open_dir_at(*parent, row.name, row.links);
    ASSERT_EQ(d.ok(), row.code == nullptr);
    if (d.ok()) {
      EXPECT_EQ(d->path(), dir / row.name);
      // "real" is empty and "link" leads to it, so both rows that open must list nothing.
      EXPECT_EQ(listing(*d).size(), 0u);
    } else {
      EXPECT_EQ(d.error().code, row.code);
    }
  }
  // The folder that was listed, swapped for a link afterwards, is refused.
  fs::rename(dir / "real", dir / "moved");
  fs::create_directory_symlink(dir / "moved", dir / "real");
  // The same name opened in the first row above; now that a link stands there, NoFollow must
  // refuse it even though the link leads to the original folder.
  EXPECT_EQ(open_dir_at(*parent, "real", Links::NoFollow).error().code, error_code::kLink);
}

// Without following, the link flag is set; with following, the target's type and its size of 5
// bytes come back.
TEST(StatAt, FollowsOnlyWhenAsked) {
  TempDir dir;
  dir.write("t.txt", "12345");
  fs::create_symlink(dir / "t.txt", dir / "link");
  auto d = open_dir_path(dir.path(), Links::NoFollow);
  ASSERT_TRUE(d.ok());
  auto lst = stat_at(*d, "link", Links::NoFollow);
  auto st = stat_at(*d, "link", Links::Follow);
  ASSERT_TRUE(lst.ok() && st.ok());
  EXPECT_TRUE(lst->link);
  EXPECT_TRUE(st->regular);
  EXPECT_EQ(st->size, 5u);
  EXPECT_TRUE(stat_at(*d, "link")->link) << "the two-argument form never follows";
}

// nothing_at may say true only when the name is surely free. A dangling link counts as something,
// because the link itself is there.
TEST(NothingAt, OnlyMissingOrThroughAFile) {
  TempDir dir;
  dir.write("file", "x");
  fs::create_symlink(dir / "gone", dir / "dangling");
  struct Row {
    const char* name;
    bool nothing;
  };
  // Appending an empty name to the folder gives the folder itself with a trailing separator, which
  // exists, so the last row is false.
  for (const Row& row : {Row{"missing", true}, Row{"file/below", true}, Row{"missing/below", true}, Row{"file", false},
                         Row{"dangling", false}, Row{"", false}}) {
    EXPECT_EQ(nothing_at(dir / row.name), row.nothing) << row.name;
  }
  // A link loop is something that cannot be looked at, not nothing.
  fs::create_symlink(dir / "loop", dir / "loop");
  // Resolving the loop fails with an error of its own, not with the one for a missing name, so the
  // answer has to be false.
  EXPECT_FALSE(nothing_at(dir / "loop/below"));
}

// Links are followed to what they name; a FIFO is neither a file nor a folder.
TEST(NamesFileOrFolder, FollowsLinksToWhatTheyName) {
  TempDir dir;
  dir.write("file", "x");
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "file", dir / "to-file");
  fs::create_directory_symlink(dir / "folder", dir / "to-folder");
  fs::create_symlink(dir / "gone", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Row {
    const char* name;
    bool file;
    bool folder;
  };
  // A dangling link and a missing name answer false to both questions, so two false answers do not
  // show that the name is free.
  for (const Row& row : {Row{"file", true, false}, Row{"folder", false, true}, Row{"to-file", true, false},
                         Row{"to-folder", false, true}, Row{"dangling", false, false}, Row{"fifo", false, false},
                         Row{"missing", false, false}}) {
    EXPECT_EQ(names_regular_file(dir / row.name), row.file) << row.name;
    EXPECT_EQ(names_folder(dir / row.name), row.folder) << row.name;
  }
}

// Judges numbers passed in by the test, so no real disk has to be filled. Free space is the second
// room value times the third: 2 blocks of 4096 hold exactly 8192 bytes, and an exact fit is
// accepted.
TEST(RoomForCopy, RefusesOnlyWhatASizedFileSystemCannotHoldAndTellsTheTwoSizesApart) {
  struct Row {
    const char* name;
    std::uint64_t needed;
    FsRoom room;
    const char* needs;  // null: the copy goes ahead
    const char* free;
  };
  const std::uint64_t mib = 1 << 20;
  // Sizes are shown in decimal units, so 24 MiB, or 25165824 bytes, reads 25 MB. Two digits are
  // the norm, and more are added only until the two numbers differ: 1467 and 1459 MiB would both
  // read 1.5 GB, so they become 1.54 and 1.53. A need of 1001 bytes against 1000 takes four
  // digits.
  const Row rows[] = {
      // ramfs and the like report no size at all: only the write can tell.
      {"no size reported", 8200, {0, 0, 4096}, nullptr, nullptr},
      {"no block size reported", 8200, {1000, 0, 0}, nullptr, nullptr},
      {"just fits", 8192, {1000, 2, 4096}, nullptr, nullptr},
      {"plenty", 24 * mib, {1 << 20, 1 << 19, 4096}, nullptr, nullptr},
      {"a full disk", 8200, {1000, 0, 4096}, "8.2 KB", "0 bytes"},
      {"apart already", 24 * mib, {1 << 20, 16 * mib / 4096, 4096}, "25 MB", "17 MB"},
      {"bytes", 900, {1000, 1, 512}, "900 bytes", "512 bytes"},
      {"close", 1467 * mib, {1 << 22, 1459 * mib / 4096, 4096}, "1.54 GB", "1.53 GB"},
      {"a byte short", 1001, {1000, 1000, 1}, "1.001 KB", "1.000 KB"},
      {"a byte short of ten MB", 10'000'001, {1 << 20, 10'000, 1000}, "10.000001 MB", "10.000000 MB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = room_for_copy("/mnt/data", row.needed, row.room);
    if (!row.needs) {
      EXPECT_TRUE(r.ok()) << r;
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, error_code::kNoSpace);
    // The whole sentence is compared, since it carries both sizes and the folder. 28 is ENOSPC on
    // Linux.
    EXPECT_EQ(r.error().message,
              std::string("There is not enough free space on the disk of /mnt/data for a copy of this "
                          "file: it needs ") +
                  row.needs + " and " + row.free + " are free (os error 28)");
  }
}

// Repeats the no-size case from above with a real mount: a ramfs reports zero blocks, and a check
// that took this for a full disk would refuse the copy.
TEST(CopyHeldExclusive, CopiesOntoAFileSystemThatReportsNoSize) {
  TempDir dir;
  const fs::path mnt = dir / "ramfs";
  fs::create_directories(mnt);
  if (::mount("tovali-test", mnt.c_str(), "ramfs", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount a ramfs here (needs root): " << os_error_text(errno);
  // Declared after the temporary folder and before the open descriptors, so it runs between their
  // destructors: the descriptors close, the mount is detached, and then the folder can be removed.
  // It also runs when an assertion returns early.
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{mnt};
  const std::string bytes(8200, 'x');
  dir.write("src/setup.exe", bytes);
  auto from = open_dir_path(dir / "src", Links::NoFollow);
  ASSERT_TRUE(from.ok()) << from.error();
  auto src = open_file_at(*from, "setup.exe");
  ASSERT_TRUE(src.ok()) << src.error();
  auto to = open_dir_path(mnt, Links::NoFollow);
  ASSERT_TRUE(to.ok()) << to.error();
  auto copied = copy_held_exclusive(*src, *to, "kept", {});
  ASSERT_TRUE(copied.ok()) << copied.error();
  // The returned count is checked along with the content read back through the mount point.
  EXPECT_EQ(*copied, bytes.size());
  EXPECT_EQ(dir.read("ramfs/kept"), bytes);
}

// The tree holds nested and empty folders, a FIFO and links to a folder and a file outside it. All
// of these must go, while what the links lead to stays.
TEST(RemoveTree, RemovesEverythingBelowAndNeverFollowsALink) {
  TempDir dir;
  dir.write("tree/a.txt", "x");
  dir.write("tree/sub/deeper/b.txt", "x");
  dir.write("outside/keep.txt", "keep");
  fs::create_directories(dir / "tree/empty");
  fs::create_directory_symlink(dir / "outside", dir / "tree/sub/to-outside");
  fs::create_symlink(dir / "outside/keep.txt", dir / "tree/file-link");
  ASSERT_EQ(::mkfifo((dir / "tree/fifo").c_str(), 0600), 0);
  auto removed = remove_tree(dir / "tree");
  EXPECT_TRUE(removed.ok()) << removed.error();
  // symlink_status looks at the name itself; a plain exists() would follow a left-over dangling
  // link and wrongly report the name as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  EXPECT_EQ(dir.read("outside/keep.txt"), "keep");

  // A link given as the tree is removed as itself.
  fs::create_directory_symlink(dir / "outside", dir / "link");
  EXPECT_TRUE(remove_tree(dir / "link").ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_EQ(dir.read("outside/keep.txt"), "keep");
  // A plain file, and nothing at all.
  EXPECT_TRUE(remove_tree(dir / "outside/keep.txt").ok());
  EXPECT_FALSE(fs::exists(dir / "outside/keep.txt"));
  // A tree that is already absent counts as removed, unlike remove_path, which reports a missing
  // name as an error.
  EXPECT_TRUE(remove_tree(dir / "missing").ok());
}

}  // namespace
}  // namespace tovali
