// The start-up pass against a list that does not match the vault: many
// items with one unlisted file, entries whose id can name no file, entries
// that share an id, a list damaged in one record, and a data folder
// reached through a link.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/app/audit_log.h"
#include "core/shield/vault/restore.h"
#include "core/shield/vault/vault.h"
#include "unit/shield/fixture.h"
#include "util/files.h"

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

// Runs `move` in a child process that is killed (SIGKILL) just before the
// first step of `files` that `kill_at` picks; true when it died there.
bool killed_during(FakeFileOps& files, const std::function<bool(const std::string&, const fs::path&)>& kill_at,
                   const std::function<void()>& move) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    files.before = [&](const std::string& op, const fs::path& path) {
      if (kill_at(op, path)) ::raise(SIGKILL);
    };
    move();
    ::_exit(0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The visible files of `folder`, by name, with their bytes; and its hidden
// names apart.
struct FolderView {
  std::map<std::string, std::string> visible;
  std::vector<std::string> hidden;
};
FolderView view_of(const fs::path& folder) {
  FolderView v;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(".")) v.hidden.push_back(name);
    else v.visible[name] = read_file(e.path()).value_or("<unreadable>");
  }
  return v;
}

// A move into the vault across file systems, and a restore out of it,
// killed at each step of their hidden names (the original set aside, a
// copy coming out) and with a writer at the aside step: after the next
// start no file is lost, no hidden name is left in the folder or noted in
// the vault, and a file put back under a new name is said on standard
// error and in an alert.
enum class KillKind { Quarantine, Restore };
struct KillRow {
  const char* name;
  KillKind kind;
  // Where the child dies (op, path, the step's count); none: no kill.
  std::function<bool(const std::string& op, const fs::path& path, int renames_of_src)> kill_at;
  bool writer;            // a program edits the file aside and a new file takes its name
  bool side_taken;        // the first side name is taken by an earlier restore
  std::string want_kept;  // the visible side name the edited file ends under ("" none)
  bool want_said;         // the start-up pass put a file back and said so
};
const std::string kOriginal = "score:90 original", kEdited = "score:90 original EDIT", kFresh = "a new download";
const std::string kSide = "w0 (restored by Tovali).pdf.exe", kSide2 = "w0 (restored by Tovali 2).pdf.exe";

// A hidden move name in Downloads (the vault's copy has one of its own).
bool aside(const fs::path& p) {
  return p.filename().string().starts_with(kMoveTempPrefix) && p.parent_path().filename() == "Downloads";
}

std::vector<KillRow> kill_rows() {
  const std::string& side = kSide;
  const std::string& side2 = kSide2;
  return {
      {"no kill, a writer, the side name free", KillKind::Quarantine, nullptr, true, false, side, false},
      {"no kill, a writer, the side name taken too", KillKind::Quarantine, nullptr, true, true, side2, false},
      {"killed after the note, before the rename aside", KillKind::Quarantine,
       [](const std::string& op, const fs::path&, int n) { return op == "rename" && n == 2; }, false, false, "", false},
      {"killed with the original aside, before it goes", KillKind::Quarantine,
       [](const std::string& op, const fs::path& p, int) { return op == "remove" && aside(p); }, false, false, "",
       false},
      {"killed with the edited file aside and its name taken", KillKind::Quarantine,
       [](const std::string& op, const fs::path& p, int) { return op == "rename" && aside(p); }, true, false, side,
       true},
      {"killed with the edited file aside and the first side name taken", KillKind::Quarantine,
       [](const std::string& op, const fs::path& p, int) { return op == "rename" && aside(p); }, true, true, side2,
       true},
      {"killed between the visible name and the copy's drop", KillKind::Quarantine,
       [](const std::string& op, const fs::path& p, int) {
         return op == "remove" && p.parent_path().filename() == "quarantine";
       },
       true, false, side, true},
      {"a restore killed during its copy", KillKind::Restore,
       [](const std::string& op, const fs::path&, int) { return op == "copy"; }, false, false, "", false},
      {"a restore killed before its copy takes the name", KillKind::Restore,
       [](const std::string& op, const fs::path& p, int) { return op == "rename" && aside(p); }, false, false, "",
       false},
  };
}

// After the next start: nothing hidden is left, every version of the file
// is where the user can reach it, and a file put back is said.
void expect_after_restart(const KillRow& row, Bench& b, const fs::path& downloads) {
  testing::internal::CaptureStderr();
  Restarted r(b.data(), downloads);
  std::string log = testing::internal::GetCapturedStderr();
  FolderView there = view_of(downloads);
  EXPECT_TRUE(there.hidden.empty()) << "left hidden: " << there.hidden.front();
  for (const auto& e : fs::directory_iterator(b.vault()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "left in the vault: " << e.path();
  std::set<std::string> reachable;
  for (const auto& [name, bytes] : there.visible) reachable.insert(bytes);
  for (const auto& q : r.items()) reachable.insert(b.file("data/quarantine/" + q.id));
  EXPECT_TRUE(reachable.contains(kOriginal) || (row.writer && reachable.contains(kEdited))) << log;
  if (row.writer) {
    EXPECT_TRUE(reachable.contains(kEdited)) << "the edit is lost\n" << log;
    EXPECT_EQ(there.visible[std::string("w0.pdf.exe")], kFresh);
  }
  if (!row.want_kept.empty()) {
    EXPECT_EQ(there.visible[row.want_kept], kEdited) << log;
  }
  if (row.side_taken) {
    EXPECT_EQ(there.visible[kSide], "an earlier restore");
  }
  if (row.want_said) {
    EXPECT_NE(log.find((downloads / row.want_kept).string()), std::string::npos) << log;
    auto alerts = r.app.state.alerts.copy();
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts.front().file_name, row.want_kept);
    EXPECT_NE(alerts.front().flags.front().find((downloads / row.want_kept).string()), std::string::npos);
  } else {
    EXPECT_EQ(log.find("interrupted move had"), std::string::npos) << log;
    EXPECT_TRUE(r.app.state.alerts.copy().empty());
  }
}

TEST(StartupPass, AKillAtEachStepOfAMoveLosesNoFileAndLeavesNoHiddenName) {
  const std::string &original = kOriginal, &fresh = kFresh, &side = kSide;
  for (const auto& row : kill_rows()) {
    SCOPED_TRACE(row.name);
    Bench b(/*fake_moves=*/true);
    b.fake_files.rename_error = Error("Invalid cross-device link (os error 18)");
    const fs::path downloads = b.tmp / "home/Downloads";
    fs::path src = b.tmp.write("home/Downloads/w0.pdf.exe", original);
    if (row.side_taken) b.tmp.write("home/Downloads/" + side, "an earlier restore");
    ScanRecord scan{.score = 90, .flags = {"Double extension"}, .sha256 = hex_sha256(original)};
    VaultServices services{&b.fake_files, &file_sha256()};
    std::string id;
    if (row.kind == KillKind::Restore) {
      auto spot = hold_for_scan(&b.fake_files, src);
      ASSERT_TRUE(spot.ok()) << spot;
      auto q = quarantine_file(b.app, services, *spot, src, scan, AuditAction::ManualQuarantine);
      ASSERT_TRUE(q.ok()) << q;
      id = q->id;
    }
    int renames_of_src = 0;
    struct stat before {};
    if (row.writer) {
      ASSERT_EQ(::stat(src.c_str(), &before), 0);
    }
    // The writer: a program opens the file to save into it just before the
    // rename aside (its open waits for the move's lease, which it breaks),
    // and a new file takes the name just before the name is put back.
    auto act = [&](const std::string& op, const fs::path& p) {
      if (op == "rename" && p == src) ++renames_of_src;
      if (!row.writer) return;
      if (op == "rename" && p == src && renames_of_src == 2) {
        int fd = ::open(src.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && ::write(fd, " EDIT", 5) == 5) ::close(fd);
      }
      if (op == "rename" && aside(p) && !present(src)) std::ofstream(src) << fresh;
    };
    // Once the lease is gone (the move over, or its process dead) the
    // waiting writer saves into the file, under whatever name it has now.
    auto writer_saves = [&] {
      for (const auto& e : fs::directory_iterator(downloads)) {
        struct stat st {};
        if (::stat(e.path().c_str(), &st) != 0 || st.st_ino != before.st_ino) continue;
        if (read_file(e.path()).value_or("") == original) std::ofstream(e.path(), std::ios::app) << " EDIT";
      }
    };
    auto move = [&] {
      if (row.kind == KillKind::Restore) {
        (void)restore_from_vault(b.app, &file_sha256(), id, nullptr);
        return;
      }
      auto spot = hold_for_scan(&b.fake_files, src);
      if (!spot.ok()) return;
      auto q = quarantine_file(b.app, services, *spot, src, scan, AuditAction::ManualQuarantine);
      if (!row.kill_at) {
        ASSERT_FALSE(q.ok());
        EXPECT_EQ(q.error().code, kKeptBesideCode);
        EXPECT_NE(q.error().message.find("kept in its folder as \"" + row.want_kept + "\""), std::string::npos)
            << q.error().message;
      }
    };
    if (row.kill_at) {
      ASSERT_TRUE(killed_during(
          b.fake_files,
          [&](const std::string& op, const fs::path& p) {
            act(op, p);
            return row.kill_at(op, p, renames_of_src);
          },
          move))
          << "the step never came";
    } else {
      b.fake_files.before = act;
      move();
      b.fake_files.before = nullptr;
    }
    if (row.writer) writer_saves();
    expect_after_restart(row, b, downloads);
  }
}

// A vault from a build that noted no hidden names: the first start looks
// through the items' folders once and removes a hidden file only when its
// bytes are those of the item's vault copy (all of them; an older build's
// copy out of the vault, a prefix of them); every other one is put back
// under a visible name and said. Then the vault is marked, and later
// starts look only where notes say.
TEST(StartupPass, TheFirstStartAfterAnUpgradeSettlesHiddenFilesByTheirBytes) {
  Vault v;
  QuarantineItem& item = v.add((v.b.tmp / "home/Downloads/report.pdf.exe").string(), kNow - 50);
  const std::string vaulted = v.b.file("data/quarantine/" + item.id);
  v.save();
  struct Row {
    std::string name, bytes;
    bool removed;
  };
  std::vector<Row> rows = {
      {".tovali-move.tmp-99-1", vaulted, true},
      {".tovali-move.tmp-99-2", vaulted.substr(0, 5), false},
      {".tovali-move.tmp-99-3", "the user's edit", false},
      {".report.pdf.exe.tmp-8-1", vaulted.substr(0, 5), true},
      {".report.pdf.exe.tmp-8-2", "not the vault's", false},
  };
  for (const auto& row : rows) v.b.tmp.write("home/Downloads/" + row.name, row.bytes);

  testing::internal::CaptureStderr();
  Restarted r(v.b.data());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.items(), v.items);
  FolderView there = view_of(v.b.tmp / "home/Downloads");
  EXPECT_TRUE(there.hidden.empty()) << there.hidden.front();
  std::set<std::string> kept;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.removed) continue;
    kept.insert(row.bytes);
  }
  std::set<std::string> visible;
  for (const auto& [name, bytes] : there.visible) visible.insert(bytes);
  EXPECT_EQ(visible, kept);
  EXPECT_EQ(there.visible.size(), 3u);
  for (const auto& [name, bytes] : there.visible)
    EXPECT_NE(log.find("it is back as " + (v.b.tmp / "home/Downloads" / name).string()), std::string::npos) << log;
  EXPECT_EQ(r.app.state.alerts.copy().size(), 3u);

  // Marked: later starts look only where the notes say.
  v.b.tmp.write("home/Downloads/.tovali-move.tmp-99-9", vaulted);
  Restarted again(v.b.data());
  EXPECT_TRUE(present(v.b.tmp / "home/Downloads/.tovali-move.tmp-99-9"));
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
