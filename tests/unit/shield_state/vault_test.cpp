/*
 * Checks how a file gets into the vault and how the vault's records are written. Rules for ids and
 * names are tested as tables; move_file is driven through a file layer whose steps can be told to
 * fail, with its calls recorded in order; whole moves run on real files. The moves into the vault
 * are given a fixed time, kNow, so expected ids can be written out in advance. After a failed move
 * the tests look at the disk as well as the error text. The last tests compare the list's text
 * with plain JSON printing and read it back.
 */
#include "core/shield/vault/vault.h"
#include "core/shield/scan/scanner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/wiring/load_state.h"
#include "fixture.h"
#include "util/text.h"

namespace tovali::shield_test {
namespace {
namespace fs = std::filesystem;

const std::string kTakenText =
    "Could not move file: the destination name is already taken, and Tovali never replaces a file (File exists (os "
    "error 17))";
// Has the 64 hex digits of a SHA-256 and is passed in as the result of an earlier scan; ids take
// its first 12 digits.
const std::string kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(VaultIds, CandidateNamesAndTheFullVault) {
  const std::string base = "1700000000-0123456789ab";
  struct Row {
    const char* name;
    std::optional<std::string> sha256;
    std::vector<std::string> taken;
    std::string want;  // the id, or the error text
    bool ok;
  };
  // Candidates run from base through base-2 and base-3 up to base-99; there is no base-1. The loop
  // adds 97 names to the base, which makes 98 taken and leaves just base-99. One more name fills
  // the vault for this second and hash.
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
    for (const auto& t : row.taken) b.tmp.write("data/quarantine/" + t, "other");
    fs::path src = b.tmp.write("in/a.exe", "payload");
    auto r = move_into_vault({&b.real_files, sha256_file}, b.data(), src, 70, {"f"}, row.sha256, kNow);
    if (row.ok) {
      ASSERT_TRUE(r.ok()) << r;
      EXPECT_EQ(r->id, row.want);
      EXPECT_EQ(b.file("data/quarantine/" + row.want), "payload");
      EXPECT_FALSE(present(src));
      for (const auto& t : row.taken) EXPECT_EQ(b.file("data/quarantine/" + t), "other");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, row.want);
      EXPECT_EQ(b.file("in/a.exe"), "payload");
    }
  }
}

TEST(VaultIds, InvalidIdsAreRefused) {
  struct Row {
    std::string id;
    bool valid;
  };
  // An id becomes a file name under the vault folder, so dots and slashes are refused instead of
  // being turned into a path. What passes is 1 to 80 ASCII letters, digits, '-' and '_': 80
  // letters are valid, 81 are not, and neither is a letter outside ASCII.
  std::vector<Row> rows = {
      {"", false},          {std::string(81, 'a'), false}, {"a.b", false},          {"a/b", false},
      {"a\\b", false},      {"a b", false},                 {"..", false},           {"\xC3\xA9", false},
      {"a\nb", false},      {std::string(80, 'a'), true},   {"1700000000-nohash-2", true}, {"A_z-09", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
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
  // The mark goes before the last extension only, so archive.tar.gz keeps .gz at the end. The
  // leading dot of .profile does not count as an extension, and an empty name becomes "file".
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
}

TEST(VaultMove, RefusesWhatIsNotARegularFile) {
  Bench b;
  b.tmp.write("in/real.txt", "x");
  fs::create_directories(b.tmp / "in/folder");
  fs::create_symlink(b.tmp / "in/gone", b.tmp / "in/dangling");
  // Opening a pipe for reading normally waits until someone opens it to write, so a move that
  // opened its source before checking the type would hang here.
  ASSERT_EQ(::mkfifo((b.tmp / "in/pipe").c_str(), 0600), 0);
  b.tmp.write("data/quarantine/1-nohash", "kept");
  struct Row {
    fs::path path;
    std::string want;
  };
  // A folder, a pipe and a dangling link get the same answer as a missing path. The last row
  // spells the same vault file with "..", and it must be recognised all the same.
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
    auto r = move_into_vault({&b.real_files, sha256_file}, b.data(), row.path, 70, {}, std::nullopt, kNow);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, row.want);
  }
  EXPECT_EQ(b.file("data/quarantine/1-nohash"), "kept");
  EXPECT_EQ(fs::directory_entry(b.vault()).exists(), true);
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
  // The recorded path is the resolved target, while the name is that of the link. canonical is
  // applied to the temporary folder because that folder may itself be reached through a link.
  EXPECT_EQ(r.value["originalPath"], fs::canonical(b.tmp.path()).string() + "/elsewhere/invoice.pdf.exe");
  EXPECT_EQ(r.value["fileName"], "invoice.exe");
  EXPECT_FALSE(present(target));
  EXPECT_EQ(fs::symlink_status(link).type(), fs::file_type::symlink);  // the link is left, now dangling
  EXPECT_EQ(b.file("data/quarantine/" + r.value["id"].get<std::string>()), "score:80 risky");
}

TEST(VaultMove, StoredHashIsTheHashOfTheVaultBytes) {
  Bench b;
  fs::path src = b.tmp.write("in/a.exe", "bytes as moved");
  // A scan from before the file changed.
  auto r = move_into_vault({&b.real_files, sha256_file}, b.data(), src, 61, {"f"}, kHash, kNow);
  ASSERT_TRUE(r.ok()) << r;
  // The id is built from the hash passed in, but the stored hash is taken from the bytes that were
  // moved, so the two need not agree.
  EXPECT_EQ(r->id, "1700000000-0123456789ab");
  EXPECT_EQ(r->sha256, hex_sha256("bytes as moved"));
  EXPECT_EQ(r->size_bytes, 14u);
  EXPECT_EQ(r->quarantined_at_secs, static_cast<std::uint64_t>(kNow));
}

TEST(VaultMove, CrossDeviceMoveGivesTheSameItemAsARename) {
  struct stat shm{}, tmp{};
  ASSERT_EQ(::stat(fs::temp_directory_path().c_str(), &tmp), 0);
  // Equal device numbers would let a plain rename succeed, and the copy path would not be tested.
  if (::stat("/dev/shm", &shm) != 0 || shm.st_dev == tmp.st_dev) GTEST_SKIP() << "/dev/shm and the temporary folder share one device";

  fs::path shm_dir = "/dev/shm/tovali-vault-test-" + std::to_string(::getpid());
  fs::create_directories(shm_dir);
  // This folder lies outside the benches, so it needs its own removal; the destructor also runs
  // when an ASSERT leaves the test early.
  struct Cleanup {
    fs::path p;
    ~Cleanup() { fs::remove_all(p); }
  } cleanup{shm_dir};

  // Two vaults, because with the same time and hash the second item in a single vault would get an
  // id ending in "-2" and the items would differ.
  Bench near, far;
  fs::path local = near.tmp.write("in/report.pdf.exe", "score:90 same bytes");
  fs::path remote = shm_dir / "report.pdf.exe";
  { std::FILE* f = std::fopen(remote.c_str(), "wb"); std::fputs("score:90 same bytes", f); std::fclose(f); }

  auto a = move_into_vault({&near.real_files, sha256_file}, near.data(), local, 90, {"f"}, hex_sha256("score:90 same bytes"), kNow);
  auto c = move_into_vault({&far.real_files, sha256_file}, far.data(), remote, 90, {"f"}, hex_sha256("score:90 same bytes"), kNow);
  ASSERT_TRUE(a.ok()) << a;
  ASSERT_TRUE(c.ok()) << c;
  EXPECT_FALSE(present(local));
  EXPECT_FALSE(present(remote));
  EXPECT_EQ(far.file("data/quarantine/" + c->id), "score:90 same bytes");
  QuarantineItem renamed = *a, copied = *c;
  EXPECT_EQ(copied.original_path, remote.string());
  // The sources have different paths, so these are blanked before the rest of the two items is
  // compared.
  renamed.original_path = copied.original_path = "";
  EXPECT_EQ(renamed, copied);
}

TEST(VaultMove, FailedStepsNeverLoseOrReplaceAFile) {
  const Error cross_device("Invalid cross-device link (os error 18)");
  // The kUnsupported code is what sends the move to link and unlink. The cross-device error is
  // built without that code and leads to a copy.
  const Error unsupported("Invalid argument (os error 22)", FileOps::kUnsupported);
  struct Row {
    const char* name;
    std::function<void(FakeFileOps&, const fs::path& src)> setup;
    bool dst_exists;
    std::string want_error;  // empty: success
    bool want_src, want_dst;
    // The whole call record in order, failed calls included, so an extra or missing step fails the
    // row even when the files end up right.
    std::vector<std::string> want_ops;
  };
  // In the copy rows the second rename comes after the size check: the short copy is removed
  // without it, while a full copy is renamed and only then is the source removed. A complete file
  // is therefore on disk throughout.
  std::vector<Row> rows = {
      {"rename", [](FakeFileOps&, const fs::path&) {}, false, "", false, true, {"create_dirs", "rename"}},
      {"no-replace rename unsupported: link and unlink",
       [&](FakeFileOps& f, const fs::path&) { f.rename_error = unsupported; }, false, "", false, true,
       {"create_dirs", "rename", "link", "remove"}},
      {"across devices: copy, then the source goes",
       [&](FakeFileOps& f, const fs::path&) { f.rename_error = cross_device; }, false, "", false, true,
       {"create_dirs", "rename", "copy", "rename", "remove"}},
      {"short copy is removed",
       [&](FakeFileOps& f, const fs::path&) {
         // The cross-device error forces the copy, which stops at 3 of the 12 bytes of "source
         // bytes". The remove that follows takes the copy, not the source.
         f.rename_error = cross_device;
         f.short_copy_bytes = 3;
       },
       false, "Copy size mismatch; original left untouched", true, false, {"create_dirs", "rename", "copy", "remove"}},
      {"source cannot be removed: the copy is removed again",
       [&](FakeFileOps& f, const fs::path& src) {
         // The first remove is for the source and fails; the second takes the finished copy back,
         // so that the file does not exist twice.
         f.rename_error = cross_device;
         f.remove_fails_for = src;
       },
       false, "Copied to quarantine but could not remove original (close the file and retry): Operation not permitted (os error 1)",
       true, false, {"create_dirs", "rename", "copy", "rename", "remove", "remove"}},
      {"linked but source cannot be removed: link undone, copy undone",
       [&](FakeFileOps& f, const fs::path& src) {
         // The longest road: the link is made, the source cannot be removed, the link is taken
         // away, and the copy is tried next. Removing the source fails again, so the copy goes as
         // well, which gives four removes in all.
         f.rename_error = unsupported;
         f.remove_fails_for = src;
       },
       false, "Copied to quarantine but could not remove original (close the file and retry): Operation not permitted (os error 1)",
       true, false, {"create_dirs", "rename", "link", "remove", "remove", "copy", "rename", "remove", "remove"}},
      {"copy fails",
       [&](FakeFileOps& f, const fs::path&) {
         f.rename_error = cross_device;
         f.copy_error = Error("No space left on device (os error 28)");
       },
       false, "Could not move file: No space left on device (os error 28)", true,
       false, {"create_dirs", "rename", "copy"}},
      {"destination folder cannot be made",
       [&](FakeFileOps& f, const fs::path&) { f.create_dirs_error = Error("Permission denied (os error 13)"); }, false,
       "Permission denied (os error 13)", true, false, {"create_dirs"}},
      {"existing destination: rename refuses", [](FakeFileOps&, const fs::path&) {}, true,
       kTakenText, true, true,
       {"create_dirs", "rename"}},
      {"existing destination: link refuses", [&](FakeFileOps& f, const fs::path&) { f.rename_error = unsupported; },
       true, kTakenText, true, true,
       {"create_dirs", "rename", "link"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir tmp;
    FakeFileOps files;
    fs::path src = tmp.write("src/a.bin", "source bytes");
    fs::path dst = tmp / "dst/deeper/a.bin";
    if (row.dst_exists) tmp.write("dst/deeper/a.bin", "older file");
    row.setup(files, src);
    auto r = move_file(files, src, dst);
    if (row.want_error.empty()) {
      EXPECT_TRUE(r.ok()) << r;
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, row.want_error);
    }
    EXPECT_EQ(files.ops(), row.want_ops);
    EXPECT_EQ(present(src), row.want_src);
    if (row.want_src) {
      EXPECT_EQ(tmp.read("src/a.bin"), "source bytes");
    }
    EXPECT_EQ(present(dst), row.want_dst);
    // Checked first because want_dst is true for these rows too, but the content must be the older
    // one.
    if (row.dst_exists) {
      EXPECT_EQ(tmp.read("dst/deeper/a.bin"), "older file");
    } else if (row.want_dst) {
      EXPECT_EQ(tmp.read("dst/deeper/a.bin"), "source bytes");
    }
  }
}

// A plain rename on Linux replaces an existing file without a word, so the refusal has to come
// from asking for a rename that does not replace.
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
  EXPECT_EQ(files.link(src, dst).error().code, FileOps::kExists);
  EXPECT_FALSE(files.copy_exclusive(src, dst).ok());
  EXPECT_EQ(tmp.read("b"), "old");
  fs::create_directories(tmp / "folder/inner");
  EXPECT_FALSE(files.remove_file(tmp / "folder").ok());
  EXPECT_TRUE(present(tmp / "folder/inner"));
}

TEST(VaultFiles, AuditLinesAndListFile) {
  Bench b;
  // Each call appends one line of JSON with its keys in alphabetical order. Backslashes and quotes
  // inside the detail are escaped, so they cannot end the string early.
  append_audit_log(b.data(), 5, "manual_quarantine", "C:\\Users\\a\\x.exe");
  append_audit_log(b.data(), 6, "restore", "/home/a/\"q\".pdf");
  EXPECT_EQ(b.audit(),
            "{\"action\":\"manual_quarantine\",\"detail\":\"C:\\\\Users\\\\a\\\\x.exe\",\"ts\":5}\n"
            "{\"action\":\"restore\",\"detail\":\"/home/a/\\\"q\\\".pdf\",\"ts\":6}\n");

  ASSERT_TRUE(save_quarantine_list(b.app).ok());
  EXPECT_EQ(b.file("data/quarantine.json"), "[]");

  QuarantineItem q{.id = "1-nohash", .original_path = "/x", .file_name = "x", .score = 70, .flags = {"f"}};
  b.app.state.quarantine_items.set({q});
  ASSERT_TRUE(save_quarantine_list(b.app).ok());
  auto text = b.file("data/quarantine.json");
  EXPECT_NE(text.find("\n  {\n    \"id\": \"1-nohash\",\n    \"originalPath\": \"/x\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"sha256\": null"), std::string::npos);

  // The list text is byte for byte the whole array printed at once, also
  // when items change between saves (the writer keeps each item's text).
  std::vector<QuarantineItem> list;
  for (int i = 0; i < 5; ++i)
    list.push_back({.id = "7-nohash-" + std::to_string(i), .original_path = "/h/\"q\"\n" + std::to_string(i),
                    .file_name = "\xC3\xA9t\xC3\xA9", .score = 70, .flags = {"a", "b"}});
  list[3].original_path_bytes = "2f68ff";
  auto plain = [](const std::vector<QuarantineItem>& items) {
    Json arr = Json::array();
    for (const auto& x : items) arr.push_back(to_json(x));
    return to_pretty_json(arr);
  };
  EXPECT_EQ(quarantine_list_text(list), plain(list));
  // After the erase the changed item moves from index 1 to 0 under its old id, so text remembered
  // by position or by id alone would be out of date.
  list[1].score = 99;
  list.erase(list.begin());
  EXPECT_EQ(quarantine_list_text(list), plain(list));
  EXPECT_EQ(quarantine_list_text({list[2]}), plain({list[2]}));

  // Without a data folder nothing is written.
  Bench none(false, false);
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
  // The number varies the optional parts: odd ones have no hash, multiples of 3 have no flags, and
  // 2 alone has original_path_bytes. The size is the largest 64-bit value, and the name ends in a
  // byte that is not valid UTF-8.
  auto item = [](int i) {
    return QuarantineItem{.id = "7-nohash-" + std::to_string(i), .original_path = "/h/\"q\"\t\x01" + std::to_string(i),
                          .file_name = "\xC3\xA9t\xC3\xA9 \xFF", .sha256 = i % 2 ? std::optional<std::string>() : "ab",
                          .score = 70, .flags = i % 3 ? std::vector<std::string>{"a", "\\b"} : std::vector<std::string>{},
                          .size_bytes = 18446744073709551615ULL, .quarantined_at_secs = 5,
                          .original_path_bytes = i == 2 ? std::optional<std::string>("2f68ff") : std::nullopt};
  };
  std::vector<QuarantineItem> want;
  for (int i = 0; i < 4; ++i) want.push_back(item(i));
  QuarantineList list(want);
  EXPECT_EQ(list.file_text(), plain(want));
  EXPECT_EQ(QuarantineList().file_text(), "[]");

  // A copy shares the items; a change to either leaves the other as it was.
  QuarantineList before = list;
  list.insert(0, item(9));
  want.insert(want.begin(), item(9));
  // A position past the end appends. Starting from items 0 to 3, the list becomes 9, 0, 1, 2, 3,
  // 10.
  list.insert(99, item(10));
  want.push_back(item(10));
  list.change(2, [](QuarantineItem& q) { q.score = 99; q.flags.push_back("new"); });
  want[2].score = 99;
  want[2].flags.push_back("new");
  // erase returns the index the item had: 7-nohash-3 sits at 4 because item 9 was put in front. An
  // unknown id gives nullopt and leaves the list alone.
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
  // The invalid byte in the name is replaced on the way through the text, so the item read back
  // matches the repaired name, not the one in memory.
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
  EXPECT_EQ((*read)[0], (QuarantineItem{.id = "1-nohash", .original_path = "/x", .file_name = "x", .score = 70,
                                        .flags = {"f"}, .size_bytes = 3, .quarantined_at_secs = 4}));
  EXPECT_EQ((*read)[1], (QuarantineItem{.id = "2-nohash", .original_path = "/y", .file_name = "y", .score = 80,
                                        .size_bytes = 5, .quarantined_at_secs = 6}));
}

}  // namespace
}  // namespace tovali::shield_test
