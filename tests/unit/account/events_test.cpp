// The event queue file, the scan and quarantine event records, and
// report_scan_result through the dispatcher.

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <set>
#include <thread>
#include <type_traits>

#include "core/account/events.h"
#include "core/account/sync.h"
#include "fixture.h"

namespace tovali::account_test {
namespace {

using stub::StubReply;

// The bench's clock value as the unsigned seconds that queue rows use, 1700000000 in the file text
// expected below.
constexpr std::uint64_t kT = static_cast<std::uint64_t>(kNow);

// A waiting event told apart by its number n, with no attempts yet and due at once.
QueuedEvent named(int i) {
  Json p = Json::object();
  p["n"] = i;
  return QueuedEvent{"scan_events", p, 0, kT, kT};
}

TEST(EventQueueFile, AnAppendToAFullQueueDropsTheOldest) {
  AccountBench b;
  std::vector<QueuedEvent> rows;
  for (int i = 0; i < 500; ++i) rows.push_back(named(i));
  // Saving the full list directly sets up the limit without 500 appends. It holds n = 0 to 499, so
  // appending 500 pushes out 0 and leaves 1 in front.
  ASSERT_TRUE(b.app.account().queue.save(b.data(), rows).ok());
  Json p = Json::object();
  p["n"] = 500;
  b.app.account().queue.enqueue(b.data(), "scan_events", p, kT + 1);
  auto now = b.app.account().queue.load(b.data());
  ASSERT_EQ(now.size(), 500u);
  EXPECT_EQ(now.front().payload["n"], 1);
  // A new event starts with no attempts, and its next try is due at the time it was queued.
  EXPECT_EQ(now.back(), (QueuedEvent{"scan_events", p, 0, kT + 1, kT + 1}));
  EXPECT_EQ(b.app.account().queue.dropped(), 1u);
}

// Every drop is counted in the log, with the running total.
TEST(EventQueueFile, EachDropIsCountedInTheLog) {
  AccountBench b;
  // The queue starts exactly full, so each of the three appends below must drop one row.
  ASSERT_TRUE(b.app.account().queue.save(b.data(), std::vector<QueuedEvent>(kEventQueueLimit, named(0))).ok());
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) b.app.account().queue.enqueue(b.data(), "scan_events", Json::object(), kT);
  const std::string log = testing::internal::GetCapturedStderr();
  // The whole captured text is compared, so any other line written to stderr during the appends
  // fails the test too.
  EXPECT_EQ(log,
            "tovali: event queue full (500 events): dropped the oldest waiting event (1 dropped since start)\n"
            "tovali: event queue full (500 events): dropped the oldest waiting event (2 dropped since start)\n"
            "tovali: event queue full (500 events): dropped the oldest waiting event (3 dropped since start)\n");
  EXPECT_EQ(b.app.account().queue.dropped(), 3u);
}

TEST(EventQueueFile, ReadsStrictlyAndKeepsARejectedFileAside) {
  // One file content and the number of rows it must yield; 0 stands for an empty, missing or
  // rejected file alike, which the check for a kept file then tells apart.
  struct Row {
    const char* name;
    std::string text;
    std::size_t rows;  // as read
  };
  const std::string good =
      R"({"table":"scan_events","payload":{"a":1},"attempts":0,"enqueuedAtSecs":1,"nextRetrySecs":1})";
  // The file is accepted or rejected as a whole: the row without nextRetrySecs also costs the good
  // row before it. 4294967296 is 2^32, one more than a 32-bit count can hold. Unknown keys and a
  // trailing newline are tolerated.
  std::vector<Row> rows = {
      {"missing file", "", 0},
      {"empty list", "[]", 0},
      {"trailing newline", "[" + good + "]\n", 1},
      {"extra key", R"([{"table":"t","payload":null,"attempts":0,"enqueuedAtSecs":1,"nextRetrySecs":1,"note":"x"}])",
       1},
      {"trailing x", "[" + good + "]x", 0},
      {"row without nextRetrySecs", R"([)" + good + R"(,{"table":"t","payload":1,"attempts":0,"enqueuedAtSecs":1}])",
       0},
      {"attempts past u32", R"([{"table":"t","payload":1,"attempts":4294967296,"enqueuedAtSecs":1,"nextRetrySecs":1}])",
       0},
      {"key twice", R"([{"table":"t","table":"u","payload":1,"attempts":0,"enqueuedAtSecs":1,"nextRetrySecs":1}])", 0},
      {"table not text", R"([{"table":5,"payload":1,"attempts":0,"enqueuedAtSecs":1,"nextRetrySecs":1}])", 0},
      {"not UTF-8", "[\"\xff\"]", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AccountBench b;
    // The missing-file row has empty text as well, so the name decides whether a file is written.
    if (std::string(row.name) != "missing file") {
      ASSERT_TRUE(write_text_file(b.data() / "event-queue.json", row.text).ok());
    }
    // This read is what sets a rejected file aside, so it has to come before the directory is
    // searched.
    EXPECT_EQ(b.app.account().queue.count(b.data()), row.rows);
    // Missing and empty files also read as 0 rows but are not faults, so they must leave nothing
    // aside.
    bool rejected = row.rows == 0 && !row.text.empty() && row.text != "[]";
    // A rejected file is kept aside, so the next append cannot erase it.
    std::size_t aside = 0;
    // directory_iterator throws on a directory that does not exist, and the missing-file row has
    // written nothing that would create it.
    std::filesystem::create_directories(b.data());
    for (const auto& e : std::filesystem::directory_iterator(b.data()))
      if (e.path().filename().string().starts_with("event-queue.json.corrupt-")) ++aside;
    EXPECT_EQ(aside, rejected ? 1u : 0u);
    b.app.account().queue.enqueue(b.data(), "scan_events", Json::object(), kT);
    // After a rejected file the queue starts again from nothing, so the count is 0 + 1.
    EXPECT_EQ(b.app.account().queue.count(b.data()), row.rows + 1);
  }
  // An extra key is gone after the next rewrite.
  AccountBench b;
  // Index 3 is the "extra key" row, so rows added to the table must go after it.
  ASSERT_TRUE(write_text_file(b.data() / "event-queue.json", rows[3].text).ok());
  b.app.account().queue.enqueue(b.data(), "scan_events", Json::object(), kT);
  EXPECT_EQ(b.file("event-queue.json").find("note"), std::string::npos);
  // The order of the keys is fixed, and a null payload is written back as null, not turned into an
  // empty object.
  EXPECT_EQ(
      b.file("event-queue.json"),
      R"([{"table":"t","payload":null,"attempts":0,"enqueuedAtSecs":1,"nextRetrySecs":1},)"
      R"({"table":"scan_events","payload":{},"attempts":0,"enqueuedAtSecs":1700000000,"nextRetrySecs":1700000000}])");
}

TEST(RetryDelay, DoublesFromSixtyAndStopsAt1800) {
  // The delay is 60 * 2^(attempts - 1): 960 at five, and 1920 at six, which is cut to 1800. The
  // UINT32_MAX row checks that a huge count does not overflow into a short delay.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> rows = {{1, 60},  {2, 120},  {3, 240},  {4, 480},
                                                               {5, 960}, {6, 1800}, {7, 1800}, {UINT32_MAX, 1800}};
  for (auto [attempts, delay] : rows) EXPECT_EQ(retry_delay_secs(attempts), delay) << attempts;
}

// A signed-in bench whose service keeps every event queued (503), so the
// payloads can be read back from the file.
struct EventBench : AccountBench {
  // The session gives the payloads their user_id "u1", and the device id "d1" is set only on
  // request, for the test of an unregistered device.
  explicit EventBench(bool device = true) {
    app.state.session.set(Session{"a", "refresh-0", kT + 3600, "u1", "e", {}, {}});
    if (device) app.state.device_id.set("d1");
    stub.script("POST", "/rest/v1/scan_events", {StubReply{503, "{}"}});
    stub.script("POST", "/rest/v1/quarantine_events", {StubReply{503, "{}"}});
  }
  // Waits until the worker is idle, so that no pass is rewriting the file during the read. Each
  // entry is the table name and the compact payload, in queue order. Reading does not empty the
  // queue, so a second call returns the same rows again.
  std::vector<std::string> payloads() {
    app.account().worker.wait_idle();
    std::vector<std::string> out;
    for (const auto& r : app.account().queue.load(data())) out.push_back(r.table + " " + to_compact_json(r.payload));
    return out;
  }
};

TEST(ScanEvent, BuildsThePayload) {
  struct Row {
    std::string kind;
    std::uint32_t score;
    std::vector<std::string> flags;
    std::string expected;
  };
  // 200 characters but 400 bytes: the flag must come back whole, which shows that the limit on a
  // flag counts characters.
  std::string e200;
  for (int i = 0; i < 200; ++i) e200 += "é";
  std::vector<std::string> many;
  // 25 flags, of which the payload keeps the first 20, f0 to f19.
  for (int i = 0; i < 25; ++i) many.push_back("f" + std::to_string(i));
  std::string many20 =
      R"(["f0","f1","f2","f3","f4","f5","f6","f7","f8","f9","f10","f11","f12","f13","f14","f15","f16","f17","f18","f19"])";
  // The scores sit on both sides of each level's edge: 24 is low, 25 and 54 are suspicious, 55 is
  // high. A score of 250 is stored as 100. "Upload" and " link" match no kind exactly, so they
  // become message.
  std::vector<Row> rows = {
      {"upload",
       80,
       {"F"},
       R"({"device_id":"d1","kind":"upload","level":"high","metadata":{"flags":["F"],"source":"desktop-app"},"score":80,"user_id":"u1"})"},
      {"Upload",
       24,
       {},
       R"({"device_id":"d1","kind":"message","level":"low","metadata":{"flags":[],"source":"desktop-app"},"score":24,"user_id":"u1"})"},
      {"page",
       25,
       {},
       R"({"device_id":"d1","kind":"page","level":"suspicious","metadata":{"flags":[],"source":"desktop-app"},"score":25,"user_id":"u1"})"},
      {" link",
       54,
       {},
       R"({"device_id":"d1","kind":"message","level":"suspicious","metadata":{"flags":[],"source":"desktop-app"},"score":54,"user_id":"u1"})"},
      {"email",
       55,
       {},
       R"({"device_id":"d1","kind":"email","level":"high","metadata":{"flags":[],"source":"desktop-app"},"score":55,"user_id":"u1"})"},
      {"download", 250, many,
       R"({"device_id":"d1","kind":"download","level":"high","metadata":{"flags":)" + many20 +
           R"(,"source":"desktop-app"},"score":100,"user_id":"u1"})"},
      {"deal",
       1,
       {std::string(250, 'x'), e200},
       R"({"device_id":"d1","kind":"deal","level":"low","metadata":{"flags":[")" + std::string(200, 'x') + R"(",")" +
           e200 + R"("],"source":"desktop-app"},"score":1,"user_id":"u1"})"},
  };
  EventBench b;
  // A kind in words comes from outside: it is parsed at the edge, and a word
  // that names none is a message.
  for (const auto& row : rows)
    queue_scan_event(b.app, parse_scan_kind(row.kind).value_or(ScanKind::Message), row.score, row.flags);
  // Read once, after all rows are queued. The queue keeps the order of the calls, so entry i
  // belongs to row i, and the size check keeps the loop within bounds.
  auto got = b.payloads();
  ASSERT_EQ(got.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(got[i], "scan_events " + rows[i].expected) << rows[i].kind;
}

TEST(QuarantineEvent, BuildsThePayload) {
  struct Row {
    std::string name;
    QuarantineAction action;
    std::vector<std::string> flags;
    std::string expected;
  };
  // 25 flags of 30 letters exceed both limits: the metadata keeps 20 of them, and the joined
  // reason is cut to 500 characters.
  std::vector<std::string> many(25, std::string(30, 'r'));
  std::string reason500;
  // Each flag after the first adds 32 characters with its "; ", so the text is 478 long after 15
  // flags and 510 after 16, where the loop stops. The cut to 500 follows.
  for (std::size_t i = 0; i < many.size() && reason500.size() < 500; ++i) reason500 += (i ? "; " : "") + many[i];
  reason500 = reason500.substr(0, 500);
  std::vector<Row> rows = {
      {"C:\\Users\\ann\\Downloads\\invoice.pdf.exe",
       QuarantineAction::Quarantined,
       {"A", "B"},
       R"({"action":"quarantined","device_id":"d1","file_name":"invoice.pdf.exe","metadata":{"flags":["A","B"],"source":"desktop-app"},"reason":"A; B","score":70,"user_id":"u1"})"},
      {"C:/tmp/a.js",
       QuarantineAction::Released,
       {},
       R"({"action":"released","device_id":"d1","file_name":"a.js","metadata":{"flags":[],"source":"desktop-app"},"reason":"","score":70,"user_id":"u1"})"},
      {"report.docm",
       QuarantineAction::Quarantined,
       {},
       R"({"action":"quarantined","device_id":"d1","file_name":"report.docm","metadata":{"flags":[],"source":"desktop-app"},"reason":"","score":70,"user_id":"u1"})"},
      {"C:\\dir\\",
       QuarantineAction::Deleted,
       {},
       R"({"action":"deleted","device_id":"d1","file_name":"","metadata":{"flags":[],"source":"desktop-app"},"reason":"","score":70,"user_id":"u1"})"},
      {std::string(300, 'n'), QuarantineAction::Paused, many,
       R"({"action":"paused","device_id":"d1","file_name":")" + std::string(260, 'n') + R"(","metadata":{"flags":[)" +
           [&] {
             std::string s;
             // Only 20 of the 25 flags belong in the metadata; the comma goes before each one but
             // the first.
             for (int i = 0; i < 20; ++i) s += std::string(i ? "," : "") + "\"" + std::string(30, 'r') + "\"";
             return s;
           }() +
           R"(],"source":"desktop-app"},"reason":")" + reason500 + R"(","score":70,"user_id":"u1"})"},
  };
  EventBench b;
  // The score is the same for each row, as it plays no part in what the rows vary.
  for (const auto& row : rows) record_quarantine_event(b.app, row.name, row.action, 70, row.flags);
  auto got = b.payloads();
  ASSERT_EQ(got.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(got[i], "quarantine_events " + rows[i].expected) << rows[i].name;
}

// A word in place of a kind or an action does not compile, so a typo can no
// longer become the default kind or action.
static_assert(!std::is_invocable_v<decltype(&queue_scan_event), App&, std::string, std::uint32_t,
                                   const std::vector<std::string>&>);
// Only the third argument, a string where the action goes, should make the call impossible. Keep
// the other types in step with the function, since any mismatch makes the assertion hold.
static_assert(!std::is_invocable_v<decltype(&record_quarantine_event), App&, const std::string&, std::string,
                                   std::uint32_t, const std::vector<std::string>&>);

TEST(EventWords, EachKindAndActionHasTheServicesWord) {
  const std::vector<std::pair<ScanKind, std::string_view>> kinds = {
      {ScanKind::Message, "message"}, {ScanKind::Link, "link"}, {ScanKind::Download, "download"},
      {ScanKind::Upload, "upload"},   {ScanKind::Deal, "deal"}, {ScanKind::Email, "email"},
      {ScanKind::Page, "page"}};
  // Checked in both directions, so a word changed on one side only is caught.
  for (const auto& [kind, word] : kinds) {
    SCOPED_TRACE(word);
    EXPECT_EQ(scan_kind_text(kind), word);
    EXPECT_EQ(parse_scan_kind(word), kind);
  }
  // Matching is exact: a capital letter, a trailing space or an extra letter is refused, and so is
  // the word of an action.
  for (std::string_view other : {"", "Message", "link ", "uploads", "quarantined"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(parse_scan_kind(other), std::nullopt);
  }
  const std::vector<std::pair<QuarantineAction, std::string_view>> actions = {
      {QuarantineAction::Stopped, "stopped"},
      {QuarantineAction::Paused, "paused"},
      {QuarantineAction::Quarantined, "quarantined"},
      {QuarantineAction::Released, "released"},
      {QuarantineAction::Deleted, "deleted"}};
  for (const auto& [action, word] : actions) EXPECT_EQ(quarantine_action_text(action), word);
}

TEST(EventRecords, UnregisteredDeviceHasNoKeyAndSignedOutRecordsNothing) {
  EventBench unregistered(false);
  // The pass registers the device, so hold registration off.
  unregistered.stub.script("POST", "/rest/v1/devices", {StubReply{503, "{}"}});
  queue_scan_event(unregistered.app, ScanKind::Upload, 1, {});
  auto got = unregistered.payloads();
  ASSERT_EQ(got.size(), 1u);
  // The key is left out altogether, not sent as null or as empty text.
  EXPECT_EQ(got[0].find("device_id"), std::string::npos) << got[0];

  // A plain bench has no session set, which is what signed out means here.
  AccountBench out;
  queue_scan_event(out.app, ScanKind::Upload, 1, {});
  record_quarantine_event(out.app, "a.exe", QuarantineAction::Quarantined, 90, {"x"});
  // Waiting first gives a pass started by mistake the time to show up in the checks below.
  out.app.account().worker.wait_idle();
  EXPECT_FALSE(out.exists("event-queue.json"));
  EXPECT_EQ(out.app.account().worker.passes_run(), 0u);
  EXPECT_TRUE(out.stub.requests().empty());
}

TEST(ReportScanResult, QueuesTheMessageCheckThroughTheDispatcher) {
  EventBench b;
  auto r = b.call("report_scan_result", R"({"kind":"link","score":80,"flags":["Urgent payment"]})");
  ASSERT_TRUE(r.ok) << r.value;
  // The command has nothing to return, so success is a JSON null.
  EXPECT_EQ(r.value, Json(nullptr));
  // "upload" is a known kind, but through this command it is recorded as message, as the expected
  // rows show. The score of 250 is accepted and stored as 100.
  EXPECT_TRUE(b.call("report_scan_result", R"({"kind":"upload","score":250,"flags":[]})").ok);
  EXPECT_EQ(
      b.payloads(),
      (std::vector<std::string>{
          R"(scan_events {"device_id":"d1","kind":"link","level":"high","metadata":{"flags":["Urgent payment"],"source":"desktop-app"},"score":80,"user_id":"u1"})",
          R"(scan_events {"device_id":"d1","kind":"message","level":"high","metadata":{"flags":[],"source":"desktop-app"},"score":100,"user_id":"u1"})"}));
  // The score must be a whole number of zero or more. Other values are refused while the arguments
  // are read, with an error that names the argument and the command.
  for (const char* bad : {R"({"kind":"link","score":-1,"flags":[]})", R"({"kind":"link","score":12.5,"flags":[]})"}) {
    SCOPED_TRACE(bad);
    auto e = b.call("report_scan_result", bad);
    EXPECT_FALSE(e.ok);
    EXPECT_TRUE(e.error().starts_with("invalid args `score` for command `report_scan_result`: ")) << e.error();
  }
  // Still the two rows from before, so the refused calls queued nothing.
  EXPECT_EQ(b.payloads().size(), 2u);

  AccountBench signed_out;
  // Reporting while signed out succeeds but leaves no queue file, so the caller need not check for
  // a session first.
  EXPECT_TRUE(signed_out.call("report_scan_result", R"({"kind":"deal","score":5,"flags":[]})").ok);
  EXPECT_FALSE(signed_out.exists("event-queue.json"));
}

// Linux lists each thread of the process as an entry in /proc/self/task. Names that start with a
// dot are skipped, as "." and ".." are not threads. The result is 0 if the directory cannot be
// opened.
std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (auto* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// Eight threads record 2,000 events while passes upload them against a
// slow service: nothing is sent twice, every event is uploaded, still
// queued or one the cap pushed out (and counted), and the passes share one
// worker thread. Every upload's outcome is written before the next, so
// eight writers outpace one flush and the cap does drop rows here.
TEST(SyncSoak, EveryEventIsUploadedOnceOrStillQueued) {
  // The plain bench, because EventBench scripts a 503 for each event and nothing would ever be
  // uploaded.
  AccountBench b;
  b.app.state.session.set(Session{"a", "refresh-0", kT + 3600, "u1", "e", {}, {}});
  b.app.state.device_id.set("d1");
  // Atomic, as the handler may run on the stub's threads and not on the test's own.
  std::atomic<int> served{0};
  b.stub.handle("POST", "/rest/v1/scan_events", [&](const stub::RecordedRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a slow service
    // Every 50th upload fails and waits for its back-off: it must stay queued.
    return StubReply{++served % 50 == 0 ? 503 : 201, ""};
  });
  // The stub's thread pool and curl are warmed up before counting.
  ASSERT_TRUE(CurlHttpClient().send(HttpRequest{.url = b.stub.base_url() + "/warm-up"}).ok());
  // Taken after the warm-up and before the writers start, so the later difference covers just the
  // writers and the sync worker.
  const std::size_t before = thread_count();
  std::atomic<std::size_t> most{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) {
        // Thread t uses the numbers t * 250 to t * 250 + 249, so the names e0 to e1999 are each
        // used once. The name travels as the only flag, which is how an event is recognised later.
        queue_scan_event(b.app, ScanKind::Upload, 10, {"e" + std::to_string(t * 250 + i)});
        std::size_t n = thread_count();
        std::size_t seen = most.load();
        // Raises the shared maximum. A failed exchange reloads seen with the current value, so the
        // loop ends once this thread's count is stored or another thread has stored one at least
        // as large.
        while (n > seen && !most.compare_exchange_weak(seen, n)) {
        }
      }
    });
  }
  // The writers must finish first; an idle worker means little while new events can still arrive.
  for (auto& w : writers) w.join();
  b.app.account().worker.wait_idle();

  // A 503 answer means the row was not taken: count only accepted uploads.
  std::multiset<std::string> accepted;
  {
    auto reqs = b.stub.requests_to("POST /rest/v1/scan_events");
    // Mirrors the handler's count: request i was number i + 1, so the 50th, 100th and so on got
    // the 503 and are left out. Change the two together.
    for (std::size_t i = 0; i < reqs.size(); ++i)
      if ((i + 1) % 50 != 0)
        accepted.insert(parse_json(reqs[i].body)->at("metadata").at("flags").at(0).get<std::string>());
  }
  // A set is enough here, while the accepted names need a multiset to reveal an event that was
  // uploaded twice.
  std::set<std::string> queued;
  for (const auto& row : b.app.account().queue.load(b.data())) queued.insert(row.payload["metadata"]["flags"][0]);
  std::size_t dropped = b.app.account().queue.dropped();
  for (const auto& name : accepted) EXPECT_EQ(accepted.count(name), 1u) << name << " sent twice";
  std::size_t found = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string name = "e" + std::to_string(i);
    bool up = accepted.count(name) > 0, left = queued.count(name) > 0;
    EXPECT_FALSE(up && left) << name << " both uploaded and queued";
    // Adds 1 if the event turned up in either place; an event in neither must be covered by the
    // dropped count.
    found += up || left;
  }
  // A row the cap pushes out while its upload is in flight still arrives,
  // so the two may overlap; none is missing without being counted.
  EXPECT_GE(found + dropped, 2000u) << "accepted " << accepted.size() << ", queued " << queued.size();
  EXPECT_LE(queued.size(), kEventQueueLimit);
  // Counts were sampled after each recorded event, so a thread started for each pass would be
  // likely to show up as a higher maximum.
  EXPECT_LE(most.load(), before + 8 + 1) << "the eight writers and one sync worker";
  // Fewer passes than events shows that one pass serves several of them.
  EXPECT_LT(b.app.account().worker.passes_run(), 2000u);
}

}  // namespace
}  // namespace tovali::account_test
