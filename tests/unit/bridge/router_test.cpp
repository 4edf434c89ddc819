/*
 * Exercises the bridge between a page and the application: the access decision, the router that
 * acts on it, the parsing of page messages, and the event hub. The decision, the parser and the
 * hub are driven directly, while the fixture builds an App on fakes and sends its calls through a
 * Router. A call carries a caller, a page id, a command and Json arguments, and its reply comes
 * back through a callback that the fixture turns into a return value. The fakes and the hub are
 * shared with the App and the Router, so tests can check side effects as well as answers.
 */
#include "host/bridge/router.h"

#include <gtest/gtest.h>

#include <future>

#include "core/app/app.h"
#include "core/wiring/make_app.h"
#include "host/bridge/context.h"
#include "host/bridge/first_reads.h"
#include "platform/fake/fake_autostart.h"
#include "platform/fake/fake_dialog_provider.h"
#include "support/call.h"

namespace tovali::bridge {
namespace {

// The window label and origin that the tests expect to be accepted. The refused callers below
// differ from it in one of the two, which shows that both must match.
const Caller kMain{"main", kAppOrigin};

// Without the `plugin:` prefix a command goes to the dispatcher, known or not. With the prefix
// only three exact names get through: a capital letter or a trailing space is enough to be
// refused. The caller is checked for both kinds, so even `get_status` is refused from another
// window or origin.
TEST(Acl, DecidesEachCall) {
  struct Row {
    std::string command;
    Caller caller;
    Decision want;
  };
  Caller other_window{"second", kAppOrigin};
  Caller remote{"main", "https://evil.invalid"};
  // Browsers write an opaque origin, such as that of a page opened from a file, as the string
  // "null".
  Caller file_page{"main", "null"};
  std::vector<Row> rows = {
      {"get_status", kMain, Decision::Dispatch},
      {"scan_file", kMain, Decision::Dispatch},
      {"no_such_command", kMain, Decision::Dispatch},  // the dispatcher answers "not found"
      {"plugin:event|listen", kMain, Decision::EventListen},
      {"plugin:event|unlisten", kMain, Decision::EventUnlisten},
      {"plugin:dialog|open", kMain, Decision::DialogOpen},
      {"plugin:dialog|save", kMain, Decision::Refuse},
      {"plugin:dialog|message", kMain, Decision::Refuse},
      {"plugin:dialog|ask", kMain, Decision::Refuse},
      {"plugin:dialog|confirm", kMain, Decision::Refuse},
      {"plugin:notification|notify", kMain, Decision::Refuse},
      {"plugin:notification|request_permission", kMain, Decision::Refuse},
      {"plugin:opener|open_url", kMain, Decision::Refuse},
      {"plugin:opener|reveal_item_in_dir", kMain, Decision::Refuse},
      {"plugin:updater|check", kMain, Decision::Refuse},
      {"plugin:autostart|enable", kMain, Decision::Refuse},
      {"plugin:window|show", kMain, Decision::Refuse},
      {"plugin:window|close", kMain, Decision::Refuse},
      {"plugin:webview|create_webview", kMain, Decision::Refuse},
      {"plugin:app|app_hide", kMain, Decision::Refuse},
      {"plugin:event|emit", kMain, Decision::Refuse},
      {"plugin:", kMain, Decision::Refuse},
      {"plugin:Event|listen", kMain, Decision::Refuse},
      {"plugin:event|listen ", kMain, Decision::Refuse},
      {"get_status", other_window, Decision::Refuse},
      {"plugin:event|listen", other_window, Decision::Refuse},
      {"get_status", remote, Decision::Refuse},
      {"plugin:dialog|open", remote, Decision::Refuse},
      {"set_watcher_enabled", file_page, Decision::Refuse},
      {"get_status", Caller{"main", "tovali://app.evil"}, Decision::Refuse},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command + " from " + row.caller.window_label + " " + row.caller.origin);
    EXPECT_EQ(decide(row.command, row.caller, kAppOrigin), row.want);
  }
  // The command is repeated verbatim in the refusal. The router tests below compare against this
  // same wording.
  EXPECT_EQ(acl_refusal("plugin:opener|open_url"), "Command plugin:opener|open_url not allowed by ACL");
}

// One reply, flattened for the tests: `value` holds the result when `ok` is true and the error
// otherwise, which the router tests expect as a Json string.
struct Answer {
  bool ok;
  Json value;
};

class RouterTest : public ::testing::Test {
 protected:
  // `platform()` runs here while later members are still unbuilt, so it may only touch members
  // declared before `app_owner_`.
  RouterTest()
      : app_owner_(make_app(Config{}, platform())),
        app_(*app_owner_),
        router_(app_.dispatcher(), events_, &dialogs_, kAppOrigin) {}

  // Lends the App pointers to the fixture's own fakes and leaves the other fields as Platform sets
  // them. The App and the router thus share one `events_`.
  Platform platform() {
    Platform p;
    p.autostart = &autostart_;
    p.events = &events_;
    return p;
  }

  // Turns the callback style of the router into a plain return, with 30 seconds as the limit for
  // the wait. The page id is fixed to "page:test", so a test that wants events or handler counts
  // must use that id on `events_`. Pass `router` to try one built differently from the fixture's.
  Answer call(const std::string& cmd, const Json& args = Json::object(), const Caller& caller = kMain,
              Router* router = nullptr) {
    auto r = test::wait_for_reply(
        [&](Reply reply) { (router ? *router : router_).call(caller, "page:test", cmd, args, std::move(reply)); }, cmd,
        std::chrono::seconds(30));
    return {r.ok, r.value};
  }

  // The order matters: members are built from top to bottom and destroyed in reverse. The fakes
  // and the hub must come before the App and the router that hold pointers or references to them,
  // so that they outlive both.
  FakeAutostart autostart_;
  EventHub events_;
  FakeDialogProvider dialogs_;
  std::unique_ptr<App> app_owner_;
  App& app_;
  Router router_;
};

TEST_F(RouterTest, OwnCommandsReachTheDispatcher) {
  auto settings = call("get_settings");
  ASSERT_TRUE(settings.ok) << settings.value;
  // The watcher is on in a fresh App. The refusal test below relies on this, as its refused calls
  // try to switch it off.
  EXPECT_TRUE(settings.value.at("watcherEnabled").get<bool>());

  auto unknown = call("no_such_command");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, Json("Command no_such_command not found"));
}

TEST_F(RouterTest, RefusedCallsRunNothing) {
  struct Row {
    std::string cmd;
    Json args;
    Caller caller;
  };
  // The first four rows would leave a trace if they ran: the watcher switched off, a dialog
  // opened, or a handler registered. The checks after the loop look for exactly those traces.
  std::vector<Row> rows = {
      {"set_watcher_enabled", {{"enabled", false}}, Caller{"main", "https://evil.invalid"}},
      {"set_watcher_enabled", {{"enabled", false}}, Caller{"second", kAppOrigin}},
      {"plugin:dialog|open", {{"options", Json::object()}}, Caller{"main", "http://127.0.0.1:1"}},
      {"plugin:event|listen", {{"event", "tovali-alert"}, {"handler", 1}}, Caller{"main", "null"}},
      {"plugin:notification|notify", {{"title", "x"}}, kMain},
      {"plugin:dialog|save", Json::object(), kMain},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cmd + " from " + row.caller.origin);
    auto a = call(row.cmd, row.args, row.caller);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, Json("Command " + row.cmd + " not allowed by ACL"));
  }
  EXPECT_TRUE(app_.state.settings.copy().watcher_enabled);
  EXPECT_TRUE(dialogs_.calls().empty());
  EXPECT_EQ(events_.handler_count("page:test"), 0u);
}

// The reads a page is served with run here, on the serving thread, and
// only what the page itself could call and what cannot block for long.
TEST_F(RouterTest, ReadsNowOnlyWhatThePageMayCallAndNoJob) {
  struct Row {
    std::string cmd;
    Caller caller;
    std::string error;  // empty: answers as the call does
  };
  std::vector<Row> rows = {
      {"get_settings", kMain, ""},
      {"get_alerts", kMain, ""},
      {"get_account_status", kMain, ""},
      {"get_settings", Caller{"main", "https://evil.invalid"}, "Command get_settings not allowed by ACL"},
      {"get_settings", Caller{"second", kAppOrigin}, "Command get_settings not allowed by ACL"},
      {"scan_folder", kMain, "Command scan_folder runs as a job, not here"},
      {"no_such_command", kMain, "Command no_such_command not found"},
      {"plugin:event|listen", kMain, "Command plugin:event|listen not allowed by ACL"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cmd + " from " + row.caller.origin);
    // The job gets a path, so that its refusal cannot be put down to a missing argument.
    auto now = router_.read_now(row.caller, row.cmd, row.cmd == "scan_folder" ? Json{{"path", "/"}} : Json::object());
    if (!row.error.empty()) {
      ASSERT_FALSE(now.ok());
      EXPECT_EQ(now.error().message, row.error);
      continue;
    }
    ASSERT_TRUE(now.ok()) << now.error().message;
    // The same command goes through the normal call as well, and the two values must be equal. A
    // read that takes another route must not change its answer.
    auto called = call(row.cmd);
    ASSERT_TRUE(called.ok) << called.value;
    EXPECT_EQ(now.value(), called.value);
  }
  EXPECT_TRUE(app_.state.scans.copy().empty()) << "the job ran";
}

TEST_F(RouterTest, FirstReadsHoldEachReadAsTheCallAnswersIt) {
  Json reads = read_first(router_, kMain);
  ASSERT_TRUE(reads.is_object());
  for (std::string_view cmd : kFirstReadCommands) {
    SCOPED_TRACE(std::string(cmd));
    ASSERT_TRUE(reads.contains(std::string(cmd)));
    auto called = call(std::string(cmd));
    ASSERT_TRUE(called.ok) << called.value;
    // Full equality would be too strict for a status that can change between the two reads. Each
    // key of the later answer must be present in the earlier one, and only `version` is compared
    // by value.
    if (cmd == "get_status") {
      // The same record, read a moment apart.
      for (auto& [key, v] : called.value.items()) EXPECT_TRUE(reads[std::string(cmd)].contains(key)) << key;
      EXPECT_EQ(reads[std::string(cmd)].at("version"), called.value.at("version"));
    } else {
      EXPECT_EQ(reads[std::string(cmd)], called.value);
    }
  }
  // A page of another origin is served nothing of it.
  EXPECT_EQ(read_first(router_, Caller{"main", "https://evil.invalid"}), Json::object());
}

// The page picks the handler id. Here 7 is sent as `handler`, comes back as the reply, appears as
// `id` in the delivered event and is given as `eventId` to stop listening.
TEST_F(RouterTest, EventListenAndUnlisten) {
  std::vector<std::string> got;
  events_.attach("page:test", [&](const std::string& m) { got.push_back(m); });
  auto a = call("plugin:event|listen", {{"event", "tovali-alert"}, {"handler", 7}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, Json(7));
  events_.emit("tovali-alert");
  // Nobody listens for this name, so `got` must stay at one entry.
  events_.emit("tovali-first-scan");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], R"({"event":"tovali-alert","id":7,"payload":null})");

  auto u = call("plugin:event|unlisten", {{"event", "tovali-alert"}, {"eventId", 7}});
  ASSERT_TRUE(u.ok);
  events_.emit("tovali-alert");
  EXPECT_EQ(got.size(), 1u);

  struct Row {
    std::string cmd;
    Json args;
    std::string error;
  };
  // Each row breaks one argument rule, and the exact text is compared. Arguments that are an array
  // instead of an object are reported against the first field, `event`.
  std::vector<Row> bad = {
      {"plugin:event|listen",
       {{"handler", 1}},
       "invalid args `event` for command `plugin:event|listen`: missing field `event`"},
      {"plugin:event|listen",
       {{"event", "tovali alert"}, {"handler", 1}},
       "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."},
      {"plugin:event|listen",
       {{"event", "tovali-alert"}, {"handler", -1}},
       "invalid args `handler` for command `plugin:event|listen`: invalid value: integer `-1`, expected u64"},
      {"plugin:event|listen", Json::array(),
       "invalid args `event` for command `plugin:event|listen`: invalid type: sequence, expected a map"},
      {"plugin:event|unlisten",
       {{"event", "x"}},
       "invalid args `eventId` for command `plugin:event|unlisten`: missing field `eventId`"},
  };
  for (const auto& row : bad) {
    SCOPED_TRACE(to_compact_json(row.args));
    auto r = call(row.cmd, row.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, Json(row.error));
  }
}

TEST_F(RouterTest, OpenDialog) {
  // The fake hands out these choices in order, one per opened dialog. They cover the three reply
  // shapes: a single path as a string, several as an array, and a cancelled dialog as a successful
  // null.
  dialogs_.push_choice(std::vector<std::string>{"/home/u/a.pdf"});
  dialogs_.push_choice(std::vector<std::string>{"/a", "/b"});
  dialogs_.push_choice(std::nullopt);

  auto one = call("plugin:dialog|open",
                  {{"options", {{"title", "Pick"}, {"filters", {{{"name", "PDF"}, {"extensions", {"pdf"}}}}}}}});
  ASSERT_TRUE(one.ok) << one.value;
  EXPECT_EQ(one.value, Json("/home/u/a.pdf"));
  auto many = call("plugin:dialog|open", {{"options", {{"multiple", true}}}});
  EXPECT_EQ(many.value, Json::parse(R"(["/a","/b"])"));
  auto cancelled = call("plugin:dialog|open", {{"options", {{"directory", true}}}});
  ASSERT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value.is_null());

  auto calls = dialogs_.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].title, "Pick");
  ASSERT_EQ(calls[0].filters.size(), 1u);
  EXPECT_EQ(calls[0].filters[0].extensions, std::vector<std::string>{"pdf"});
  EXPECT_TRUE(calls[1].multiple);
  EXPECT_TRUE(calls[2].directory);

  auto bad = call("plugin:dialog|open", {{"options", {{"multiple", "yes"}}}});
  EXPECT_FALSE(bad.ok);
  // `rfind` with position 0 is a starts-with test, which leaves the parser's own wording after the
  // prefix open.
  EXPECT_EQ(bad.value.get<std::string>().rfind("invalid args `options` for command `plugin:dialog|open`: ", 0), 0u);
  // Still three, so the bad options were turned down before the provider was asked.
  EXPECT_EQ(dialogs_.calls().size(), 3u);

  // A router may be built without a dialog provider, and then has to answer with an error text. It
  // shares the dispatcher and the hub with the fixture's router.
  Router no_dialogs(app_.dispatcher(), events_, nullptr, kAppOrigin);
  auto none = call("plugin:dialog|open", Json::object(), kMain, &no_dialogs);
  EXPECT_EQ(none.value, Json("The file dialog is not available."));
}

TEST(PageMessage, Parsing) {
  struct Row {
    std::string body;
    bool ok;
  };
  // `cmd` must be present once and be a string. `args` and `page` may be left out, but a `page`
  // that is given must be a string of an accepted form, which "../x" is not.
  std::vector<Row> rows = {
      {R"({"cmd":"get_status"})", true},
      {R"({"cmd":"scan_file","args":{"path":"/x"},"page":"0b6f-AA"})", true},
      {R"({"cmd":5})", false},
      {R"({"args":{}})", false},
      {R"({"cmd":"a","cmd":"b"})", false},
      {R"({"cmd":"a","page":"../x"})", false},
      {R"({"cmd":"a","page":7})", false},
      {"[]", false},
      {"not json", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    EXPECT_EQ(parse_page_message(row.body).ok(), row.ok);
  }
  auto m = parse_page_message(R"({"cmd":"get_status"})");
  ASSERT_TRUE(m.ok());
  // Missing arguments become an empty object, not null.
  EXPECT_EQ(m->args, Json::object());
  EXPECT_EQ(reply_envelope(false, Json("Nothing was changed.")), R"({"ok":false,"error":"Nothing was changed."})");
  EXPECT_EQ(reply_envelope(true, Json(nullptr)), R"({"ok":true,"value":null})");
}

TEST(EventHubTest, QueuesUntilAttachedAndForgetsReplacedPages) {
  EventHub hub;
  ASSERT_TRUE(hub.listen("a", "tovali-alert", 1).ok());
  ASSERT_TRUE(hub.listen("a", "tovali-account", 2).ok());
  ASSERT_TRUE(hub.listen("b", "tovali-alert", 1).ok());
  // Neither page has attached yet, so this event waits for both. Attaching "a" then delivers it
  // within the `attach` call, which is why the count is checked right after.
  hub.emit("tovali-alert");
  std::vector<std::string> a, b;
  hub.attach("a", [&](const std::string& m) { a.push_back(m); });
  ASSERT_EQ(a.size(), 1u);
  hub.emit("tovali-account");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1], R"({"event":"tovali-account","id":2,"payload":null})");

  // This drops the handlers of "a" but not its stream. The next alert therefore leaves `a` at two
  // entries, while "b", still unattached, queues it as its second.
  hub.reset_handlers("a");
  hub.emit("tovali-alert");
  EXPECT_EQ(a.size(), 2u);

  hub.attach("b", [&](const std::string& m) { b.push_back(m); });
  EXPECT_EQ(b.size(), 2u);   // both alerts from before it attached
  hub.attach("b", nullptr);  // its stream went away; events wait again
  hub.emit("tovali-alert");
  hub.attach("b", [&](const std::string& m) { b.push_back(m); });
  EXPECT_EQ(b.size(), 3u);
  // Detaching forgets the handlers too, unlike attaching a null stream, after which events go on
  // queueing.
  hub.detach("b");
  hub.emit("tovali-alert");
  EXPECT_EQ(b.size(), 3u);
  EXPECT_EQ(hub.handler_count("b"), 0u);
}

TEST(EventHubTest, Limits) {
  EventHub hub;
  for (std::uint64_t i = 0; i < kMaxHandlersPerClient; ++i) ASSERT_TRUE(hub.listen("a", "e", i).ok());
  // The id must not be among those registered by the loop, or it would count as a repeat and be
  // accepted.
  EXPECT_FALSE(hub.listen("a", "e", 100000).ok());
  EXPECT_TRUE(hub.listen("a", "e", 3).ok());  // re-listening an id is not a new one

  // A queue that is never read keeps only the newest events.
  EventHub q;
  ASSERT_TRUE(q.listen("c", "e", 1).ok());
  // Ten events more than the queue holds are sent, so the count below equals the limit only if ten
  // were dropped.
  for (std::size_t i = 0; i < kMaxQueuedEvents + 10; ++i) q.emit("e");
  std::size_t n = 0;
  q.attach("c", [&](const std::string&) { ++n; });
  EXPECT_EQ(n, kMaxQueuedEvents);

  // Pages that left without a word make room for new ones; live ones do not.
  EventHub many;
  for (std::size_t i = 0; i < kMaxEventClients; ++i) many.attach("live" + std::to_string(i), [](const std::string&) {});
  EXPECT_FALSE(many.listen("new", "e", 1).ok());
  // Without its stream "live0" no longer counts as live, so the same `listen` that just failed now
  // finds a place.
  many.attach("live0", nullptr);
  EXPECT_TRUE(many.listen("new", "e", 1).ok());
  EXPECT_FALSE(valid_event_name(""));
  EXPECT_TRUE(valid_event_name("a-b/c:d_e9"));
}

}  // namespace
}  // namespace tovali::bridge
