/*
 * Checks how a file gets into the quarantine vault, which id it gets there, how it comes back, and
 * how the list and the audit lines are written. Name rules run as tables of input and wanted text;
 * moves go straight through move_into_vault and move_file, or through the app's commands on a
 * Bench. Failures and races come from a fake file layer, whose before hook runs code just ahead of
 * a file operation. Copies between real file systems use a tmpfs mount or /dev/shm, and those
 * cases are skipped when none is to be had.
 */
#include "core/shield/vault/vault.h"
#include "core/shield/scan/scanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "core/wiring/load_state.h"
#include "unit/shield/fixture.h"
#include "util/text.h"

namespace tovali::shield_test {
namespace {
namespace fs = std::filesystem;

// Compared whole, so the wording and the errno text both count. The fake file layer and the real
// one must lead to the same message, for a refused rename as for a refused link.
const std::string kTakenText =
    "Could not move file: the destination name is already taken, and Tovali never replaces a file (File exists (os "
    "error 17))";
// 64 hex digits, the length of a SHA-256. Ids built from it carry its first 12 digits,
// 0123456789ab.
const std::string kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(VaultIds, CandidateNamesAndTheFullVault) {
  // An id is the time in seconds (kNow here), a dash, and the first 12 digits of the hash.
  const std::string base = "1700000000-0123456789ab";
  struct Row {
    const char* name;
    std::optional<std::string> sha256;
    std::vector<std::string> taken;
    std::string want;  // the id, or the error text
    bool ok;
  };
  // The bare base is the first candidate and suffixes start at 2, so to98 holds base and -2 to
  // -98, which is 98 names with only -99 left free. One name more, and to99 leaves nothing to try.
  std::vector<std::string> to98{base}, to99{base};
  for (int n = 2; n <= 98; ++n) to98.push_back(base + "-" + std::to_string(n));
  to99 = to98;
  to99.push_back(base + "-99");
  std::vector<Row> rows = {
      {"no hash", std::nullopt, {}, "1700000000-nohash", true},
      {"hash prefix of 12", kHash, {}, base, true},
      {"short hash whole", std::string("abc"), {}, "1700000000-abc", true},
      {"base taken", kHash, {base}, base + "-2", true},
      {"98 taken: the last candidate", kHash, to98, base + "-99", true},
      {"99 taken: full", kHash, to99, std::string(kVaultFullText), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    // The taken names hold other bytes than the payload, so a move that wrote over one of them
    // would show in the check below.
    for (const auto& t : row.taken) b.tmp.write("data/quarantine/" + t, "other");
    fs::path src = b.tmp.write("in/a.exe", "payload");
    auto r = move_into_vault({&b.real_files, &file_sha256()}, b.data(), src,
                             ScanRecord{.score = 70, .flags = {"f"}, .sha256 = row.sha256}, kNow);
    if (row.ok) {
      ASSERT_TRUE(r.ok()) << r;
      EXPECT_EQ(r->id, row.want);
      EXPECT_EQ(b.file("data/quarantine/" + row.want), "payload");
      EXPECT_FALSE(present(src));
      for (const auto& t : row.taken) EXPECT_EQ(b.file("data/quarantine/" + t), "other");
    } else {
      // A full vault must leave the file where it was, with its bytes as they were.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, row.want);
      EXPECT_EQ(r.error().code, kVaultFullCode);
      EXPECT_EQ(b.file("in/a.exe"), "payload");
    }
  }
}

// Files of one content quarantined in one second share a base id. A
// candidate taken by another quarantine between the look and the move
// passes to the next one instead of failing.
TEST(VaultIds, ACandidateTakenMeanwhileGivesWayToTheNext) {
  // The command scans the file itself, so the hash part of the id comes from the content. Both
  // files hold the same bytes and therefore aim at this one base.
  const std::string base = "1700000000-" + hex_sha256("score:90 same").substr(0, 12);
  struct Row {
    const char* name;
    bool nested_quarantine;  // else a file appears at the name
  };
  for (const Row& row :
       {Row{"another quarantine in the same second", true}, Row{"a file appears at the name", false}}) {
    SCOPED_TRACE(row.name);
    Bench b(/*fake_moves=*/true);
    fs::path first = b.tmp.write("home/Downloads/a.exe", "score:90 same");
    fs::path second = b.tmp.write("home/Downloads/b.exe", "score:90 same");
    bool once = false;
    test::CallResult nested;
    // For a rename the hook gets the source path. After a refused name the outer call renames the
    // same source again under the next one, so without the once flag the hook would act a second
    // time.
    b.fake_files.before = [&](const std::string& op, const fs::path& path) {
      if (op != "rename" || path != first || once) return;
      once = true;
      // The nested quarantine runs to its end while the outer one waits inside its own rename. A
      // lock held across the move and needed by the nested call would hang the test here.
      if (row.nested_quarantine) nested = b.call("quarantine_path", {{"path", second.string()}});
      else b.tmp.write("data/quarantine/" + base, "appeared");
    };
    auto outer = b.call("quarantine_path", {{"path", first.string()}});
    ASSERT_TRUE(outer.ok) << outer.value;
    if (row.nested_quarantine) {
      ASSERT_TRUE(nested.ok) << nested.value;
      // The outer call has settled on base before its rename, so the nested one gets -2 although
      // it finishes first. A plain file that appears at the name is noticed only by the refused
      // rename, and then it is the outer call that moves on to -2.
      EXPECT_EQ(outer.value["id"], base);
      EXPECT_EQ(nested.value["id"], base + "-2");
      EXPECT_EQ(b.file("data/quarantine/" + base + "-2"), "score:90 same");
    } else {
      EXPECT_EQ(outer.value["id"], base + "-2");
      EXPECT_EQ(b.file("data/quarantine/" + base), "appeared");
    }
    EXPECT_EQ(b.file("data/quarantine/" + outer.value["id"].get<std::string>()), "score:90 same");
    // Nothing may stay in the pending folder once the calls are through, also when an attempt had
    // to change its name.
    EXPECT_TRUE(fs::is_empty(b.data() / "quarantine-pending"));
  }
}

TEST(VaultIds, ConcurrentQuarantinesOfOneContentAllSucceed) {
  Bench b;
  constexpr int kFiles = 12;
  std::vector<fs::path> files;
  for (int i = 0; i < kFiles; ++i)
    files.push_back(b.tmp.write(numbered("home/Downloads/copy-", i) + ".exe", "score:90 same"));
  // Sized before the threads start: each thread writes its own element only, so the vector needs
  // no lock.
  std::vector<test::CallResult> results(kFiles);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kFiles; ++i)
    threads.emplace_back([&, i] {
      // A spin barrier: no thread goes on until all 12 have arrived, which makes them compete for
      // the same base id instead of running one after another.
      ready.fetch_add(1);
      while (ready.load() < kFiles) std::this_thread::yield();
      results[i] = b.call("quarantine_path", {{"path", files[i].string()}});
    });
  // The results may be read only after the joins; until then the threads can still be writing
  // them.
  for (auto& t : threads) t.join();
  std::set<std::string> ids;
  for (const auto& r : results) {
    EXPECT_TRUE(r.ok) << r.value;
    if (r.ok) ids.insert(r.value["id"].get<std::string>());
  }
  // A set drops duplicates, so 12 entries mean that no id was given out twice.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(b.app.state.quarantine_items.copy().size(), static_cast<std::size_t>(kFiles));
  // The memory list and the saved list must both have all 12. A save that wrote an older copy of
  // the list over a newer one would leave fewer in the file.
  EXPECT_EQ(read_quarantine_file(b.file("data/quarantine.json"))->size(), static_cast<std::size_t>(kFiles));
}

TEST(VaultIds, InvalidIdsAreRefused) {
  struct Row {
    std::string id;
    bool valid;
  };
  // What passes is 1 to 80 characters out of ASCII letters, digits, dash and underscore. The rows
  // with 80 and 81 characters stand on both sides of the limit, and the two bytes of "é" show that
  // letters beyond ASCII do not count.
  std::vector<Row> rows = {
      {"", false},
      {std::string(81, 'a'), false},
      {"a.b", false},
      {"a/b", false},
      {"a\\b", false},
      {"a b", false},
      {"..", false},
      {"\xC3\xA9", false},
      {"a\nb", false},
      {std::string(80, 'a'), true},
      {"1700000000-nohash-2", true},
      {"A_z-09", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    // The checker and the path builder must agree on each row. Because dots and separators are
    // refused, an id such as ".." cannot lead out of the quarantine folder.
    auto p = vault_path_for_id("/data", row.id);
    EXPECT_EQ(is_valid_vault_id(row.id), row.valid);
    if (row.valid) {
      ASSERT_TRUE(p.ok()) << p;
      EXPECT_EQ(*p, fs::path("/data/quarantine") / row.id);
    } else {
      ASSERT_FALSE(p.ok());
      EXPECT_EQ(p.error().message, "Invalid quarantine id");
    }
  }
}

TEST(VaultNames, RestoredSiblingNames) {
  // The marker goes before the last extension only. A leading dot starts no extension, so .profile
  // gets the marker at its end, and an empty name becomes "file".
  std::vector<std::pair<std::string, std::string>> rows = {
      {"report.pdf", "report (restored by Tovali).pdf"},
      {"archive.tar.gz", "archive.tar (restored by Tovali).gz"},
      {"README", "README (restored by Tovali)"},
      {".profile", ".profile (restored by Tovali)"},
      {"", "file (restored by Tovali)"},
  };
  for (const auto& [name, want] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(restored_sibling_name(name), want);
  }

  // A file kept beside its taken name keeps its whole chain of extensions,
  // so what it claims to be still shows; a taken side name is numbered.
  struct Kept {
    std::string name;
    int n;
    std::size_t max;
    std::string want;
  };
  // The number shows from 2 on; 1 gives the bare marker. With the limit at 34, the marker takes 21
  // bytes and .pdf.exe 8, which leaves 5 for the stem: "repor". In the last row the long chain is
  // given up for .exe alone, and 30 - 21 - 4 leaves the 5 bytes "a.xxx".
  std::vector<Kept> kept = {
      {"w0.pdf.exe", 1, 255, "w0 (restored by Tovali).pdf.exe"},
      {"w0.pdf.exe", 2, 255, "w0 (restored by Tovali 2).pdf.exe"},
      {"archive.tar.gz", 1, 255, "archive (restored by Tovali).tar.gz"},
      {"README", 3, 255, "README (restored by Tovali 3)"},
      {".profile", 1, 255, ".profile (restored by Tovali)"},
      {".a.pdf.exe", 1, 255, ".a (restored by Tovali).pdf.exe"},
      {"", 1, 255, "file (restored by Tovali)"},
      {"report.pdf.exe", 1, 34, "repor (restored by Tovali).pdf.exe"},
      // A chain that leaves no room keeps its last extension.
      {"a." + std::string(30, 'x') + ".exe", 1, 30, "a.xxx (restored by Tovali).exe"},
  };
  for (const auto& row : kept) {
    SCOPED_TRACE(row.name + " " + std::to_string(row.n));
    std::string got = kept_beside_name(row.name, row.n, row.max);
    EXPECT_EQ(got, row.want);
    EXPECT_LE(got.size(), row.max);
  }
  // The scanner still sees the double extension of the side name.
  test::TempDir tmp;
  // Both files hold the same bytes, so a difference in score could come only from the name.
  ScanRecord side = scan_path(tmp.write(kept_beside_name("a.pdf.exe"), "plain bytes"));
  ScanRecord plain = scan_path(tmp.write("a.pdf.exe", "plain bytes"));
  EXPECT_EQ(side.score, plain.score);
  EXPECT_GE(side.score, 75u);
  // rfind with position 0 tests for a prefix. The double extension has to be the first flag, not
  // just one among others.
  EXPECT_EQ(side.flags.front().rfind("Double extension (.pdf.exe)", 0), 0u) << side.flags.front();

  // Past the file system's limit the stem gives way, never in the middle
  // of a character; the marker and the extension stay.
  std::string e20;
  for (int i = 0; i < 20; ++i) e20 += "\xC3\xA9";  // "é", two bytes each
  struct Limited {
    std::string name;
    std::size_t max;
    std::string want;
  };
  // "report", the marker and .pdf make 6 + 21 + 4 = 31 bytes, so 31 fits exactly and 30 costs one
  // letter. For the accented name 30 - 25 leaves 5 bytes, but the third "é" would need a sixth, so
  // two stay and the result has 29.
  std::vector<Limited> limited = {
      {"report.pdf", 31, "report (restored by Tovali).pdf"},
      {"report.pdf", 30, "repor (restored by Tovali).pdf"},
      {e20 + ".pdf", 30, "\xC3\xA9\xC3\xA9 (restored by Tovali).pdf"},
      {e20, 26, "\xC3\xA9\xC3\xA9 (restored by Tovali)"},
      // An "extension" that leaves no room is part of the name.
      {"a." + std::string(40, 'x'), 30, "a.xxxxxxx (restored by Tovali)"},
  };
  for (const auto& row : limited) {
    SCOPED_TRACE(row.name);
    std::string got = restored_sibling_name(row.name, row.max);
    EXPECT_EQ(got, row.want);
    EXPECT_LE(got.size(), row.max);
    EXPECT_TRUE(is_valid_utf8(got));
  }
}

// A name built at run time, `bytes` long, of one-, two- and three-byte
// characters, ending in `ext`.
std::string long_name(std::size_t bytes, const std::string& ext) {
  const char* chars[] = {"a", "\xC3\xBC", "\xE2\x82\xAC"};  // "a", "ü", "€"
  std::string name;
  // Reaches the exact length with whole characters: one that would overshoot gives way to a
  // one-byte "a". For 246 bytes and .pdf.exe the name needs 238; 39 rounds of six bytes plus "a"
  // and "ü" make 237, the three-byte character would make 240, so an "a" ends it. The extension
  // must not be longer than bytes, or the result is too long.
  for (int i = 0; name.size() + ext.size() < bytes; ++i) {
    std::string c = chars[i % 3];
    if (name.size() + c.size() + ext.size() > bytes) c = "a";
    name += c;
  }
  return name + ext;
}

// With the user's files on another file system, restores copy: every item
// the vault took comes back, however long its name, beside a taken
// original too.
TEST(VaultRestore, LongNamesComeBackAcrossFileSystems) {
  TmpfsMount home("8m");
  if (!home.mounted) GTEST_SKIP() << home.why;
  struct Row {
    std::size_t bytes;
    bool original_taken;
  };
  // Linux allows 255 bytes in one file name, so the longest rows have no room for anything added,
  // be it by a temporary copy or by the marker. With 236 bytes the original fits, but the 21 of
  // the marker make 257, so a taken original forces a cut there too.
  std::vector<Row> rows = {{245, false}, {255, false}, {236, true}, {255, true}};
  for (const auto& row : rows) {
    std::string name = long_name(row.bytes, ".pdf.exe");
    SCOPED_TRACE(std::to_string(row.bytes) + (row.original_taken ? " bytes, original taken" : " bytes"));
    ASSERT_EQ(name.size(), row.bytes);
    Bench b;
    fs::path file = home / name;
    {
      std::FILE* f = std::fopen(file.c_str(), "wb");
      std::fputs("score:90 long", f);
      std::fclose(f);
    }
    auto q = b.call("quarantine_path", {{"path", file.string()}});
    ASSERT_TRUE(q.ok) << q.value;
    // A new file takes the old path while the item is in the vault, so the restore has to choose a
    // side name.
    if (row.original_taken) {
      std::FILE* f = std::fopen(file.c_str(), "wb");
      std::fputs("a new download", f);
      std::fclose(f);
    }

    auto r = b.call("restore_quarantine", {{"id", q.value["id"]}});
    ASSERT_TRUE(r.ok) << r.value;
    fs::path landed = r.value.get<std::string>();
    // A side name changes the file name only; the restored file still lands in the folder it came
    // from.
    EXPECT_EQ(landed.parent_path(), home.at.path());
    EXPECT_EQ(read_file(landed), "score:90 long");
    std::string got = landed.filename().string();
    if (row.original_taken) {
      EXPECT_LE(got.size(), 255u);
      EXPECT_TRUE(is_valid_utf8(got));
      EXPECT_TRUE(got.ends_with(" (restored by Tovali).exe")) << got;
      // What stands before the marker must be an unbroken start of the original name. For 236
      // bytes, the name without .exe has 232 and the marker with .exe takes 25 of 255, so 230
      // remain and the cut falls inside .pdf.
      EXPECT_TRUE(name.starts_with(got.substr(0, got.size() - std::string(" (restored by Tovali).exe").size())));
      EXPECT_EQ(read_file(file), "a new download");
    } else {
      EXPECT_EQ(got, name);
    }
    // A restored item leaves the list, or it would point at a vault file that is no longer there.
    EXPECT_TRUE(b.app.state.quarantine_items.copy().empty());
    for (const auto& e : fs::directory_iterator(home.at.path()))
      EXPECT_FALSE(is_temp_file_name(e.path().filename().string())) << "a temporary copy is left: " << e.path();
  }
}

TEST(VaultMove, RefusesWhatIsNotARegularFile) {
  Bench b;
  b.tmp.write("in/real.txt", "x");
  fs::create_directories(b.tmp / "in/folder");
  // The first argument is the target, which is never created, so following this link finds
  // nothing.
  fs::create_symlink(b.tmp / "in/gone", b.tmp / "in/dangling");
  // Opening a pipe for reading blocks until somebody writes, so it has to be turned away by its
  // type before its bytes are read.
  ASSERT_EQ(::mkfifo((b.tmp / "in/pipe").c_str(), 0600), 0);
  b.tmp.write("data/quarantine/1-nohash", "kept");
  struct Row {
    fs::path path;
    std::string want;
  };
  // A folder, a pipe and a dangling link get the same answer as a missing file. The last row
  // reaches the vault through "..", so the check for files already in quarantine must not rest on
  // the spelling of the path.
  std::vector<Row> rows = {
      {b.tmp / "in/missing", "File no longer exists"},
      {b.tmp / "in/folder", "File no longer exists"},
      {b.tmp / "in/dangling", "File no longer exists"},
      {b.tmp / "in/pipe", "File no longer exists"},
      {b.vault() / "1-nohash", "File is already in quarantine"},
      {b.tmp / "data/quarantine/../quarantine/1-nohash", "File is already in quarantine"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path.string());
    auto r = move_into_vault({&b.real_files, &file_sha256()}, b.data(), row.path, ScanRecord{.score = 70}, kNow);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, row.want);
  }
  EXPECT_EQ(b.file("data/quarantine/1-nohash"), "kept");
  EXPECT_EQ(fs::directory_entry(b.vault()).exists(), true);
  // Refusals must leave nothing behind: the file planted above is still the one entry in the
  // vault.
  EXPECT_EQ(std::distance(fs::directory_iterator(b.vault()), fs::directory_iterator()), 1);
}

TEST(VaultMove, SymbolicLinkMovesTheFileItPointsTo) {
  Bench b;
  fs::path target = b.tmp.write("elsewhere/invoice.pdf.exe", "score:80 risky");
  fs::create_directories(b.tmp / "Downloads");
  fs::path link = b.tmp / "Downloads/invoice.exe";
  fs::create_symlink(target, link);

  auto r = b.call("quarantine_path", {{"path", link.string()}});
  ASSERT_TRUE(r.ok) << r.value;
  // The path is resolved through the link, so a restore goes back to the real file's place.
  // canonical is needed on this side because the temporary folder may itself be reached through a
  // link.
  EXPECT_EQ(r.value["originalPath"], fs::canonical(b.tmp.path()).string() + "/elsewhere/invoice.pdf.exe");
  // The shown name is that of the link the caller gave, not that of the file it points to.
  EXPECT_EQ(r.value["fileName"], "invoice.exe");
  EXPECT_FALSE(present(target));
  EXPECT_EQ(fs::symlink_status(link).type(), fs::file_type::symlink);  // the link is left, now dangling
  EXPECT_EQ(b.file("data/quarantine/" + r.value["id"].get<std::string>()), "score:80 risky");
}

TEST(VaultMove, StoredHashIsTheHashOfTheVaultBytes) {
  Bench b;
  fs::path src = b.tmp.write("in/a.exe", "bytes as moved");
  // A scan from before the file changed.
  auto r = move_into_vault({&b.real_files, &file_sha256()}, b.data(), src,
                           ScanRecord{.score = 61, .flags = {"f"}, .sha256 = kHash}, kNow);
  ASSERT_TRUE(r.ok()) << r;
  // The id keeps the hash prefix of the scan, while the stored hash is taken from the bytes that
  // were moved. The two therefore differ when the file changed after its scan, and an id cannot be
  // used to check content.
  EXPECT_EQ(r->id, "1700000000-0123456789ab");
  EXPECT_EQ(r->sha256, hex_sha256("bytes as moved"));
  // "bytes as moved" has 14 bytes; the size, like the hash, describes the file as moved.
  EXPECT_EQ(r->size_bytes, 14u);
  EXPECT_EQ(r->quarantined_at_secs, static_cast<std::uint64_t>(kNow));
}

TEST(VaultMove, CrossDeviceMoveGivesTheSameItemAsARename) {
  struct stat shm {
  }, tmp{};
  ASSERT_EQ(::stat(fs::temp_directory_path().c_str(), &tmp), 0);
  // On one device a plain rename would succeed and the copy would never run, so the comparison
  // would prove nothing.
  if (::stat("/dev/shm", &shm) != 0 || shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "/dev/shm and the temporary folder share one device";

  // The process id keeps test runs at the same time out of each other's folder.
  fs::path shm_dir = "/dev/shm/tovali-vault-test-" + std::to_string(::getpid());
  fs::create_directories(shm_dir);
  // A failed ASSERT returns from the test at once; the destructor still removes the folder, which
  // lies outside the Bench's own tree.
  struct Cleanup {
    fs::path p;
    ~Cleanup() { fs::remove_all(p); }
  } cleanup{shm_dir};

  // Two vaults, because in a single one the second file of the same content and second would get
  // the id ending in -2 and the items could not be equal.
  Bench near, far;
  fs::path local = near.tmp.write("in/report.pdf.exe", "score:90 same bytes");
  fs::path remote = shm_dir / "report.pdf.exe";
  {
    std::FILE* f = std::fopen(remote.c_str(), "wb");
    std::fputs("score:90 same bytes", f);
    std::fclose(f);
  }

  const ScanRecord scan{.score = 90, .flags = {"f"}, .sha256 = hex_sha256("score:90 same bytes")};
  auto a = move_into_vault({&near.real_files, &file_sha256()}, near.data(), local, scan, kNow);
  auto c = move_into_vault({&far.real_files, &file_sha256()}, far.data(), remote, scan, kNow);
  ASSERT_TRUE(a.ok()) << a;
  ASSERT_TRUE(c.ok()) << c;
  EXPECT_FALSE(present(local));
  EXPECT_FALSE(present(remote));
  EXPECT_EQ(far.file("data/quarantine/" + c->id), "score:90 same bytes");
  QuarantineItem renamed = *a, copied = *c;
  EXPECT_EQ(copied.original_path, remote.string());
  // The original path is the one field that may differ. With it blanked on both sides, the
  // comparison covers everything else, id and hash included.
  renamed.original_path = copied.original_path = "";
  EXPECT_EQ(renamed, copied);
}

TEST(VaultMove, FailedStepsNeverLoseOrReplaceAFile) {
  // The error of the first rename decides the way on: this one leads straight to a copy, while the
  // one with the code kUnsupported leads to a hard link first, and to a copy only if that way does
  // not work out.
  const Error cross_device("Invalid cross-device link (os error 18)");
  const Error unsupported("Invalid argument (os error 22)", FileOps::kUnsupported);
  struct Row {
    const char* name;
    // Takes src as an argument because the temporary folder, and with it the path, exists only
    // once the row runs.
    std::function<void(FakeFileOps&, const fs::path& src)> setup;
    bool dst_exists;
    std::string want_error;  // empty: success
    // At least one of the two is true in every row, so the bytes are never gone from both places.
    // Both are true only where an older file already stood at the destination.
    bool want_src, want_dst;
    std::vector<std::string> want_ops;
  };
  // After a copy, the second rename gives it its final name in the destination folder, the third
  // sets the source aside, and the remove ends it. The source is touched only when the copy stands
  // complete under its name.
  std::vector<Row> rows = {
      {"rename", [](FakeFileOps&, const fs::path&) {}, false, "", false, true, {"create_dirs", "rename"}},
      {"no-replace rename unsupported: link and unlink",
       [&](FakeFileOps& f, const fs::path&) { f.rename_error = unsupported; },
       false,
       "",
       false,
       true,
       {"create_dirs", "rename", "link", "remove"}},
      {"across devices: copy, then the source is set aside and goes",
       [&](FakeFileOps& f, const fs::path&) { f.rename_error = cross_device; },
       false,
       "",
       false,
       true,
       {"create_dirs", "rename", "copy", "rename", "rename", "remove"}},
      {"short copy is removed",
       [&](FakeFileOps& f, const fs::path&) {
         // Only 3 of the 12 source bytes arrive. The size check sees it before the source is
         // touched, so a single remove, that of the copy, undoes everything.
         f.rename_error = cross_device;
         f.short_copy_bytes = 3;
       },
       false,
       "Copy size mismatch; original left untouched",
       true,
       false,
       {"create_dirs", "rename", "copy", "remove"}},
      {"source cannot be removed: the copy is removed again",
       [&](FakeFileOps& f, const fs::path& src) {
         // Of the two removes at the end, the first is the refused one on the source and the
         // second takes the copy away, so the file does not exist twice.
         f.rename_error = cross_device;
         f.remove_fails_for = src;
       },
       false,
       "Copied to quarantine but could not remove original (close the file and retry): Operation not permitted (os "
       "error 1)",
       true,
       false,
       {"create_dirs", "rename", "copy", "rename", "rename", "remove", "remove"}},
      {"linked but source cannot be removed: link undone, copy undone",
       [&](FakeFileOps& f, const fs::path& src) {
         // Both ways are tried and both undone: link, refused remove, link removed; then copy, the
         // two renames, refused remove, copy removed. That accounts for the four removes in the
         // list.
         f.rename_error = unsupported;
         f.remove_fails_for = src;
       },
       false,
       "Copied to quarantine but could not remove original (close the file and retry): Operation not permitted (os "
       "error 1)",
       true,
       false,
       {"create_dirs", "rename", "link", "remove", "remove", "copy", "rename", "rename", "remove", "remove"}},
      {"copy fails",
       [&](FakeFileOps& f, const fs::path&) {
         // No remove follows the failed copy, so move_file counts on that step to leave nothing
         // behind when it reports an error.
         f.rename_error = cross_device;
         f.copy_error = Error("No space left on device (os error 28)");
       },
       false,
       "Could not move file: No space left on device (os error 28)",
       true,
       false,
       {"create_dirs", "rename", "copy"}},
      {"destination folder cannot be made",
       [&](FakeFileOps& f, const fs::path&) { f.create_dirs_error = Error("Permission denied (os error 13)"); },
       false,
       "Permission denied (os error 13)",
       true,
       false,
       {"create_dirs"}},
      {"existing destination: rename refuses",
       [](FakeFileOps&, const fs::path&) {},
       true,
       kTakenText,
       true,
       true,
       {"create_dirs", "rename"}},
      {"existing destination: link refuses",
       [&](FakeFileOps& f, const fs::path&) { f.rename_error = unsupported; },
       true,
       kTakenText,
       true,
       true,
       {"create_dirs", "rename", "link"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir tmp;
    // New for each row, since it records its operations and keeps the errors set on it.
    FakeFileOps files;
    fs::path src = tmp.write("src/a.bin", "source bytes");
    // Neither folder level exists unless the row puts an older file there, so the move has to
    // create them.
    fs::path dst = tmp / "dst/deeper/a.bin";
    if (row.dst_exists) tmp.write("dst/deeper/a.bin", "older file");
    row.setup(files, src);
    auto r = move_file(files, src, dst);
    if (row.want_error.empty()) {
      EXPECT_TRUE(r.ok()) << r;
    } else {
      ASSERT_FALSE(r.ok());
      // Messages are compared whole: a failed copy gets "Could not move file: " in front, while an
      // error from creating the folder comes through as it is.
      EXPECT_EQ(r.error().message, row.want_error);
    }
    // The order counts as much as the outcome: a source removed before its copy is complete could
    // end in the same state here and still lose data after a crash.
    EXPECT_EQ(files.ops(), row.want_ops);
    EXPECT_EQ(present(src), row.want_src);
    if (row.want_src) {
      EXPECT_EQ(tmp.read("src/a.bin"), "source bytes");
    }
    EXPECT_EQ(present(dst), row.want_dst);
    if (row.dst_exists) {
      EXPECT_EQ(tmp.read("dst/deeper/a.bin"), "older file");
    } else if (row.want_dst) {
      EXPECT_EQ(tmp.read("dst/deeper/a.bin"), "source bytes");
    }
  }
}

TEST(VaultMove, RealFileSystemNeverReplacesAnExistingDestination) {
  test::TempDir tmp;
  LinuxFileOps files;
  fs::path src = tmp.write("a", "new");
  fs::path dst = tmp.write("b", "old");
  auto r = move_file(files, src, dst);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, kTakenText);
  EXPECT_EQ(tmp.read("a"), "new");
  EXPECT_EQ(tmp.read("b"), "old");

  // Each primitive refuses on its own, too.
  EXPECT_EQ(files.rename_noreplace(src, dst).error().code, FileOps::kExists);
  // Called directly, because move_file stops at the refused rename when the name is taken and so
  // never gets to the link or the copy.
  EXPECT_EQ(files.link(src, dst).error().code, FileOps::kExists);
  EXPECT_FALSE(files.copy_exclusive(src, dst).ok());
  EXPECT_EQ(tmp.read("b"), "old");
  fs::create_directories(tmp / "folder/inner");
  // Removing a file must not take a folder with it, least of all one with something inside.
  EXPECT_FALSE(files.remove_file(tmp / "folder").ok());
  EXPECT_TRUE(present(tmp / "folder/inner"));
}

// Writes `stretches` of data (offset, bytes) into a file of `size` bytes
// that is otherwise holes.
void write_sparse(const fs::path& p, std::uint64_t size, const std::vector<std::pair<off_t, std::string>>& stretches) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A failed ASSERT leaves only this function, which must return void for that; the calling test
  // goes on.
  ASSERT_GE(fd, 0);
  for (const auto& [at, bytes] : stretches)
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  // Sets the size after the writes: what was not written up to there becomes a hole. Stretches
  // must lie within size, as bytes past it would be cut off.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

std::string bytes_at(const fs::path& p, off_t at, std::size_t n) {
  std::string out(n, '\0');
  int fd = ::open(p.c_str(), O_RDONLY);
  // A file that cannot be opened or read gives an empty string, and one that ends early a shorter
  // string, so a comparison in the caller fails with the text in view.
  ssize_t got = fd >= 0 ? ::pread(fd, out.data(), n, at) : -1;
  if (fd >= 0) ::close(fd);
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return out;
}

// Into a vault on another file system: a sparse file keeps its holes, and
// a file that cannot fit is refused before a byte is written.
TEST(VaultMove, ACopyAcrossFileSystemsKeepsHolesAndChecksTheRoomFirst) {
  TmpfsMount downloads("1g"), data_disk("16m");
  if (!downloads.mounted || !data_disk.mounted) GTEST_SKIP() << downloads.why << data_disk.why;
  LinuxFileOps files;
  const fs::path data = data_disk / "data";

  // 256 MiB that take three blocks.
  const std::uint64_t size = 256ull << 20;
  // The last stretch starts 4096 bytes before the end and is only 4 bytes long, so the file also
  // ends in a hole.
  const std::vector<std::pair<off_t, std::string>> stretches = {
      {0, "MZ head"}, {100 << 20, "middle"}, {static_cast<off_t>(size - 4096), "tail"}};
  fs::path sparse = downloads / "setup.pdf.exe";
  write_sparse(sparse, size, stretches);
  // 256 MiB can go into a 16 MiB vault only if the room check counts the space in use, not the
  // size, and the copy skips the holes.
  auto moved = move_into_vault({&files, nullptr}, data, sparse, ScanRecord{.score = 90}, kNow);
  ASSERT_TRUE(moved.ok()) << moved;
  fs::path kept = data / "quarantine" / moved->id;
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size);
  // st_blocks counts units of 512 bytes, whatever the block size of the file system. Three pages
  // of 4 KiB make 24 units, or 12288 bytes, far below the 1 MiB allowed.
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1u << 20) << "the holes are kept";
  for (const auto& [at, bytes] : stretches) EXPECT_EQ(bytes_at(kept, at, bytes.size()), bytes);
  // 50 MiB lies between the first and the second stretch, and a hole reads as zeros.
  EXPECT_EQ(bytes_at(kept, 50 << 20, 4), std::string(4, '\0'));
  EXPECT_FALSE(present(sparse));

  // 24 MiB of real data for 16 MiB of room.
  fs::path big = downloads / "big.exe";
  { std::ofstream(big, std::ios::binary) << std::string(24u << 20, 'x'); }
  auto refused = move_into_vault({&files, nullptr}, data, big, ScanRecord{.score = 90}, kNow + 1);
  ASSERT_FALSE(refused.ok());
  // The code lets a caller tell a full disk from other failures; the text must name the lack of
  // space and not put it down to another program.
  EXPECT_EQ(refused.error().code, FileOps::kNoSpace);
  EXPECT_NE(refused.error().message.find("not enough free space"), std::string::npos) << refused.error().message;
  EXPECT_EQ(refused.error().message.find("another program"), std::string::npos) << refused.error().message;
  EXPECT_EQ(fs::file_size(big), 24u << 20);
  std::vector<std::string> vault_names;
  for (const auto& e : fs::directory_iterator(data / "quarantine")) vault_names.push_back(e.path().filename());
  // Only the sparse file from the first move may be in the vault.
  EXPECT_EQ(vault_names, std::vector<std::string>{moved->id}) << "no partial copy is left";
}

// A copy that the file's owner writes into while it runs is dropped with
// its own code, which the watcher retries on.
TEST(VaultMove, ACopyTheFileChangedUnderIsDroppedWithItsOwnCode) {
  test::TempDir tmp;
  FakeFileOps files;
  files.rename_error = Error("Invalid cross-device link (os error 18)");
  fs::path src = tmp.write("src/a.bin", "source bytes");
  // Runs as the copy starts, after the move has taken note of the file, so 12 bytes become 21
  // behind its back. The temporary stream closes at the end of its statement, which puts the new
  // bytes in the file before the copy goes on.
  files.before = [&](const std::string& op, const fs::path&) {
    if (op == "copy") std::ofstream(src, std::ios::app) << " and more";
  };
  auto r = move_file(files, src, tmp / "dst/a.bin");
  ASSERT_FALSE(r.ok());
  // The added bytes stay in the source and the copy goes, so a later try starts from the full new
  // content.
  EXPECT_EQ(r.error().code, kCopyChangedCode);
  EXPECT_EQ(tmp.read("src/a.bin"), "source bytes and more");
  EXPECT_FALSE(present(tmp / "dst/a.bin"));
}

// The descriptor of this process that holds a read lease on `file`, or -1.
int lease_holder(const fs::path& file) {
  struct stat want {};
  if (::stat(file.c_str(), &want) != 0) return -1;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    // The entries here are descriptor numbers. The file is matched by inode and device rather than
    // by path, as the move may have opened it under another name, and descriptors on the same file
    // without a lease are passed over.
    int fd = std::atoi(e.path().filename().c_str());
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_ino == want.st_ino && st.st_dev == want.st_dev &&
        ::fcntl(fd, F_GETLEASE) == F_RDLCK)
      return fd;
  }
  return -1;
}

// Another program saving into the file from a thread of its own.
struct Writer {
  fs::path path;
  int flags;
  std::string bytes;
  // Atomic because the test polls it while the thread runs; wrote needs no such care, as it is
  // read only after the join.
  std::atomic<bool> done{false};
  bool wrote = false;
  std::thread thread;
  void start() {
    // The thread works on this object through this, so a Writer must stay in place until its
    // thread is joined.
    thread = std::thread([this] {
      // While another descriptor holds a read lease, this open waits until the lease is given up
      // or the kernel's time for that runs out. Hence the thread of its own: in the test's thread
      // it would block the move it waits for.
      int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
      if (fd >= 0) {
        wrote = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        // A save counts only if the close succeeds too, since some errors show up no earlier than
        // that.
        wrote = ::close(fd) == 0 && wrote;
      }
      done = true;
    });
  }
};

// A program that opens the original for writing at any step of a move
// across file systems waits for the move's lease, and its save then lands
// in the file in place or in the vault, never in a file that is in no
// folder.
TEST(VaultMove, AWriterAtAnyStepOfACopyKeepsItsSave) {
  TmpfsMount other_disk("8m");
  enum Step { CopyDone, Named, Synced, Unlink };
  // Indexed by Step, so the order must follow the enum.
  const char* step_names[] = {"copy done", "copy named", "vault folder synced", "original's unlink"};
  struct WriterKind {
    const char* name;
    int flags;
  };
  // The appender has no O_CREAT: once the original is unlinked its open fails, so it has saved
  // nothing that could be lost. The other one creates a new file at the old path instead.
  const WriterKind writers[] = {{"appends", O_WRONLY | O_APPEND}, {"saves over", O_WRONLY | O_CREAT | O_TRUNC}};
  for (bool real_disks : {false, true}) {
    // The simulated rounds come first, so they have run even where no tmpfs can be mounted.
    if (real_disks && !other_disk.mounted) GTEST_SKIP() << other_disk.why;
    for (Step step : {CopyDone, Named, Synced, Unlink}) {
      for (const auto& kind : writers) {
        SCOPED_TRACE(std::string(real_disks ? "tmpfs to disk, " : "simulated, ") + step_names[step] + ", writer " +
                     kind.name);
        test::TempDir tmp;
        FakeFileOps files;
        if (!real_disks) files.rename_error = Error("Invalid cross-device link (os error 18)");
        fs::path src = real_disks ? other_disk / "report.exe" : tmp / "src/report.exe";
        // The mount is shared by all rounds, so a file from the round before must go first.
        fs::remove(src);
        fs::create_directories(src.parent_path());
        { std::ofstream(src, std::ios::binary) << "score:90 original"; }
        fs::path vault = tmp / "vault";
        Writer writer{src, kind.flags, "EDIT"};
        bool copied = false, named = false, synced = false, fired = false, lease_seen = false;
        files.before = [&](const std::string& op, const fs::path& path) {
          const bool in_vault = path.parent_path() == vault, at_source = path.parent_path() == src.parent_path();
          bool now = false;
          // The hook runs before an operation, so each one marks the end of the step ahead of it:
          // the rename inside the vault means the copy is done, the sync after it that the copy is
          // named, and the next rename or remove beside the source that the folder is synced.
          // Unlink waits for the remove itself. The flags keep the order, so the rename tried
          // before the copy counts for nothing.
          if (op == "copy") copied = true;
          else if (copied && !named && op == "rename" && in_vault) now = step == CopyDone, named = true;
          else if (named && !synced && op == "sync") now = step == Named, synced = true;
          else if (synced && at_source && (op == "rename" || op == "remove"))
            now = step == Synced || (step == Unlink && op == "remove");
          if (!now || fired) return;
          fired = true;
          // Looked up before the writer starts, because its open changes the lease type that the
          // kernel reports.
          int holder = lease_holder(src);
          lease_seen = holder >= 0;
          writer.start();
          // On until the writer waits for the lease or is through.
          for (int i = 0; i < 20000 && !writer.done; ++i) {
            // Once an open has asked for the lease, F_GETLEASE no longer answers F_RDLCK, which
            // shows that the writer is waiting. The hook must then return: the move has to go on
            // to release the lease. Without a holder the loop waits for the writer to finish, for
            // about 20 seconds at most.
            if (holder >= 0 && ::fcntl(holder, F_GETLEASE) != F_RDLCK) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        };
        auto r = move_file(files, src, vault / "1-id");
        // The hook refers to locals of this round, so it is taken off as soon as the move is over.
        files.before = nullptr;
        // Joined before the first ASSERT, as destroying a thread that is still joinable ends the
        // whole process. By now the move has returned, so its lease no longer holds the writer up.
        if (writer.thread.joinable()) writer.thread.join();
        ASSERT_TRUE(fired) << "the step never came";
        // The unlink step is left out because the move may have given up its lease by then.
        if (step != Unlink) {
          EXPECT_TRUE(lease_seen) << "the move held no lease: nothing was tested";
        }
        const std::string in_place = read_file(src).value_or(""), kept = read_file(vault / "1-id").value_or("");
        if (writer.wrote) {
          EXPECT_TRUE(in_place.find("EDIT") != std::string::npos || kept.find("EDIT") != std::string::npos)
              << "the writer's save is in no file: in place \"" << in_place << "\", in the vault \"" << kept << "\"";
        }
        // On success the vault holds the original bytes and nothing else, so a save that went
        // through must be at the old path. Otherwise the move gives way to the writer: no copy
        // stays in the vault and the file in place is not empty.
        if (r.ok()) {
          EXPECT_EQ(kept, "score:90 original");
        } else {
          EXPECT_EQ(r.error().code, kCopyChangedCode) << r.error().message;
          EXPECT_FALSE(present(vault / "1-id")) << "the copy was kept beside the original";
          EXPECT_NE(in_place, "");
        }
        // A source set aside under a temporary name must be back under its own name or gone, else
        // the user would not find it.
        for (const auto& e : fs::directory_iterator(src.parent_path()))
          EXPECT_FALSE(is_temp_file_name(e.path().filename().string())) << "left aside: " << e.path();
        if (real_disks) fs::remove(src);
      }
    }
  }
}

TEST(VaultFiles, AuditLinesAndListFile) {
  Bench b;
  append_audit_log(b.data(), 5, "manual_quarantine", "C:\\Users\\a\\x.exe");
  append_audit_log(b.data(), 6, "restore", "/home/a/\"q\".pdf");
  // One JSON object on each line, with the keys in alphabetical order and the backslashes and
  // quotes of the path escaped.
  EXPECT_EQ(b.audit(),
            "{\"action\":\"manual_quarantine\",\"detail\":\"C:\\\\Users\\\\a\\\\x.exe\",\"ts\":5}\n"
            "{\"action\":\"restore\",\"detail\":\"/home/a/\\\"q\\\".pdf\",\"ts\":6}\n");

  ASSERT_TRUE(save_quarantine_list(b.app).ok());
  EXPECT_EQ(b.file("data/quarantine.json"), "[]");

  QuarantineItem q{.id = "1-nohash", .original_path = "/x", .file_name = "x", .score = 70, .flags = {"f"}};
  b.app.state.quarantine_items.set({q});
  ASSERT_TRUE(save_quarantine_list(b.app).ok());
  auto text = b.file("data/quarantine.json");
  // The list is indented by two spaces, and its keys keep the order of the item instead of the
  // alphabet.
  EXPECT_NE(text.find("\n  {\n    \"id\": \"1-nohash\",\n    \"originalPath\": \"/x\""), std::string::npos) << text;
  // A missing hash is written as null, not left out.
  EXPECT_NE(text.find("\"sha256\": null"), std::string::npos);

  // The list text is byte for byte the whole array printed at once, also
  // when items change between saves (the writer keeps each item's text).
  std::vector<QuarantineItem> list;
  for (int i = 0; i < 5; ++i)
    list.push_back({.id = "7-nohash-" + std::to_string(i),
                    .original_path = "/h/\"q\"\n" + std::to_string(i),
                    .file_name = "\xC3\xA9t\xC3\xA9",
                    .score = 70,
                    .flags = {"a", "b"}});
  // Gives one item the optional field, so that the items do not all have the same keys.
  list[3].original_path_bytes = "2f68ff";
  auto plain = [](const std::vector<QuarantineItem>& items) {
    Json arr = Json::array();
    for (const auto& x : items) arr.push_back(to_json(x));
    return to_pretty_json(arr);
  };
  EXPECT_EQ(quarantine_list_text(list), plain(list));
  // One item changes and the first goes, so the changed one moves from index 1 to 0. Text kept by
  // position, or kept without a look at the fields, would now be wrong.
  list[1].score = 99;
  list.erase(list.begin());
  EXPECT_EQ(quarantine_list_text(list), plain(list));
  EXPECT_EQ(quarantine_list_text({list[2]}), plain({list[2]}));

  // Without a data folder nothing is written.
  Bench none(false, false);
  // With no data folder the save still reports success, so callers need no case of their own for
  // it.
  ASSERT_TRUE(save_quarantine_list(none.app).ok());
  EXPECT_FALSE(present(none.data()));
}

TEST(VaultFiles, TheListKeepsEachItemsTextThroughEveryChange) {
  // The old writer: the whole list through the JSON tree.
  auto plain = [](const std::vector<QuarantineItem>& items) {
    Json arr = Json::array();
    for (const auto& x : items) arr.push_back(to_json(x));
    return to_pretty_json(arr);
  };
  auto item = [](int i) {
    // The fields vary with i: odd numbers have no hash, multiples of 3 no flags, and number 2
    // alone has path bytes. The values are hard to write: a control character, a byte that is not
    // UTF-8, and the largest 64-bit number, which would lose digits as a floating-point value.
    return QuarantineItem{.id = "7-nohash-" + std::to_string(i),
                          .original_path = "/h/\"q\"\t\x01" + std::to_string(i),
                          .file_name = "\xC3\xA9t\xC3\xA9 \xFF",
                          .sha256 = i % 2 ? std::optional<std::string>() : "ab",
                          .score = 70,
                          .flags = i % 3 ? std::vector<std::string>{"a", "\\b"} : std::vector<std::string>{},
                          .size_bytes = 18446744073709551615ULL,
                          .quarantined_at_secs = 5,
                          .original_path_bytes = i == 2 ? std::optional<std::string>("2f68ff") : std::nullopt};
  };
  std::vector<QuarantineItem> want;
  for (int i = 0; i < 4; ++i) want.push_back(item(i));
  QuarantineList list(want);
  EXPECT_EQ(list.file_text(), plain(want));
  EXPECT_EQ(QuarantineList().file_text(), "[]");

  // A copy shares the items; a change to either leaves the other as it was.
  QuarantineList before = list;
  // The list is now 9, 0, 1, 2, 3. An index past the end appends, so 99 puts item 10 last;
  // change(2) then hits item 1, and item 3 is erased at index 4, the value that erase returns. An
  // unknown id gives nullopt and changes nothing.
  list.insert(0, item(9));
  want.insert(want.begin(), item(9));
  list.insert(99, item(10));
  want.push_back(item(10));
  list.change(2, [](QuarantineItem& q) {
    q.score = 99;
    q.flags.push_back("new");
  });
  want[2].score = 99;
  want[2].flags.push_back("new");
  EXPECT_EQ(list.erase("7-nohash-3"), 4u);
  want.erase(want.begin() + 4);
  EXPECT_EQ(list.erase("none"), std::nullopt);
  EXPECT_EQ(list.items(), want);
  EXPECT_EQ(list.file_text(), plain(want));
  EXPECT_EQ(before.size(), 4u);
  EXPECT_EQ(before.file_text(), plain({item(0), item(1), item(2), item(3)}));

  // What it writes reads back through the load's reader, fast or strict.
  auto read = read_quarantine_file(list.file_text());
  ASSERT_TRUE(read.ok()) << read.error().message;
  std::vector<QuarantineItem> shown = want;
  // The byte 0xFF cannot be written to JSON as it is, so the file holds the replacement character
  // and the name reads back in that form.
  for (auto& q : shown) q.file_name = utf8_lossy(q.file_name);
  EXPECT_EQ(*read, shown);
}

TEST(VaultFiles, OlderShapesOfTheListStillRead) {
  // Compact, keys in another order, an unknown key, the array form of an
  // item, and no "sha256" at all: all read as before.
  const std::string text =
      R"([{"score":70,"id":"1-nohash","originalPath":"/x","fileName":"x","flags":["f"],"sizeBytes":3,)"
      R"("quarantinedAtSecs":4,"later":{"a":[1.5]}},)"
      R"(["2-nohash","/y","y",null,80,[],5,6]])";
  auto read = read_quarantine_file(text);
  ASSERT_TRUE(read.ok()) << read.error().message;
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0], (QuarantineItem{.id = "1-nohash",
                                        .original_path = "/x",
                                        .file_name = "x",
                                        .score = 70,
                                        .flags = {"f"},
                                        .size_bytes = 3,
                                        .quarantined_at_secs = 4}));
  // The array form goes by position: id, original path, file name, hash, score, flags, size, time.
  // The null is thus the missing hash, 80 the score, and 5 and 6 the size and the time.
  EXPECT_EQ((*read)[1], (QuarantineItem{.id = "2-nohash",
                                        .original_path = "/y",
                                        .file_name = "y",
                                        .score = 80,
                                        .size_bytes = 5,
                                        .quarantined_at_secs = 6}));
}

}  // namespace
}  // namespace tovali::shield_test
