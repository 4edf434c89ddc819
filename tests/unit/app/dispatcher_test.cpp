/*
 * Pins the table of commands the page can call, then checks how the dispatcher turns a name and
 * JSON arguments into one answer. The table tests look only at the rows, the lookup and what a
 * started App has bound. The fixture tests bind small bodies over real table names on a fresh App
 * and send calls through test::call, or through dispatch with a Reply of their own. Task and job
 * bodies run on other threads, so what they share with the test is atomic, guarded by a mutex, or
 * read after the answer has come back.
 */
#include "core/app/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "core/app/app.h"
#include "core/wiring/make_app.h"
#include "support/call.h"

namespace tovali {
namespace {
using test::call;

// Renders a row as one line, such as "scan_file task+job (path: text)", so that a changed name,
// mode, key or argument order shows as a readable text difference. A mode that is neither Inline
// nor Task prints as task+job.
std::string describe(const CommandSpec& c) {
  std::string mode = c.mode == RunMode::Inline ? "inline" : c.mode == RunMode::Task ? "task" : "task+job";
  std::string s = std::string(c.name) + " " + mode + " (";
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    // The switch has no default: a type without a case leaves this empty, and the row then reads
    // "key: " with nothing after it, which matches no expected line.
    const char* t = "";
    switch (c.args[i].type) {
      case ArgType::Text: t = "text"; break;
      case ArgType::Path: t = "text"; break;  // text on the wire
      case ArgType::Boolean: t = "bool"; break;
      case ArgType::U32: t = "u32"; break;
      case ArgType::TextList: t = "text[]"; break;
      case ArgType::OptionalText: t = "text?"; break;
      case ArgType::OptionalU32: t = "u32?"; break;
      case ArgType::U64: t = "u64"; break;
      case ArgType::OptionalJson: t = "json?"; break;
    }
    // The separator goes in front, so the first argument (i = 0) gets none and no trailing comma
    // needs cutting off.
    s += (i ? ", " : "") + std::string(c.args[i].key) + ": " + t;
  }
  return s + ")";
}

TEST(CommandTable, PinsEveryNameModeAndArgument) {
  // Compared as a whole, so the order of rows counts as well as their content; a new command needs
  // its line at the same position here. Text and Path arguments print alike, so a switch between
  // those two does not show in this list.
  const std::vector<std::string> want = {
      "get_settings task ()",
      "set_watch_folder task (folder: text, enabled: bool)",
      "set_watcher_enabled task (enabled: bool)",
      "set_notifications_enabled task (enabled: bool)",
      "set_autostart_enabled task (enabled: bool)",
      "set_theme_preference task (preference: text)",
      "check_for_updates task ()",
      "account_sign_in task+job (email: text, password: text)",
      "account_request_magic_link task+job (email: text)",
      "account_verify_code task+job (email: text, code: text)",
      "account_sign_out task+job ()",
      "account_google_sign_in task+job ()",
      "open_sign_in inline ()",
      "get_account_status inline ()",
      "account_sync_now inline ()",
      "get_status task ()",
      "get_alerts task ()",
      "clear_alerts task ()",
      "get_scans task ()",
      "scan_file task+job (path: text)",
      "scan_folder task+job (path: text)",
      "open_scanned_file task+job (path: text, score: u32, confirmed: bool)",
      "reveal_scanned_file task+job (path: text)",
      "get_quarantine task (offset: u32?, limit: u32?, revision: u32?)",
      "quarantine_path task+job (path: text)",
      "restore_quarantine task+job (id: text)",
      "delete_quarantine task+job (id: text)",
      "defender_scan task+job (path: text)",
      "get_engine_status task+job ()",
      "report_scan_result inline (kind: text, score: u32, flags: text[])",
      "get_system_snapshot task+job ()",
      "cancel_technician task ()",
      "get_technician_log task ()",
      "run_technician_action task+job (actionId: text, mode: text, approved: bool, plan: text, param: text?)",
      "capture_screen task+job (consent: bool)",
      "screen_ask task+job (question: text, imageDataUrl: text, consent: bool)",
      "get_device_profile task ()",
      "build_device_profile task+job (consent: bool)",
      "delete_device_profile task ()",
      "technician_ask task+job (question: text, historyJson: text, deviceSummary: text)",
  };
  std::vector<std::string> got;
  for (const auto& c : command_table()) got.push_back(describe(c));
  EXPECT_EQ(got, want);

  // The totals are a second check on the list above: 4 inline, 16 task and 20 job rows make 40.
  // Whoever adds a command or changes its mode has to adjust one of them.
  int inline_n = 0, task_n = 0, job_n = 0;
  // The set is sorted, so begin() is the shortest name length (9, as in "scan_file") and rbegin()
  // the longest (26, "account_request_magic_link").
  std::set<std::size_t> lengths;
  for (const auto& c : command_table()) {
    (c.mode == RunMode::Inline ? inline_n : c.mode == RunMode::Task ? task_n : job_n)++;
    lengths.insert(c.name.size());
  }
  EXPECT_EQ(inline_n, 4);
  EXPECT_EQ(task_n, 16);
  EXPECT_EQ(job_n, 20);
  EXPECT_EQ(*lengths.begin(), 9u);
  EXPECT_EQ(*lengths.rbegin(), 26u);
  EXPECT_FALSE(lengths.count(23) || lengths.count(24));
}

TEST(CommandTable, LookupIsExact) {
  // Near misses of a real name: other case, a space at either end, one letter short, and nothing
  // at all. A lookup that trimmed, folded case or matched on a prefix would find at least one of
  // them.
  for (const char* name : {"Get_settings", "get_settings ", " get_settings", "get_setting", "GET_SETTINGS", ""})
    EXPECT_EQ(find_command(name), nullptr) << name;
  EXPECT_NE(find_command("technician_ask"), nullptr);
}

// The app as it starts binds a body to every row of the table: a row left
// unbound would answer the page "not found", whatever the sources' comments
// say about where its body lives.
TEST(CommandTable, TheAppBindsEveryRow) {
  auto owner = make_app(Config{}, Platform{});
  App& app = *owner;
  // Names are gathered rather than checked one at a time, so a failure lists every row without a
  // body in one go.
  std::vector<std::string> unbound;
  for (const auto& c : command_table())
    if (!app.dispatcher().is_bound(c.name)) unbound.emplace_back(c.name);
  // Without this, a table that had lost rows could still pass, since the loop only visits rows
  // that exist.
  EXPECT_EQ(command_table().size(), kCommandCount);
  EXPECT_EQ(unbound, std::vector<std::string>{});
}

// A dispatcher over a bare App, with test bodies bound to real table names.
class DispatcherTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so a body bound in one test never
  // reaches the next. The owner must stay declared before the reference, because members are
  // initialised in that order and app is taken from it.
  std::unique_ptr<App> owner = make_app(Config{}, Platform{});
  App& app = *owner;
};

// The answer repeats the name just as it was sent, so "get_settings " gives two spaces before "not
// found". An unknown name and a known one without a body get the same wording.
TEST_F(DispatcherTest, UnknownAndUnboundNamesAnswerNotFound) {
  for (const char* name : {"Get_settings", "get_settings ", "no_such_command"}) {
    SCOPED_TRACE(name);
    auto r = call(app, name);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), std::string("Command ") + name + " not found");
  }
  // A name of the table whose body nothing bound.
  Dispatcher bare(app);
  std::string answer;
  // The row is a job, yet the answer is read straight after dispatch with no waiting: a missing
  // body has to be reported on the calling thread before dispatch returns.
  bare.dispatch("get_system_snapshot", Json::object(), Reply([&](bool ok, const Json& v) {
                  EXPECT_FALSE(ok);
                  answer = v.get<std::string>();
                }));
  EXPECT_EQ(answer, "Command get_system_snapshot not found");
}

TEST_F(DispatcherTest, ArgumentErrorsNameKeyCommandAndReason) {
  // Counts bodies that ran. It is atomic because open_scanned_file, quarantine_path and scan_file
  // run off this thread.
  std::atomic<int> ran{0};
  auto echo = [&](App&, const Args&) -> Result<Json> {
    ++ran;
    return Json(nullptr);
  };
  // The App already has bodies for these rows, and bind replaces them, so an accepted row ends in
  // the counter and not in real work on a path. The two set_ commands keep their own bodies
  // because their rows here all stop at decoding.
  app.dispatcher().bind("report_scan_result", echo);
  app.dispatcher().bind("open_scanned_file", echo);
  app.dispatcher().bind("quarantine_path", echo);
  app.dispatcher().bind("scan_file", echo);
  struct Row {
    const char* command;
    const char* args;
    const char* error;  // empty: accepted
  };
  // The upper limit of u32 is tried on both sides: 4294967295 is accepted and 4294967296 is
  // refused. Only the type is checked at this stage, so a score of 250 passes, and an unknown key
  // such as "extra" is ignored. The NUL is written as a JSON escape inside a raw string, so it
  // becomes a real character only once the arguments are parsed.
  std::vector<Row> rows = {
      {"set_watch_folder", R"({"folder":"desktop"})",
       "invalid args `enabled` for command `set_watch_folder`: command set_watch_folder missing required key enabled"},
      {"set_watcher_enabled", R"({"enabled":"true"})",
       "invalid args `enabled` for command `set_watcher_enabled`: invalid type: string \"true\", expected a boolean"},
      {"report_scan_result", R"({"kind":"link","score":250,"flags":[]})", ""},
      {"report_scan_result", R"({"kind":"link","score":-1,"flags":[]})",
       "invalid args `score` for command `report_scan_result`: invalid value: integer `-1`, expected u32"},
      {"report_scan_result", R"({"kind":"link","score":12.5,"flags":[]})",
       "invalid args `score` for command `report_scan_result`: invalid type: floating point `12.5`, expected u32"},
      {"report_scan_result", R"({"kind":"link","score":1,"flags":["a",2]})",
       "invalid args `flags` for command `report_scan_result`: invalid type: integer `2`, expected a string"},
      // Decoding follows table order: the first bad key is reported.
      {"report_scan_result", R"({"kind":5,"score":"x"})",
       "invalid args `kind` for command `report_scan_result`: invalid type: integer `5`, expected a string"},
      {"open_scanned_file", R"({"path":"/x","score":4294967296,"confirmed":true})",
       "invalid args `score` for command `open_scanned_file`: invalid value: integer `4294967296`, expected u32"},
      {"open_scanned_file", R"({"path":"/x","score":4294967295,"confirmed":false,"extra":[1]})", ""},
      // A NUL would cut the path short in every system call.
      {"open_scanned_file", R"({"path":"/home/a/evil.exe\u0000.txt","score":1,"confirmed":false})",
       "This path contains a NUL character (U+0000), which no file or folder name can hold, so Tovali did not use it."},
      {"quarantine_path", R"({"path":"evil.exe\u0000.txt"})",
       "This path contains a NUL character (U+0000), which no file or folder name can hold, so Tovali did not use it."},
      {"scan_file", R"({"path":"\u0000"})",
       "This path contains a NUL character (U+0000), which no file or folder name can hold, so Tovali did not use it."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.args);
    // Taken anew for each row, because accepted rows earlier in the list have already raised the
    // counter.
    int before = ran;
    auto r = call(app, row.command, std::string(row.args));
    if (*row.error) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error(), row.error);
      EXPECT_EQ(ran, before) << "the command body ran despite an argument error";
    } else {
      EXPECT_TRUE(r.ok) << r.value;
    }
  }
}

// A missing key and an explicit null both reach the body as nullopt, so a body cannot tell them
// apart. Optional does not mean loosely typed: "60" is accepted, the number 60 is refused.
TEST_F(DispatcherTest, OptionalParamAcceptsMissingAndNull) {
  std::mutex mu;
  std::vector<std::optional<std::string>> seen;
  app.dispatcher().bind("run_technician_action", [&](App&, const Args& a) -> Result<Json> {
    std::lock_guard lock(mu);
    seen.push_back(a.optional_text("param"));
    return Json(nullptr);
  });
  // Left without its braces so that each call can close the object at once or add its own param
  // first.
  const char* base = R"("actionId":"a","mode":"m","approved":true,"plan":"p")";
  EXPECT_TRUE(call(app, "run_technician_action", "{" + std::string(base) + "}").ok);
  EXPECT_TRUE(call(app, "run_technician_action", "{" + std::string(base) + R"(,"param":null})").ok);
  EXPECT_TRUE(call(app, "run_technician_action", "{" + std::string(base) + R"(,"param":"60"})").ok);
  auto bad = call(app, "run_technician_action", "{" + std::string(base) + R"(,"param":60})");
  EXPECT_EQ(bad.error(),
            "invalid args `param` for command `run_technician_action`: invalid type: integer `60`, expected a string");
  // Three entries for four calls: the one with the wrong type never reached the body.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::nullopt);
  EXPECT_EQ(seen[1], std::nullopt);
  EXPECT_EQ(seen[2], "60");
}

TEST_F(DispatcherTest, InlineRunsOnCallingThreadAndTasksDoNot) {
  // One id for each run mode: inline, task and job. A default id equals no running thread, so the
  // checks for inequality would hold even if a body never ran; the returned values 1, 2 and 3
  // prove that each did.
  std::thread::id inline_thread, task_thread, job_thread;
  app.dispatcher().bind("get_account_status", [&](App&, const Args&) -> Result<Json> {
    inline_thread = std::this_thread::get_id();
    return Json(1);
  });
  app.dispatcher().bind("get_status", [&](App&, const Args&) -> Result<Json> {
    task_thread = std::this_thread::get_id();
    return Json(2);
  });
  app.dispatcher().bind("scan_file", [&](App&, const Args&) -> Result<Json> {
    job_thread = std::this_thread::get_id();
    return Json(3);
  });
  EXPECT_EQ(call(app, "get_account_status").value, 1);
  EXPECT_EQ(inline_thread, std::this_thread::get_id());
  EXPECT_EQ(call(app, "get_status").value, 2);
  EXPECT_EQ(call(app, "scan_file", R"({"path":"x"})").value, 3);
  EXPECT_NE(task_thread, std::this_thread::get_id());
  EXPECT_NE(job_thread, std::this_thread::get_id());
  // Jobs and tasks must not share a thread, or a long scan could hold up a quick status call.
  EXPECT_NE(job_thread, task_thread);
}

TEST_F(DispatcherTest, ThrowingBodiesStillReplyOnce) {
  // One job and one task, so both ways of running off the calling thread are covered. The first
  // throws a standard exception, whose text can be passed on; the second throws an int, which only
  // a catch-all handler stops and which has no text to show.
  app.dispatcher().bind("scan_folder",
                        [](App&, const Args&) -> Result<Json> { throw std::runtime_error("disk on fire"); });
  app.dispatcher().bind("get_alerts", [](App&, const Args&) -> Result<Json> { throw 42; });
  auto r = call(app, "scan_folder", R"({"path":"/"})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error().find("scan_folder"), std::string::npos);
  EXPECT_NE(r.error().find("disk on fire"), std::string::npos);
  auto r2 = call(app, "get_alerts");
  EXPECT_FALSE(r2.ok);
  EXPECT_NE(r2.error().find("does not claim success"), std::string::npos);
}

TEST_F(DispatcherTest, SlowJobsDoNotBlockFastCommands) {
  // Many blocked jobs at once (more than the worker count) must not stop a
  // plain task from answering.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> started{0};
  app.dispatcher().bind("get_engine_status", [&](App&, const Args&) -> Result<Json> {
    ++started;
    std::unique_lock lock(mu);
    // The count goes up before the lock is taken, so a body may get here after release is already
    // set. The condition is tested before sleeping, so such a body goes straight on instead of
    // missing the wake-up.
    cv.wait(lock, [&] { return release; });
    return Json("done");
  });
  app.dispatcher().bind("get_scans", [](App&, const Args&) -> Result<Json> { return Json::array(); });
  std::atomic<int> replies{0};
  constexpr int kJobs = 24;
  for (int i = 0; i < kJobs; ++i)
    app.dispatcher().dispatch("get_engine_status", Json::object(), Reply([&](bool ok, const Json&) {
                                if (ok) ++replies;
                              }));
  // Asked while no job can finish. The loop after it waits until all 24 have started, which shows
  // they are held at the same time and not queued behind one another.
  EXPECT_TRUE(call(app, "get_scans").ok);
  while (started < kJobs) std::this_thread::yield();
  {
    // Set under the lock so that no body can test the condition, find it false and then miss the
    // notification before it sleeps.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  while (replies < kJobs) std::this_thread::yield();
  // The wait above also keeps the mutex, the condition variable and the counters alive until the
  // last reply has been counted, since bodies and replies hold them by reference.
  EXPECT_EQ(replies, kJobs);
}

TEST(Reply, SendsExactlyOnceAndAnswersWhenDropped) {
  int n = 0;
  Json last;
  {
    Reply r([&](bool, const Json& v) {
      ++n;
      last = v;
    });
    // The first answer wins: the later error is dropped, so n stays at 1 and the value stays 1.
    r.success(Json(1));
    r.error("second");
  }
  EXPECT_EQ(n, 1);
  EXPECT_EQ(last, 1);
  bool ok = true;
  {
    // Goes out of scope without an answer, and its destructor then sends an error. The flag starts
    // as true, so false can only have come from that call.
    Reply dropped([&](bool o, const Json&) {
      ok = o;
      n++;
    });
  }
  EXPECT_EQ(n, 2);
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace tovali
