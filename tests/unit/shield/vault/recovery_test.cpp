// The start-up pass against a list that does not match the vault: many
// items with one unlisted file, entries whose id can name no file, entries
// that share an id, a list damaged in one record, and a data folder
// reached through a link.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core/app/audit_log.h"
#include "core/shield/vault/vault.h"
#include "unit/shield/fixture.h"

namespace tovali::shield_test {
namespace {
namespace fs = std::filesystem;

// A vault as quarantines leave it: each item's file, its audit line and
// the list naming it.
struct Vault {
  Bench b;
  std::vector<QuarantineItem> items;  // newest first, as listed

  QuarantineItem& add(const std::string& path, std::uint64_t secs, std::uint32_t score = 80) {
    std::string body = numbered("bytes of ", secs) + path;
    QuarantineItem q{.id = base_vault_id(secs, hex_sha256(body)),
                     .original_path = path,
                     .file_name = fs::path(path).filename().string(),
                     .sha256 = hex_sha256(body),
                     .score = score,
                     .flags = {"Flag for " + path},
                     .size_bytes = body.size(),
                     .quarantined_at_secs = secs};
    b.tmp.write("data/quarantine/" + q.id, body);
    append_audit_log(b.data(), secs + 1, AuditAction::ManualQuarantine, path);
    items.insert(items.begin(), q);
    return items.front();
  }
  void save() const { b.tmp.write("data/quarantine.json", QuarantineList(items).file_text()); }
  // A quarantine killed between its move (and audit line) and the list save.
  std::string unlisted(const std::string& path, std::uint64_t secs, int suffix = 1) {
    std::string id = base_vault_id(secs, std::nullopt);
    if (suffix > 1) id += "-" + std::to_string(suffix);
    b.tmp.write("data/quarantine/" + id, "unlisted " + path);
    append_audit_log(b.data(), secs, AuditAction::AutoQuarantine, path);
    return id;
  }
};

const QuarantineItem* by_id(const std::vector<QuarantineItem>& items, const std::string& id) {
  for (const auto& q : items)
    if (q.id == id) return &q;
  return nullptr;
}

// A long list whose audit log names the same few paths many times over
// (files downloaded again and again), with restores in between: each
// unlisted file still gets the one line that is its own, and every listed
// item keeps its details.
TEST(StartupPass, ALongListWithUnlistedFilesMatchesEachToItsOwnLine) {
  Vault v;
  const std::uint64_t t0 = kNow - 100000;
  for (std::uint64_t i = 0; i < 3000; ++i) {
    std::string path = "/home/u/Downloads/setup-" + std::to_string(i % 7) + ".exe";
    const std::uint64_t secs = t0 + i * 20;
    // Every tenth one had been quarantined and restored just before.
    if (i % 10 == 0) {
      append_audit_log(v.b.data(), secs - 3, AuditAction::ManualQuarantine, path);
      append_audit_log(v.b.data(), secs - 2, AuditAction::Restore, path);
    }
    v.add(path, secs);
  }
  v.save();
  // Two kills in one second's window: the line whose path holds no file
  // goes to the first, the line where a file still lies to the second.
  std::string still_there = (v.b.tmp / "home/Downloads/still.exe").string();
  v.b.tmp.write("home/Downloads/still.exe", "a new download");
  std::string first = v.unlisted(still_there, t0 + 70000);
  std::string second = v.unlisted("/home/u/Downloads/gone.exe", t0 + 70000, 2);
  std::string lonely = v.unlisted("/home/u/Downloads/lonely.exe", kNow - 5);

  testing::internal::CaptureStderr();
  Restarted r(v.b.data());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("listed 3 file(s) again"), std::string::npos) << log;
  auto items = r.items();
  ASSERT_EQ(items.size(), v.items.size() + 3);
  EXPECT_EQ(items.front().id, lonely);
  EXPECT_EQ(items.front().original_path, "/home/u/Downloads/lonely.exe");
  const QuarantineItem* one = by_id(items, first);
  const QuarantineItem* two = by_id(items, second);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->original_path, "/home/u/Downloads/gone.exe");
  EXPECT_EQ(two->original_path, still_there);
  for (const auto& q : v.items) {
    const QuarantineItem* back = by_id(items, q.id);
    ASSERT_NE(back, nullptr) << q.id;
    EXPECT_EQ(*back, q);
  }
}

TEST(StartupPass, EntriesWhoseIdCanNameNoVaultFileAreDroppedOnce) {
  Vault v;
  v.add("/home/u/Downloads/kept.exe", kNow - 50);
  QuarantineItem& edited = v.add("/home/u/Downloads/edited.exe", kNow - 40);
  const std::string file_id = edited.id;
  edited.id = "../settings";  // the list names its file by an id no vault file can have
  for (std::string bad : {std::string(), std::string(81, 'a')}) {
    QuarantineItem q = v.items.back();
    q.id = bad;
    v.items.push_back(q);
  }
  v.save();

  testing::internal::CaptureStderr();
  Restarted r(v.b.data());
  std::string log = testing::internal::GetCapturedStderr();
  auto items = r.items();
  ASSERT_EQ(items.size(), 2u) << log;
  EXPECT_EQ(items[0].id, file_id);
  EXPECT_EQ(items[0].original_path, "/home/u/Downloads/edited.exe");
  EXPECT_EQ(items[1], v.items[1]);
  EXPECT_NE(log.find("dropped 3 entries of quarantine.json whose id can name no vault file"), std::string::npos) << log;
  // Saved without them: the next start has nothing to drop.
  testing::internal::CaptureStderr();
  Restarted again(v.b.data());
  std::string second_log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(again.items(), items);
  EXPECT_EQ(second_log.find("dropped"), std::string::npos) << second_log;
}

// The lines of `log` that hold `text`.
std::vector<std::string> lines_with(const std::string& log, const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) out.push_back(line);
  return out;
}

// A list that names one id more than once (edited, or written by a build
// that could repeat an id): the first entry stays, the later ones go with
// one line on standard error, and a vault file that a later entry stood
// for is listed again once. Every vault file ends up listed exactly once.
TEST(StartupPass, EntriesThatShareAnIdAreListedOnce) {
  struct Row {
    const char* name;
    int entries;
    // Gives later entries an earlier one's id; their files stay as they lie.
    std::function<void(Vault&)> damage;
    std::size_t want_items;
    std::string want_line;
  };
  auto take_id = [](Vault& v, std::size_t i, std::size_t from) { v.items[i].id = v.items[from].id; };
  const std::string one_id = "more than once; kept the first entry";
  std::vector<Row> rows = {
      {"the later entry's file has a name of its own", 2, [&](Vault& v) { take_id(v, 1, 0); }, 2, one_id},
      {"the later entry's file is the first one's id with a suffix", 2,
       [&](Vault& v) {
         fs::rename(v.b.vault() / v.items[1].id, v.b.vault() / (v.items[0].id + "-2"));
         take_id(v, 1, 0);
       },
       2, one_id},
      {"both entries stand for the one file", 2,
       [&](Vault& v) {
         fs::remove(v.b.vault() / v.items[1].id);
         take_id(v, 1, 0);
       },
       1, one_id},
      {"three entries with one id", 3,
       [&](Vault& v) {
         take_id(v, 1, 0);
         take_id(v, 2, 0);
       },
       3, one_id},
      {"two ids each listed twice", 4,
       [&](Vault& v) {
         take_id(v, 1, 0);
         take_id(v, 3, 2);
       },
       4, "quarantine.json lists 2 ids more than once; kept the first entry of each"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Vault v;
    for (int i = 0; i < row.entries; ++i)
      v.add("/home/u/Downloads/f" + std::to_string(i) + ".exe", kNow - 100 + 30 * i);
    const std::vector<QuarantineItem> before = v.items;
    row.damage(v);
    v.save();
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(v.b.vault())) files.insert(e.path().filename().string());

    testing::internal::CaptureStderr();
    Restarted r(v.b.data());
    std::string log = testing::internal::GetCapturedStderr();
    auto items = r.items();
    ASSERT_EQ(items.size(), row.want_items) << log;
    std::set<std::string> ids;
    for (const auto& q : items) ids.insert(q.id);
    EXPECT_EQ(ids.size(), items.size()) << "an id is listed twice";
    EXPECT_EQ(ids, files) << "each vault file is listed exactly once";
    const QuarantineItem* first = by_id(items, before[0].id);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, before[0]) << "the first entry of the id is kept whole";
    auto said = lines_with(log, "more than once");
    ASSERT_EQ(said.size(), 1u) << log;
    EXPECT_TRUE(said[0].starts_with("tovali: quarantine.json lists ")) << said[0];
    EXPECT_NE(said[0].find(row.want_line), std::string::npos) << said[0];

    // The list was saved without the repeats: the next start finds none.
    testing::internal::CaptureStderr();
    Restarted again(v.b.data());
    std::string second_log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(again.items(), items);
    EXPECT_TRUE(lines_with(second_log, "more than once").empty()) << second_log;
    EXPECT_TRUE(lines_with(second_log, "listed ").empty()) << second_log;
  }
}

// One damaged record costs only its own details: the file is still kept
// aside whole, every record that reads whole comes back as it was, and the
// damaged one's vault file is listed again from its audit line.
TEST(StartupPass, ADamagedListGivesBackEveryRecordThatReadsWhole) {
  struct Row {
    const char* name;
    std::size_t damaged;  // index in the list (newest first)
    std::function<std::string(std::string text, const std::string& id)> damage;
  };
  // The text of the record with `id`, as the writer put it.
  auto record_of = [](const std::string& text, const std::string& id) {
    std::size_t at = text.rfind('{', text.find("\"" + id + "\""));
    return std::pair(at, text.find('}', at) + 1 - at);
  };
  auto replace_in_record = [&](std::string from, std::string to) {
    return [=](std::string text, const std::string& id) {
      auto [at, n] = record_of(text, id);
      std::string rec = text.substr(at, n);
      rec.replace(rec.find(from), from.size(), to);
      return text.replace(at, n, rec);
    };
  };
  std::vector<Row> rows = {
      {"a negative score", 1, replace_in_record("\"score\": 80", "\"score\": -1")},
      {"a fractional score", 1, replace_in_record("\"score\": 80", "\"score\": 75.0")},
      {"a key twice", 1, replace_in_record("\"score\": 80", "\"score\": 80, \"score\": 81")},
      {"an empty object", 1,
       [&](std::string text, const std::string& id) {
         auto [at, n] = record_of(text, id);
         return text.replace(at, n, "{}");
       }},
      {"a torn tail", 2,
       [&](std::string text, const std::string& id) {
         auto [at, n] = record_of(text, id);
         return text.substr(0, at + n / 2);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Vault v;
    v.add("/home/u/Downloads/oldest.exe", kNow - 30);
    v.add("/home/u/Downloads/middle.exe", kNow - 20);
    v.add("/home/u/Downloads/newest.exe", kNow - 10);
    const std::string text = QuarantineList(v.items).file_text();
    const std::string damaged_text = row.damage(text, v.items[row.damaged].id);
    v.b.tmp.write("data/quarantine.json", damaged_text);

    testing::internal::CaptureStderr();
    Restarted r(v.b.data());
    std::string log = testing::internal::GetCapturedStderr();
    fs::path kept = v.b.data() / ("quarantine.json.corrupt-" + std::to_string(kNow + 60));
    EXPECT_EQ(v.b.file("data/quarantine.json.corrupt-" + std::to_string(kNow + 60)), damaged_text);
    EXPECT_NE(log.find("took back 2 of"), std::string::npos) << log;
    auto items = r.items();
    ASSERT_EQ(items.size(), 3u) << log;
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(items[i].id, v.items[i].id);
      EXPECT_EQ(items[i].original_path, v.items[i].original_path);
      if (i == row.damaged) {
        EXPECT_EQ(items[i].score, 0u);
        EXPECT_EQ(items[i].flags, std::vector<std::string>{std::string(kRecoveredFlag)});
      } else {
        EXPECT_EQ(items[i], v.items[i]);
      }
    }
    EXPECT_EQ(read_quarantine_file(v.b.file("data/quarantine.json")).value(), items);
  }
}

// A reader of a few lines picks them by their fields before they are read
// whole: whatever the shape of a line, what it picks is what it would pick
// from every line of the log read in full.
TEST(AuditLogPick, TheLinesPickedAreThoseOfTheWholeLogThatFit) {
  test::TempDir tmp;
  const std::vector<std::string> lines = {
      R"({"action":"manual_quarantine","detail":"/a/b","ts":5})",
      R"({"action":"restore","detail":"/a/b","ts":6})",
      R"({"action":"restore","detail":"/a/b","ts":07})",
      R"({"action":"restore","detail":"/a/b","ts":99999999999999999999})",
      R"({"action":"restore","detail":"/a/b","ts":-6})",
      R"({"action":"auto_quarantine","detail":"/a/\"q\" \\ b","ts":6})",
      R"({"action":"auto_quarantine","detail":"\u002fa\u002fb","ts":7})",
      R"({"action":"re\u0073tore","detail":"/a/b","ts":8})",
      R"({ "ts": 6, "detail": "/a/b", "action": "delete_quarantined" })",
      R"({"action":"restore","detail":"/a/b","ts":6} )",
      R"({"action":"restore","detail":"/a/b","ts":6,"ts":7})",
      R"({"action":"restore","detail":"/a/b","ts":6,"note":"x"})",
      R"({"action":"restore","detail":"/a/b","ts":6}x)",
      "{\"action\":\"restore\",\"detail\":\"/a/\tb\",\"ts\":6}",
      "{\"action\":\"restore\",\"detail\":\"/a/\xFF\",\"ts\":6}",
      R"({"action":"restore","detail":"/a/b","ts")",
      "",
      "not json",
      R"({"action":"manual_quarantine","detail":"/a/b","ts":9})",
  };
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  text += R"({"action":"restore","detail":"/a/b","ts":10})";  // a last line without its line feed
  tmp.write(std::string(kAuditLogFileName), text);
  const auto all = read_audit_log(tmp.path());
  ASSERT_EQ(all.size(), 10u);
  struct Row {
    const char* name;
    std::function<bool(std::string_view action, std::string_view detail, std::uint64_t ts)> fits;
  };
  std::vector<Row> rows = {
      {"all", [](auto, auto, auto) { return true; }},
      {"none", [](auto, auto, auto) { return false; }},
      {"a time", [](auto, auto, std::uint64_t ts) { return ts >= 6 && ts <= 7; }},
      {"a path", [](auto, std::string_view detail, auto) { return detail == "/a/b"; }},
      {"a path with escapes", [](auto, std::string_view detail, auto) { return detail == "/a/\"q\" \\ b"; }},
      {"an action", [](std::string_view action, auto, auto) { return action == "restore"; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<AuditLine> want;
    for (const auto& line : all)
      if (row.fits(line.action, line.detail, line.ts)) want.push_back(line);
    auto got = read_audit_log_where(
        tmp.path(), [&](const AuditLineView& line) { return row.fits(line.action, line.detail, line.ts); });
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].action, want[i].action) << i;
      EXPECT_EQ(got[i].detail, want[i].detail) << i;
      EXPECT_EQ(got[i].ts, want[i].ts) << i;
    }
  }
}

// The pass keeps only the audit lines of the paths that some unlisted
// file's window names. Each unlisted file still finds its line among lines
// of every shape: texts with escapes, another writer's key order, spacing
// and \u escapes, a whole last line without its line feed; garbled and
// torn lines are skipped, in a window or not; and a restore far outside
// every window still owns the quarantine line it undid.
TEST(StartupPass, UnlistedFilesFindTheirLinesAmongLinesOfEveryShape) {
  Vault v;
  const std::uint64_t t0 = kNow - 100000;
  for (std::uint64_t i = 0; i < 200; ++i) v.add("/home/u/Downloads/listed-" + std::to_string(i) + ".exe", t0 + i * 30);
  v.save();
  auto raw = [&](const std::string& text) { std::ofstream(v.b.data() / kAuditLogFileName, std::ios::app) << text; };
  auto unlisted_at = [&](std::uint64_t secs) {
    std::string id = base_vault_id(secs, std::nullopt);
    v.b.tmp.write("data/quarantine/" + id, "unlisted");
    return id;
  };
  auto ts = [](std::uint64_t secs) { return std::to_string(secs); };
  raw("not json at all\n");
  raw("{\"action\":\"manual_quarantine\",\"detail\":\"/home/u/Downloads/listed-3.exe\",\"ts\":\n");

  const std::string odd = "/home/u/Downloads/a \"quoted\" \\ name \xC3\xA9.exe";
  const std::string escaped = v.unlisted(odd, t0 + 20000);

  const std::string other = unlisted_at(t0 + 21000);
  raw("{\"garbled\n");
  raw("{ \"ts\": " + ts(t0 + 21001) +
      ", \"detail\": \"/home/u/Downloads/other.exe\", \"action\": \"auto_quarantine\" }\n");

  const std::string unicode = unlisted_at(t0 + 22000);
  raw("{\"action\":\"auto_quarantine\",\"detail\":\"\\u002fhome\\u002fu\\u002fesc.exe\",\"ts\":" + ts(t0 + 22001) +
      "}\n");

  const std::string undone = unlisted_at(t0 + 23000);
  append_audit_log(v.b.data(), t0 + 23001, AuditAction::AutoQuarantine, "/home/u/Downloads/undone.exe");
  append_audit_log(v.b.data(), t0 + 23002, AuditAction::AutoQuarantine, "/home/u/Downloads/killed.exe");
  append_audit_log(v.b.data(), t0 + 60000, AuditAction::Restore, "/home/u/Downloads/undone.exe");

  const std::string torn = unlisted_at(t0 + 24000);
  raw("{\"action\":\"auto_quarantine\",\"detail\":\"/home/u/Downloads/to\n");

  const std::string last = unlisted_at(t0 + 25000);
  raw("{\"action\":\"manual_quarantine\",\"detail\":\"/home/u/Downloads/last.exe\",\"ts\":" + ts(t0 + 25001) + "}");

  testing::internal::CaptureStderr();
  Restarted r(v.b.data());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("listed 6 file(s) again"), std::string::npos) << log;
  auto items = r.items();
  ASSERT_EQ(items.size(), v.items.size() + 6);
  struct Want {
    std::string id, path, name;
  };
  std::vector<Want> wants = {
      {escaped, odd, "a \"quoted\" \\ name \xC3\xA9.exe"},
      {other, "/home/u/Downloads/other.exe", "other.exe"},
      {unicode, "/home/u/esc.exe", "esc.exe"},
      {undone, "/home/u/Downloads/killed.exe", "killed.exe"},
      {last, "/home/u/Downloads/last.exe", "last.exe"},
  };
  for (const auto& want : wants) {
    SCOPED_TRACE(want.path);
    const QuarantineItem* back = by_id(items, want.id);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->original_path, want.path);
    EXPECT_EQ(back->file_name, want.name);
  }
  // No line of its own: the torn line is not one.
  const QuarantineItem* lost = by_id(items, torn);
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->file_name, torn);
  for (const auto& q : v.items) {
    const QuarantineItem* back = by_id(items, q.id);
    ASSERT_NE(back, nullptr) << q.id;
    EXPECT_EQ(*back, q);
  }
  EXPECT_EQ(v.b.file("data/quarantine.json"), QuarantineList(items).file_text());
}

// A data folder reached through a link (moved to another disk, say): the
// leftovers of killed writes in it are found and removed all the same.
TEST(StartupPass, LeftoversGoInADataFolderReachedThroughALink) {
  Vault v;
  v.add("/home/u/Downloads/kept.exe", kNow - 50);
  v.save();
  v.b.tmp.write("data/scans.json.tmp-123-4", "[");
  v.b.tmp.write("data/quarantine/.tovali-move.tmp-55-0", "torn");
  fs::create_directory_symlink(v.b.data(), v.b.tmp / "linked-data");

  testing::internal::CaptureStderr();
  Restarted r(v.b.tmp / "linked-data");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.items(), v.items);
  EXPECT_FALSE(present(v.b.data() / "scans.json.tmp-123-4"));
  EXPECT_FALSE(present(v.b.vault() / ".tovali-move.tmp-55-0"));
  EXPECT_NE(log.find("removed 2 temporary file(s)"), std::string::npos) << log;
}

}  // namespace
}  // namespace tovali::shield_test
