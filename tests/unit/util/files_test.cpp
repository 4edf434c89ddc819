#include "util/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <functional>
#include <vector>

#include "core/app/time.h"
#include "platform/fake/fake_clock.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

TEST(WriteTextFile, CreatesMissingParentsWithPrivateMode) {
  TempDir dir;
  auto target = dir / "a/b/c.json";
  ASSERT_TRUE(write_text_file(target, "{}").ok());
  EXPECT_EQ(dir.read("a/b/c.json"), "{}");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(WriteTextFile, ShorterTextReplacesLongerAndLeavesNoTemporary) {
  TempDir dir;
  auto target = dir / "f.json";
  ASSERT_TRUE(write_text_file(target, std::string(1000, 'x')).ok());
  ASSERT_TRUE(write_text_file(target, "[]").ok());
  EXPECT_EQ(dir.read("f.json"), "[]");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(WriteTextFile, ErrorsCarryTheSystemMessageAndKeepTheOldFile) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  auto r = write_text_file(dir / "folder", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Is a directory (os error 21)");

  // The parent is a file: nothing is written and the folder error is returned.
  dir.write("plain", "keep");
  auto r2 = write_text_file(dir / "plain/child.json", "x");
  ASSERT_FALSE(r2.ok());
  EXPECT_NE(r2.error().message.find("(os error "), std::string::npos);
  EXPECT_EQ(dir.read("plain"), "keep");
}

// The wait status of a child process that, as a host does, starts with
// SIGXFSZ at its default, calls the hosts' start-up step for it, then runs
// `write` under a file-size limit of `limit` bytes. It exits 3 when the
// write failed with EFBIG, 4 on another failure, 0 when it worked.
int write_under_file_size_limit(rlim_t limit, const std::function<Result<void>()>& write) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    ignore_file_size_signal();
    struct rlimit lim {
      limit, limit
    };
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto r = write();
    if (r.ok()) ::_exit(0);
    ::_exit(r.error().message == os_error_text(EFBIG) ? 3 : 4);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

TEST(WriteTextFile, FailedWriteKeepsOldContents) {
  // A child process with a tiny file-size limit makes the write fail part
  // way, the way a full disk would; the old file must survive whole.
  TempDir dir;
  auto target = dir.write("state.json", "old contents");
  int status = write_under_file_size_limit(16, [&] { return write_text_file(target, std::string(4096, 'n')); });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(dir.read("state.json"), "old contents");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1) << "the temporary file was not removed";
}

// The bytes handed out in pieces of every size around the writer's own
// gathering (one piece far longer than it, thousands of small ones, empty
// ones) land in the file in order, whole.
TEST(WriteTextFile, PiecesOfAnySizeLandInOrder) {
  TempDir dir;
  std::vector<std::string> pieces = {"[\n", "", std::string(600 * 1024, 'L'), "x"};
  for (int i = 0; i < 5000; ++i) pieces.push_back("  piece " + std::to_string(i) + std::string(i % 97, '.') + ",\n");
  pieces.push_back(std::string(256 * 1024, 'E'));
  pieces.push_back("]");
  std::string whole;
  for (const auto& p : pieces) whole += p;
  auto target = dir / "list.json";
  ASSERT_TRUE(write_text_file(target, "old").ok());
  auto r = write_text_file_from(target, [&](const TextPut& put) {
    for (const auto& p : pieces) put(p);
  });
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(dir.read("list.json") == whole) << "the file differs from the pieces joined";
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(WriteTextFile, PiecesThatCannotAllBeWrittenKeepTheOldFile) {
  TempDir dir;
  auto target = dir.write("state.json", "old contents");
  int status = write_under_file_size_limit(300 * 1024, [&] {
    return write_text_file_from(target, [](const TextPut& put) {
      for (int i = 0; i < 10000; ++i) put(std::string(100, 'n'));
    });
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(dir.read("state.json"), "old contents");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1) << "the temporary file was not removed";
}

// Lines come out as the text splits at its line feeds, wherever the reads
// of the file cut it: across piece boundaries, a line longer than a piece,
// empty lines, and a last line without its line feed.
TEST(ForEachLine, EveryLineWhereverTheReadsCutTheFile) {
  std::string many;
  for (int i = 0; i < 20000; ++i) many += std::string(static_cast<std::size_t>(i % 113), 'a' + i % 26) + "\n";
  struct Row {
    std::string name;
    std::string text;
  };
  std::vector<Row> rows = {
      {"empty", ""},
      {"one line, no line feed", "only"},
      {"empty lines", "\n\na\n\n"},
      {"many lines over several pieces", many},
      {"a line longer than a piece, then a torn tail", "start\n" + std::string(700 * 1024, 'z') + "\nend" + "\ntorn"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    auto f = dir.write("log.jsonl", row.text);
    std::vector<std::string> want;
    for (std::size_t pos = 0; pos < row.text.size();) {
      std::size_t end = std::min(row.text.find('\n', pos), row.text.size());
      want.push_back(row.text.substr(pos, end - pos));
      pos = end + 1;
    }
    std::vector<std::string> got;
    ASSERT_TRUE(for_each_line(f, [&](std::string_view line) { got.emplace_back(line); }));
    EXPECT_TRUE(got == want) << got.size() << " lines, want " << want.size();
  }
  TempDir dir;
  int calls = 0;
  EXPECT_FALSE(for_each_line(dir / "missing", [&](std::string_view) { ++calls; }));
  EXPECT_FALSE(for_each_line(dir.path(), [&](std::string_view) { ++calls; }));
  EXPECT_EQ(calls, 0);
}

TEST(KeepAside, RenamesWithoutReplacingEarlierCopies) {
  TempDir dir;
  auto f = dir.write("settings.json", "bad1");
  auto first = keep_aside(f, 42);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->filename(), "settings.json.corrupt-42");
  dir.write("settings.json", "bad2");
  auto second = keep_aside(f, 42);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(dir.read("settings.json.corrupt-42"), "bad1");
  EXPECT_FALSE(fs::exists(f));
}

TEST(KeepAside, NeverReplacesAKeptCopyHoweverManyThereAre) {
  TempDir dir;
  // More kept copies in one second than any fixed bound would allow for.
  dir.write("scans.json.corrupt-7", "kept 1");
  for (int n = 2; n <= 1100; ++n) dir.write("scans.json.corrupt-7-" + std::to_string(n), "kept " + std::to_string(n));
  auto f = dir.write("scans.json", "newest bad");
  auto kept = keep_aside(f, 7);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->filename(), "scans.json.corrupt-7-1101");
  EXPECT_EQ(dir.read("scans.json.corrupt-7-1100"), "kept 1100");
  EXPECT_EQ(dir.read("scans.json.corrupt-7-1101"), "newest bad");
}

TEST(TempFileNames, OnlyTheShapeOfAnAtomicWrite) {
  struct Row {
    const char* name;
    bool temp;
  };
  std::vector<Row> rows = {
      {"scans.json.tmp-123-4", true},  {".report.pdf.tmp-9-0", true}, {"scans.json.tmp-123", false},
      {"scans.json.tmp-12a-4", false}, {".tmp-1-2", false},           {"notes.tmp-1-2.txt", false},
      {"scans.json.tmp--4", false},    {"scans.json.tmp-1-", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_temp_file_name(row.name), row.temp);
  }
}

TEST(NowSecs, RoundsDownAndClampsBefore1970) {
  using namespace std::chrono;
  struct Row {
    system_clock::duration since_epoch;
    std::uint64_t want;
  };
  std::vector<Row> rows = {
      {milliseconds(900), 0},
      {seconds(1), 1},
      {milliseconds(-1), 0},
      {-hours(24 * 365), 0},
      {seconds(1700000000) + milliseconds(999), 1700000000},
  };
  for (const auto& row : rows) {
    FakeClock clock{system_clock::time_point(row.since_epoch)};
    EXPECT_EQ(now_secs(clock), row.want);
  }
}

TEST(Text, LossyUtf8ReplacesEachBadSequence) {
  EXPECT_EQ(utf8_lossy("ok"), "ok");
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated three-byte sequence is one replacement, then the next byte.
  EXPECT_EQ(utf8_lossy("\xE2\x82"
                       "A"),
            "\xEF\xBF\xBD"
            "A");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
}

TEST(Text, UnicodeTrimAndLower) {
  EXPECT_EQ(trim_unicode("\xE2\x80\x83 Dark\t\xC2\xA0"), "Dark");  // em space, no-break space
  EXPECT_EQ(unicode_lower("DAR\xE2\x84\xAA"), "dark");             // Kelvin sign
  EXPECT_EQ(ascii_lower("ÄBC"), "Äbc");
}

// The same answers as std::filesystem::canonical, which the vault's
// "already in quarantine" checks used: the verdicts must not move.
TEST(RealPath, ResolvesAsCanonicalDoes) {
  TempDir dir;
  dir.write("real/file.txt", "x");
  fs::create_directory_symlink(dir / "real", dir / "link");
  fs::create_symlink("link/file.txt", dir / "relative-link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  fs::create_symlink(dir / "loop", dir / "loop");
  for (const fs::path& p : {dir / "real/file.txt", dir / "link/file.txt", dir / "relative-link", dir / "link/../real",
                            dir / "real/./file.txt/", dir / "dangling", dir / "loop", dir / "real/file.txt/below",
                            dir / "missing/x", fs::path("."), fs::path(""), dir.path()}) {
    SCOPED_TRACE(p.native());
    std::error_code ec;
    fs::path want = fs::canonical(p, ec);
    auto got = real_path(p);
    ASSERT_EQ(got.ok(), !ec);
    if (got.ok()) {
      EXPECT_EQ(*got, want);
    } else if (ec.value() == ENOENT) {
      EXPECT_EQ(got.error().code, error_code::kMissing);
    } else {
      EXPECT_EQ(got.error().code, "") << "only a missing file has a code";
    }
  }
}

TEST(AbsolutePath, AsAbsoluteDoes) {
  for (const fs::path& p : {fs::path("/a/../b"), fs::path("rel/x"), fs::path("-name"), fs::path("."), fs::path("")}) {
    SCOPED_TRACE(p.native());
    std::error_code ec;
    fs::path want = fs::absolute(p, ec);
    auto got = absolute_path(p);
    ASSERT_EQ(got.ok(), !ec);
    if (got.ok()) {
      EXPECT_EQ(*got, want);
    }
  }
}

TEST(CreateDirs, FoldersGetTheModeAsked) {
  TempDir dir;
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(create_dirs(dir / "private/a").ok());
  ASSERT_TRUE(create_dirs(dir / "shared/b", 0777).ok());
  ::umask(mask);
  struct Row {
    const char* name;
    unsigned mode;
  };
  for (const Row& row : {Row{"private", 0700}, Row{"private/a", 0700}, Row{"shared", 0755}, Row{"shared/b", 0755}}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / row.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, row.mode) << row.name;
  }
  dir.write("file", "x");
  EXPECT_FALSE(create_dirs(dir / "file", 0777).ok());
}

// Something other than a folder where one belongs, at the end of the path
// or above it: the error names that path and what it is, then the system's
// own text.
TEST(CreateDirs, AFileOrOtherThingInTheWayIsNamed) {
  struct Row {
    const char* name;
    std::function<fs::path(const TempDir&)> make;  // the folder asked for
    std::string in_the_way;                        // relative to the temporary folder
    const char* what;
  };
  const std::vector<Row> rows = {
      {"a file at the end",
       [](const TempDir& t) {
         t.write("share", "x");
         return t / "share";
       },
       "share", " is a file, not a folder: "},
      {"a file above it (~/.local/share as a file)",
       [](const TempDir& t) {
         t.write(".local/share", "x");
         return t / ".local/share/com.tovaliapp.tovali";
       },
       ".local/share", " is a file, not a folder: "},
      {"a link to a file",
       [](const TempDir& t) {
         t.write("target", "x");
         fs::create_symlink(t / "target", t / "link");
         return t / "link/data";
       },
       "link", " is a file, not a folder: "},
      {"a pipe",
       [](const TempDir& t) {
         EXPECT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);
         return t / "pipe/data";
       },
       "pipe", " is not a folder: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    auto made = create_dirs(row.make(dir));
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().message, (dir / row.in_the_way).string() + row.what + "File exists (os error 17)");
  }
}

}  // namespace
}  // namespace tovali
