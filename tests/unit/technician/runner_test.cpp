// The action runner and the repair log: one complete entry per run, the
// log's cap and its file, concurrent runs, and the dispatcher's own actions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "core/technician/dispatch.h"
#include "core/wiring/load_state.h"
#include "fixture.h"
#include "support/spawn.h"
#include "util/json.h"

namespace tovali::tech_test {
namespace {

// The prepared audio reply. Its after=30 is what lets a set_volume run asking for 30 verify, so
// the two must be changed together.
const std::string kVolumeLine = "TOVALI_AUDIO before=40 after=30 muteBefore=False muteAfter=False";

// Gives an empty list when the file does not exist, without failing the test. A file that does not
// parse is recorded as a failure and then also gives an empty list, so the caller's comparison
// still runs.
std::vector<RepairLogEntry> file_entries(const Bench& b) {
  auto text = read_file(b.data() / "technician-log.json");
  if (!text) return {};
  auto list = read_technician_log_file(*text);
  EXPECT_TRUE(list.ok()) << list;
  return list.ok() ? *list : std::vector<RepairLogEntry>{};
}

// Id and time are the same number, so a test can tell from the id alone which entries were kept
// and in what order.
RepairLogEntry numbered(std::uint64_t n) {
  RepairLogEntry e;
  e.id = n;
  e.timestamp_secs = n;
  e.action_id = "volume_query";
  return e;
}

TEST(Baseline, Texts) {
  struct Row {
    BaselineReading r;
    std::string want;
  };
  // In the first row 6880 of 16000 is 43%, and 120 × 1024 + 1023 is rounded down to 120 GB. In the
  // third, a total of 0 gives no percentage, while a disk figure of 5 is a true 0 GB and 0 ms is a
  // measured time, so neither turns into unknown. The last row is the other side of the overflow:
  // its used figure times 100 still fits, and gives 50%.
  const std::vector<Row> rows = {
      {{16000, 6880, 120 * 1024 + 1023, 61, true},
       "RAM 43% used; disk 120 GB free; server connect 61 ms; protection on"},
      {{}, "RAM unknown; disk unknown; server connect unmeasured; protection off"},
      {{0, 10, 5, 0, false}, "RAM unknown; disk 0 GB free; server connect 0 ms; protection off"},
      {{16000, {}, {}, {}, false}, "RAM unknown; disk unknown; server connect unmeasured; protection off"},
      // used × 100 overflows 64 bits: unknown, never a wrapped figure
      {{UINT64_MAX, UINT64_MAX / 10, {}, {}, false},
       "RAM unknown; disk unknown; server connect unmeasured; protection off"},
      {{UINT64_MAX / 100, UINT64_MAX / 200, {}, {}, false},
       "RAM 50% used; disk unknown; server connect unmeasured; protection off"},
  };
  for (const auto& r : rows) EXPECT_EQ(baseline_text(r.r), r.want);
}

TEST(RepairLog, PlanIsCutToThreeHundredCharactersOrTheTitle) {
  std::string plan;
  for (int i = 0; i < 400; ++i) plan += "\xc3\xa9";  // é
  std::string want;
  for (int i = 0; i < 300; ++i) want += "\xc3\xa9";
  // The limit counts characters, not bytes: 300 of these take 600 bytes. A cut at 300 bytes would
  // keep only 150 of them.
  EXPECT_EQ(logged_plan(plan, "T"), want);
  EXPECT_EQ(logged_plan("   ", "Flush DNS cache"), "Flush DNS cache");
  // The wide ideographic space counts as blank too, so a plan made of it falls back to the title.
  EXPECT_EQ(logged_plan("\u3000\n", "Flush DNS cache"), "Flush DNS cache");
  // Blanks matter only for deciding whether the plan is empty. A plan with text in it is logged
  // with its outer spaces.
  EXPECT_EQ(logged_plan("  keep blanks  ", "T"), "  keep blanks  ");
  std::string emoji;
  for (int i = 0; i < 301; ++i) emoji += "\xf0\x9f\x98\x80";
  // One character over the limit, at four bytes each, leaves 1200 bytes. Counting UTF-16 units
  // would have stopped at 150 characters.
  EXPECT_EQ(logged_plan(emoji, "T").size(), 300u * 4);
}

TEST(RepairLog, ARunMakesOneCompleteEntryAndWritesTheFile) {
  Bench b;
  // The clock is fixed because the entry takes both its id and its timestamp from it, and the
  // whole entry is compared below.
  b.clock.set(std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
  b.reply("powershell", kVolumeLine);
  // The value is given with stray blanks and a percent sign on purpose; the script check at the
  // end shows that it reached the tool as 0.300.
  auto r = b.run_action("set_volume", "automatic", true, " 30 %", "Make it quieter");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, Json::parse(R"({"id":1700000000,"timestampSecs":1700000000,"actionId":"set_volume",
    "mode":"automatic","plan":"Make it quieter",
    "baseline":"RAM unknown; disk unknown; server connect unmeasured; protection off",
    "outcome":"Volume set to 30% (was 40%). Verified by reading it back. Ask Tovali to set it back to 40% anytime.",
    "verification":"Value read back after applying; original recorded in outcome for rollback.",
    "rollback":"Ask Tovali to set volume back to the original percentage in the outcome.","success":true})"));
  // Keys in their declared order, the file pretty-printed.
  EXPECT_TRUE(to_compact_json(r.value).starts_with(R"({"id":1700000000,"timestampSecs":1700000000,"actionId":)"));
  auto text = read_file(b.data() / "technician-log.json");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("[\n  {\n    \"id\": 1700000000,\n    \"timestampSecs\": 1700000000,\n")) << *text;
  // The file and the list in memory have to hold the same entries after a run, not just the same
  // number of them.
  EXPECT_EQ(file_entries(b), b.app.state.technician_log.copy());
  auto log = b.call("get_technician_log");
  ASSERT_TRUE(log.ok);
  ASSERT_EQ(log.value.size(), 1u);
  EXPECT_EQ(log.value[0], r.value);
  // The script got the normalised percent.
  EXPECT_NE(script_of(b.runner.calls().at(0)).find("Run('set', 0.300)"), std::string::npos);
}

TEST(RepairLog, AFailedChangeIsLoggedWithItsReadBack) {
  Bench b;
  // An older entry is already there, so the check on front() proves that the new one is put ahead
  // of it.
  b.app.state.technician_log.set({numbered(1)});
  b.reply("powershell", "TOVALI_AUDIO before=40 after=52 muteBefore=False muteAfter=False");
  auto r = b.run_action("set_volume", "automatic", true, "50");
  // The command itself succeeds even though the change failed: the reply is the log entry, and the
  // failure is found in its success field.
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["success"], false);
  // 52 for a request of 50 is refused. Volume has no allowance for a nearest step, unlike
  // brightness.
  EXPECT_EQ(r.value["outcome"],
            "Windows reported volume 52% after asking for 50%, so Tovali does not claim success. It was 40% before.");
  EXPECT_EQ(
      r.value["verification"],
      "Changed, but the read-back differs from the request; the original is recorded in the outcome for rollback.");
  // The rollback hint stays on a failed run, because the volume did move from 40 and the user may
  // want it back.
  EXPECT_EQ(r.value["rollback"], "Ask Tovali to set volume back to the original percentage in the outcome.");
  EXPECT_EQ(b.app.state.technician_log.copy().front().outcome, r.value["outcome"]);

  // A tool that takes the change and does nothing: the entry says so.
  b.reply("powershell", "TOVALI_AUDIO before=40 after=40 muteBefore=False muteAfter=False");
  r = b.run_action("set_volume", "automatic", true, "50");
  EXPECT_EQ(r.value["success"], false);
  EXPECT_EQ(r.value["outcome"],
            "Windows reported volume 40% after asking for 50%, so Tovali does not claim success. It was 40% before. "
            "Nothing changed.");
  EXPECT_EQ(r.value["verification"], "Action did not complete; nothing was changed.");

  // A tool that never answered changed nothing, and says so.
  b.replies.clear();
  // With the prepared replies cleared the audio tool gives no answer, which the runner reports as
  // a control that did not respond.
  r = b.run_action("set_volume", "automatic", true, "50");
  EXPECT_EQ(r.value["verification"], "Action did not complete; nothing was changed.");
  EXPECT_EQ(r.value["outcome"], "Windows audio control did not respond. Nothing was changed.");
}

TEST(RepairLog, KeepsOneHundredNewestFirst) {
  Bench b;
  std::vector<RepairLogEntry> full;
  // Ids run from 1000 down to 901, newest first, which is the order the log keeps. The list is
  // exactly at the cap, so one more run must push one entry out.
  for (std::uint64_t i = 0; i < 100; ++i) full.push_back(numbered(1000 - i));
  b.app.state.technician_log.set(full);
  b.reply("ipconfig", "Windows IP Configuration");
  ASSERT_TRUE(b.run_action("flush_dns").ok);
  auto log = b.app.state.technician_log.copy();
  ASSERT_EQ(log.size(), 100u);
  EXPECT_EQ(log.front().action_id, "flush_dns");
  EXPECT_EQ(log[1].id, 1000u);
  EXPECT_EQ(log.back().id, 902u);  // 901, the oldest, is gone
  // The cut applies to the file as well as to the list in memory.
  EXPECT_EQ(file_entries(b), log);

  // A longer list loaded at start-up stays as it is until the next run.
  std::vector<RepairLogEntry> loaded;
  // Well over the cap, so the next run must cut the list down to 100 in one go; dropping a single
  // entry per run would leave 150.
  for (std::uint64_t i = 0; i < 150; ++i) loaded.push_back(numbered(i));
  b.app.state.technician_log.set(loaded);
  EXPECT_EQ(b.call("get_technician_log").value.size(), 150u);
  ASSERT_TRUE(b.run_action("flush_dns").ok);
  EXPECT_EQ(b.app.state.technician_log.copy().size(), 100u);
}

// Twelve threads of twelve runs make 144 entries, enough to pass the cap while the runs overlap.
// For the file to equal the list at the end, the last write must carry the final list; if changing
// the list and writing the file could interleave freely, an older list might land last.
TEST(RepairLog, ParallelRunsLeaveAFileEqualToTheList) {
  Bench b;
  b.reply("powershell", kVolumeLine);
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i)
    threads.emplace_back([&b, i] {
      for (int k = 0; k < 12; ++k) {
        // The plan text is unique for each run, from "run 0" to "run 1111", so a lost or swapped
        // entry shows up in the comparison with the file.
        auto r = b.run_action("volume_query", "diagnostic", false, std::nullopt, "run " + std::to_string(i * 100 + k));
        EXPECT_TRUE(r.ok);
      }
    });
  // The list and the file are compared only after every run has ended; before that they may differ
  // for a moment.
  for (auto& t : threads) t.join();
  auto log = b.app.state.technician_log.copy();
  EXPECT_EQ(log.size(), 100u);
  EXPECT_EQ(file_entries(b), log);
  // No temporary file left behind by the atomic writes.
  for (const auto& e : std::filesystem::directory_iterator(b.data()))
    EXPECT_EQ(e.path().filename(), "technician-log.json");
}

TEST(RepairLog, WithoutADataFolderOrAWritableOne) {
  // With no data folder the log lives in memory alone. The run must still succeed, and must not
  // create the folder as a side effect.
  Bench b(/*with_data_dir=*/false);
  b.reply("powershell", kVolumeLine);
  auto r = b.run_action("volume_query", "guided", false);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(b.call("get_technician_log").value.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(b.data()));
  // clear_tovali_cache has no folder to clear.
  r = b.run_action("clear_tovali_cache");
  EXPECT_EQ(r.value["outcome"], "Tovali data folder unavailable.");
  EXPECT_EQ(r.value["success"], false);

  // A data folder path that is a file: the write fails quietly, the entry is kept.
  Bench c;
  // A plain file sits where the folder should be, so neither the folder nor the log inside it can
  // be created.
  ASSERT_TRUE(write_text_file(c.tmp / "data", "not a folder").ok());
  c.reply("powershell", kVolumeLine);
  r = c.run_action("volume_query", "guided", false);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(c.app.state.technician_log.copy().size(), 1u);
}

TEST(RepairLog, ADiskFullWriteKeepsTheEntryAndTheNextRunWritesAll) {
  Bench b;
  b.reply("powershell", kVolumeLine);
  // Naming a file makes writes to it fail; the call without a name further down lifts that again.
  b.writer.set_failing(false, {"technician-log.json"});
  ASSERT_TRUE(b.run_action("volume_query", "guided", false).ok);
  ASSERT_TRUE(b.run_action("volume_query", "guided", false).ok);
  // A failed write leaves no partial log behind, and both entries wait in memory.
  EXPECT_FALSE(std::filesystem::exists(b.data() / "technician-log.json"));
  EXPECT_EQ(b.app.state.technician_log.copy().size(), 2u);
  b.writer.set_failing(false);
  ASSERT_TRUE(b.run_action("volume_query", "guided", false).ok);
  // A run writes the whole list and not just its own entry, which is how the two earlier ones
  // reach the file.
  EXPECT_EQ(file_entries(b).size(), 3u);
}

TEST(RepairLog, EmptyLogAndCancelFlag) {
  Bench b;
  // An empty log is an empty array, not null, so a reader can loop over it without a special case.
  EXPECT_EQ(b.call("get_technician_log").value, Json::array());
  auto r = b.call("cancel_technician");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  // The flag is set even when no run is going on, which is why a run has to clear it at its start.
  EXPECT_TRUE(b.app.state.cancel_requested.load());
  // The next run clears a cancel sent before it.
  b.reply("powershell", kVolumeLine);
  ASSERT_TRUE(b.run_action("volume_query", "diagnostic", false).ok);
  EXPECT_FALSE(b.app.state.cancel_requested.load());
}

TEST(Runner, RestartWatcherTurnsTheSettingOnAndReportsProtection) {
  Bench b;
  // The setting is switched off first, so that finding it on afterwards is the work of the run.
  b.app.state.settings.with([](Settings& s) { s.watcher_enabled = false; });
  auto r = b.run_action("restart_watcher");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(b.app.state.settings.copy().watcher_enabled);
  EXPECT_EQ(r.value["outcome"], "Tovali watcher turned back on. It resumes scanning new files in watched folders.");
  // Turning the setting on is not enough: no watcher is running on this bench yet, and protection
  // counts as on only when the setting and the running watcher agree.
  EXPECT_EQ(r.value["verification"], "Tovali protection is now still off — check Settings.");
  // This action changes the program's own setting and starts no outside tool.
  EXPECT_TRUE(b.runner.calls().empty());

  // A setting that cannot be saved is not reported as turned on.
  b.app.state.settings.with([](Settings& s) { s.watcher_enabled = false; });
  b.writer.set_failing(false, {"settings.json"});
  r = b.run_action("restart_watcher");
  EXPECT_EQ(r.value["success"], false);
  EXPECT_EQ(r.value["outcome"],
            "Tovali could not save the watcher setting (No space left on device (os error 28)). Nothing was changed.");
  // After a failed save the setting in memory must be off too, or it would disagree with what the
  // reply says.
  EXPECT_FALSE(b.app.state.settings.copy().watcher_enabled);
  b.writer.set_failing(false);

  b.app.state.watcher_running.set(true);
  r = b.run_action("restart_watcher");
  EXPECT_EQ(r.value["verification"], "Tovali protection is now on.");
  // The baseline is read before the action. The watcher already runs here but the setting is still
  // off, so the baseline says off while the verification, read afterwards, says on. The second run
  // starts with both on.
  EXPECT_EQ(r.value["baseline"], "RAM unknown; disk unknown; server connect unmeasured; protection off");
  r = b.run_action("restart_watcher");
  EXPECT_EQ(r.value["baseline"], "RAM unknown; disk unknown; server connect unmeasured; protection on");
}

TEST(Dispatch, SettingsPagesAndTaskManager) {
  struct Row {
    std::string id;
    std::string program;
    std::vector<std::string> args;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"open_display_settings", "cmd", {"/C", "start", "", "ms-settings:display"}, "Opened display settings."},
      {"open_network_settings", "cmd", {"/C", "start", "", "ms-settings:network"}, "Opened network settings."},
      {"open_startup_settings", "cmd", {"/C", "start", "", "ms-settings:startupapps"}, "Opened startup settings."},
      {"open_power_settings", "cmd", {"/C", "start", "", "ms-settings:powersleep"}, "Opened power settings."},
      {"open_sound_settings", "cmd", {"/C", "start", "", "ms-settings:sound"}, "Opened sound settings."},
      {"open_update_settings", "cmd", {"/C", "start", "", "ms-settings:windowsupdate"}, "Opened update settings."},
      {"open_task_manager", "taskmgr", {}, "Opened Task Manager / Activity Monitor."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    // A new bench per row, so the launcher's call count starts at zero and calls()[0] belongs to
    // this action.
    Bench b;
    auto got = dispatch_action(b.app, r.id, std::nullopt, b.data());
    ASSERT_TRUE(got.ok()) << got;
    EXPECT_EQ(*got, r.text);
    ASSERT_EQ(b.launcher.calls().size(), 1u);
    EXPECT_EQ(b.launcher.calls()[0].program, r.program);
    EXPECT_EQ(b.launcher.calls()[0].args, r.args);
    b.launcher.fail_with = "Permission denied (os error 13)";
    // The launcher's own error text is passed on as it is, and the "Opened" text is not returned.
    EXPECT_EQ(dispatch_action(b.app, r.id, std::nullopt, b.data()).error().message, "Permission denied (os error 13)");
  }
}

TEST(Dispatch, ChecksAgainAndRefusesWhatItDoesNotRun) {
  Bench b;
  // A real action id gets the same refusal as an unknown one, because restart_watcher is handled
  // by the runner before it would reach the dispatcher.
  EXPECT_EQ(dispatch_action(b.app, "restart_watcher", std::nullopt, b.data()).error().message,
            "Action 'restart_watcher' is not executable here.");
  EXPECT_EQ(dispatch_action(b.app, "format_disk", std::nullopt, b.data()).error().message,
            "Action 'format_disk' is not executable here.");
  // The dispatcher checks the value itself and does not rely on an earlier check. The empty call
  // list below shows that it refuses before any tool is started.
  EXPECT_EQ(dispatch_action(b.app, "set_volume", "loud", b.data()).error().message,
            "Volume must be a whole number from 0 to 100.");
  EXPECT_TRUE(b.runner.calls().empty());
  // Without a display layer nothing is listed or changed.
  EXPECT_EQ(dispatch_action(b.app, "display_modes_query", std::nullopt, b.data()).error().message,
            "Windows reported no active display.");
  // Changing actions add "Nothing was changed." to the error; the query above does not, as it had
  // nothing to change.
  EXPECT_EQ(dispatch_action(b.app, "set_refresh_rate", "60Hz", b.data()).error().message,
            "Windows reported no active display. Nothing was changed.");
  EXPECT_EQ(dispatch_action(b.app, "set_display_resolution", "1280 x 720", b.data()).error().message,
            "Windows reported no active display. Nothing was changed.");
  // The app and the plan reach their tools normalised.
  auto got = dispatch_action(b.app, "open_app", " Calculator ", b.data());
  // The name came with outer blanks and a capital letter, and is looked up to the program that is
  // really started.
  EXPECT_EQ(b.launcher.calls().at(0).program, "calc");
  b.reply("powercfg", "Power Scheme GUID: a1841308-3541-4fab-bc81-f71556f20b4a  (Power saver)");
  got = dispatch_action(b.app, "set_power_plan", "Power Saver", b.data());
  // The plan reported is already the one asked for, so the reply says so instead of claiming a
  // switch.
  EXPECT_EQ(*got, "Already on the Power saver power plan — verified. Nothing changed.");
  b.reply("ping", "Lost = 0 (0% loss), Average = 1ms");
  got = dispatch_action(b.app, "network_ping", std::nullopt, b.data());
  // With no target given, the ping goes to the loopback address with four requests.
  EXPECT_EQ(b.runner.calls().back().args, (std::vector<std::string>{"-n", "4", "127.0.0.1"}));
}

TEST(Dispatch, ClearCacheRemovesOnlyTopLevelRegularFiles) {
  Bench b;
  const auto cache = b.data() / "cache";
  // The two files add up to 5000 bytes, which is 4 KB rounded down. The sizes are summed before
  // dividing; rounding each file first would give 2 + 1 = 3.
  ASSERT_TRUE(write_text_file(cache / "a.bin", std::string(3000, 'a')).ok());
  ASSERT_TRUE(write_text_file(cache / "b.bin", std::string(2000, 'b')).ok());
  ASSERT_TRUE(write_text_file(cache / "sub" / "kept.bin", "k").ok());
  ASSERT_TRUE(write_text_file(b.tmp / "outside.txt", "user file").ok());
  // A link is not a regular file, so it has to stay and must not be counted. Its target stands for
  // a user file outside the cache.
  std::filesystem::create_symlink(b.tmp / "outside.txt", cache / "link");
  ASSERT_TRUE(write_text_file(b.data() / "settings.json", "{}").ok());

  auto got = clear_tovali_cache(b.data());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "Cleared 2 Tovali cache file(s), freeing about 4 KB. Settings and history were kept.");
  EXPECT_FALSE(std::filesystem::exists(cache / "a.bin"));
  EXPECT_TRUE(std::filesystem::exists(cache / "sub" / "kept.bin"));
  // This looks at the link itself; exists() would follow it and test the target instead.
  EXPECT_TRUE(std::filesystem::is_symlink(cache / "link"));
  EXPECT_EQ(*read_file(b.tmp / "outside.txt"), "user file");
  EXPECT_TRUE(std::filesystem::exists(b.data() / "settings.json"));
  EXPECT_TRUE(std::filesystem::is_directory(cache));

  // No cache folder, or a cache that is a link to elsewhere: nothing removed.
  EXPECT_EQ(*clear_tovali_cache(b.tmp / "nowhere"),
            "Cleared 0 Tovali cache file(s), freeing about 0 KB. Settings and history were kept.");
  Bench c;
  ASSERT_TRUE(write_text_file(c.tmp / "elsewhere" / "precious", "p").ok());
  std::filesystem::create_directories(c.data());
  // Here the cache folder itself is the link. Listing through it would reach files that belong to
  // someone else, so the link must not be followed.
  std::filesystem::create_directory_symlink(c.tmp / "elsewhere", c.data() / "cache");
  EXPECT_EQ(*clear_tovali_cache(c.data()),
            "Cleared 0 Tovali cache file(s), freeing about 0 KB. Settings and history were kept.");
  EXPECT_TRUE(std::filesystem::exists(c.tmp / "elsewhere" / "precious"));
}

// Deleting a file needs write permission on its folder, which mode 0500 takes away. The mode is
// put back before the result is checked, so the temporary folder can be removed whatever the
// outcome.
void clear_cache_skips_a_file_it_cannot_delete() {
  Bench b;
  const auto cache = b.data() / "cache";
  ASSERT_TRUE(write_text_file(cache / "a.bin", std::string(2048, 'a')).ok());
  ::chmod(cache.c_str(), 0500);
  auto got = clear_tovali_cache(b.data());
  ::chmod(cache.c_str(), 0700);
  // A file that could not be deleted counts neither in the number nor in the size; its 2048 bytes
  // would otherwise show as 2 KB.
  EXPECT_EQ(*got, "Cleared 0 Tovali cache file(s), freeing about 0 KB. Settings and history were kept.");
}

// Root deletes from a read-only folder, so under root this test runs again
// in this binary as "nobody" (setpriv), whom the folder's mode binds.
TEST(Dispatch, ClearCacheSkipsAFileItCannotDelete) {
  // Must match the suite and test name above exactly, because the second run selects its test with
  // this filter.
  const char* name = "Dispatch.ClearCacheSkipsAFileItCannotDelete";
  if (::geteuid() != 0) return clear_cache_skips_a_file_it_cannot_delete();
  // The variable is set only for the second run. Finding it while still root means the drop did
  // not work, and stopping here keeps the test from starting itself again without end.
  ASSERT_EQ(std::getenv("TOVALI_TEST_DROPPED_ROOT"), nullptr) << "setpriv left the run as root";
  test::TempDir out;
  const auto log = out / "run.txt", err = out / "run.err";
  // The link to the running binary is resolved here, in this process. Passed on unresolved, it
  // would name setpriv by the time it was opened.
  std::vector<std::string> argv = {"/usr/bin/setpriv",
                                   "--reuid=65534",
                                   "--regid=65534",
                                   "--clear-groups",
                                   std::filesystem::read_symlink("/proc/self/exe").string(),
                                   std::string("--gtest_filter=") + name};
  int code = test::run_tool(argv, {.env = {"TOVALI_TEST_DROPPED_ROOT=1"}, .stdout_to = log, .stderr_to = err});
  const std::string ran = read_file(log).value_or("") + read_file(err).value_or("");
  EXPECT_EQ(code, 0) << ran;
  // The exit code alone is not enough: a filter that matches nothing also ends with 0. The line
  // with one passed test shows that the check really ran.
  EXPECT_NE(ran.find("[  PASSED  ] 1 test."), std::string::npos) << ran;
  EXPECT_EQ(ran.find("[  SKIPPED ]"), std::string::npos) << ran;
}

}  // namespace
}  // namespace tovali::tech_test
