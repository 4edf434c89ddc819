// The sync pass against the stub account service: refresh, device
// registration, the flush with its back-off and row outcomes, the retry
// after a 401, the plan, and the page event.

#include <gtest/gtest.h>

#include "core/account/status.h"
#include "core/account/sync.h"
#include "core/wiring/make_app.h"
#include "fixture.h"
#include "platform/fake/fake_env.h"
#include "platform/fake/fake_state_writer.h"

namespace tovali::account_test {
namespace {

using stub::StubReply;

// The bench's clock as an unsigned value, the type the expiry and queue times below use.
constexpr std::uint64_t kT = static_cast<std::uint64_t>(kNow);

// A bench that is already signed in as user-1 with the token access-0. The tests recognise a
// refresh by the token no longer being access-0.
struct SyncBench : AccountBench {
  // The padded name shows up trimmed in the registration request.
  FakeEnv env{{"COMPUTERNAME", "  Ann's laptop "}};
  SyncBench() {
    app.platform.env = &env;
    sign_in();
  }
  // Sets the session in memory alone, with no request and no file, so a session found on disk
  // later was written by the pass. By default it has an hour left and needs no refresh;
  // "bad-refresh" is the token the stub refuses.
  void sign_in(std::uint64_t expires = kT + 3600, std::string refresh = "refresh-0") {
    app.state.session.set(Session{"access-0", std::move(refresh), expires, "user-1", "ann@example.com", {}, {}});
  }
  // A queue row whose payload names it.
  static QueuedEvent row(const std::string& name, std::uint32_t attempts = 0, std::uint64_t next = kT,
                         std::string table = "scan_events") {
    // The name travels in the payload, so the same row can be recognised in the file and in an
    // upload. With the defaults the row has no failed attempts and is due exactly at the bench's
    // time.
    Json p = Json::object();
    p["name"] = name;
    return QueuedEvent{std::move(table), p, attempts, kT - 100, next};
  }
  // Writes the file directly instead of through EventQueue, because an append there takes no
  // attempt count or due time of its own.
  void queue(const std::vector<QueuedEvent>& rows) {
    ASSERT_TRUE(write_text_file(data() / "event-queue.json", serialize_event_queue(rows)).ok());
  }
  // A file that does not parse also reads as no rows, so an empty result does not tell an emptied
  // queue from a damaged one.
  std::vector<QueuedEvent> queued() {
    auto r = parse_event_queue(file("event-queue.json"));
    return r.ok() ? *r : std::vector<QueuedEvent>{};
  }
  // The rows that reached the service, by name.
  std::vector<std::string> uploaded(const std::string& table = "scan_events") {
    // In order of arrival and including refused uploads: a row answered with 503 is listed, and
    // one sent twice appears twice. Every uploaded body must have a name.
    std::vector<std::string> out;
    for (const auto& r : stub.requests_to("POST /rest/v1/" + table)) out.push_back(parse_json(r.body)->at("name"));
    return out;
  }
  std::optional<std::string> error() { return app.state.last_sync_error.copy(); }
  // Runs the pass on the test's own thread, past the worker, so its results can be checked as soon
  // as it returns.
  void pass() { run_account_sync(app); }
};

// The two preconditions are tested one at a time: the first bench has a folder but no session, the
// second a session but no folder. Neither pass may send a request or tell the page anything.
TEST(SyncPass, DoesNothingWithoutASessionOrFolder) {
  SyncBench b;
  b.app.state.session.set(std::nullopt);
  b.pass();
  AccountBench no_dir(false);
  no_dir.app.state.session.set(Session{"a", "r", kT + 3600, "u", "", {}, {}});
  run_account_sync(no_dir.app);
  EXPECT_TRUE(b.stub.requests().empty());
  EXPECT_TRUE(no_dir.stub.requests().empty());
  EXPECT_TRUE(b.events.events().empty());
  EXPECT_TRUE(no_dir.events.events().empty());
}

TEST(SyncPass, RefreshesOnlyWithinTheMargin) {
  // The margin is 60 seconds and includes its edge: with 59 or 60 seconds left the token is
  // refreshed, with 61 it is used as it is.
  for (std::uint64_t left : {59u, 60u, 61u}) {
    SCOPED_TRACE(left);
    SyncBench b;
    b.sign_in(kT + left);
    b.pass();
    bool refreshed = !b.stub.requests_to("POST /auth/v1/token?grant_type=refresh_token").empty();
    EXPECT_EQ(refreshed, left <= 60);
    // The request alone proves little; the new token must also have replaced access-0 in the
    // state.
    EXPECT_EQ(b.app.state.session.copy()->access_token != "access-0", left <= 60);
    if (left <= 60) {
      EXPECT_TRUE(load_session(b.app, b.data(), b.secrets));  // the new session was saved
    }
  }
}

TEST(SyncPass, AFailedRefreshEndsThePassWithItsText) {
  SyncBench b;
  // Ten seconds left is inside the margin, so the pass has to refresh first, and this token is
  // refused.
  b.sign_in(kT + 10, "bad-refresh");
  b.queue({SyncBench::row("A")});
  // Kept as raw text, so even a rewrite that changed an attempt count or a due time would show.
  std::string before = b.file("event-queue.json");
  b.pass();
  EXPECT_EQ(b.error(), "Session expired; sign in again.");
  EXPECT_EQ(b.stub.requests().size(), 1u);  // the refresh alone
  EXPECT_EQ(b.file("event-queue.json"), before);
  EXPECT_EQ(b.events.events(), std::vector<std::string>{"tovali-account"});
  // The old session stays. A failed refresh asks the user to sign in again but does not sign them
  // out.
  EXPECT_EQ(b.app.state.session.copy()->access_token, "access-0");
}

TEST(SyncPass, RegistersTheDeviceOnceAndUpdatesItAfterwards) {
  SyncBench b;
  b.pass();
  EXPECT_EQ(b.app.state.device_id.copy(), "device-1");
  // The user id is stored beside the device id, so that a later sign-in can tell whether the
  // registration is its own.
  EXPECT_EQ(b.file("account-device.json"), R"({"deviceId":"device-1","userId":"user-1"})");
  EXPECT_EQ(b.app.state.account_plan.copy(), "free");
  EXPECT_EQ(b.error(), std::nullopt);
  EXPECT_EQ(b.events.events(), std::vector<std::string>{"tovali-account"});
  // Order matters: the device step comes before the plan is read. The registration asks for the
  // stored row back because the new id is taken from it; the update further down asks for a
  // minimal reply, as its id is already known.
  EXPECT_EQ(b.sent(),
            (std::vector<std::string>{
                std::string("POST /rest/v1/devices | apikey=") + kKey +
                    "; Content-Type=application/json; Authorization=Bearer access-0; Prefer=return=representation; | "
                    R"({"app_version":"0.7.8","name":"Ann's laptop","platform":"linux","user_id":"user-1"})",
                std::string("GET /rest/v1/profiles?id=eq.user-1&select=plan | apikey=") + kKey +
                    "; Content-Type=application/json; Authorization=Bearer access-0; | <none>"}));

  // The next pass updates the version of the registered device; an id is
  // percent-encoded into the query.
  b.app.state.device_id.set("d/1 &x");
  // Clears the client's record, so the first entry after the second pass is that pass's device
  // request.
  b.http.clear();
  b.pass();
  EXPECT_EQ(b.sent().at(0), std::string("PATCH /rest/v1/devices?id=eq.d%2F1%20%26x | apikey=") + kKey +
                                "; Content-Type=application/json; Authorization=Bearer access-0; "
                                "Prefer=return=minimal; | {\"app_version\":\"0.7.8\"}");
  // The stub keeps its own list, which was not cleared. One registration over both passes means
  // the second sent none.
  EXPECT_TRUE(b.stub.requests_to("POST /rest/v1/devices").size() == 1);
}

// COMPUTERNAME is tried first, then HOSTNAME, then the system's host name, then a fixed text. Each
// candidate is trimmed, passed over when it is blank or not valid UTF-8, and cut to 120
// characters, so 130 times 'c' becomes 120.
TEST(SyncPass, DeviceNameFallsBackAndIsCut) {
  struct Row {
    std::optional<std::string> computer, host, system;
    std::string name;
  };
  std::vector<Row> rows = {
      {"   ", std::nullopt, std::nullopt, "This computer"},
      {std::nullopt, " box ", "sysname", "box"},
      {std::string(130, 'c'), "host", std::nullopt, std::string(120, 'c')},
      {"\xff\xfe", "host", std::nullopt, "host"},
      {std::nullopt, std::nullopt, std::nullopt, "This computer"},
      // Neither variable set, as in most Linux sessions: the system's host name.
      {std::nullopt, std::nullopt, " debian-laptop ", "debian-laptop"},
      {"  ", "", std::string(130, 'h'), std::string(120, 'h')},
      {std::nullopt, std::nullopt, "\xff", "This computer"},
      {std::nullopt, std::nullopt, "", "This computer"},
  };
  for (const auto& row : rows) {
    SyncBench b;
    // The bench sets this variable itself, so it is removed first; otherwise a row without a
    // computer name would still find one.
    b.env.unset("COMPUTERNAME");
    if (row.computer) b.env.set("COMPUTERNAME", *row.computer);
    if (row.host) b.env.set("HOSTNAME", *row.host);
    b.env.set_host_name(row.system);
    EXPECT_EQ(device_name(b.app), row.name);
  }
}

// Apart from a 401, a failed registration does not stop the pass: the queued row is still
// uploaded. The error is therefore visible only while the pass runs, and has to be caught from
// inside the upload.
TEST(SyncPass, RegistrationOutcomes) {
  struct Row {
    StubReply reply;
    std::optional<std::string> during;  // last_sync_error while the flush runs
    std::optional<std::string> device;
  };
  // A 201 counts only with an array whose first entry has a text id. An empty array, a bare object
  // and the number 7 as id are all treated as no id.
  std::vector<Row> rows = {
      {StubReply{403, "{}"}, "Device registration was rejected (403).", std::nullopt},
      {StubReply{503, "{}"}, "Device registration failed (503); will retry.", std::nullopt},
      {StubReply{201, "[]"}, "Device registration returned no id.", std::nullopt},
      {StubReply{201, "{}"}, "Device registration returned no id.", std::nullopt},
      {StubReply{201, R"([{"id":7}])"}, "Device registration returned no id.", std::nullopt},
      {StubReply{201, R"([{"id":"d1"}])"}, std::nullopt, "d1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply.status);
    SyncBench b;
    b.stub.script("POST", "/rest/v1/devices", {row.reply});
    b.queue({SyncBench::row("A")});
    std::optional<std::string> seen;
    // Runs while the pass waits for its upload, after the device step has left its note and before
    // the finished flush clears it.
    b.stub.handle("POST", "/rest/v1/scan_events", [&](const stub::RecordedRequest&) {
      seen = b.app.state.last_sync_error.copy();
      return StubReply{201, ""};
    });
    b.pass();
    EXPECT_EQ(seen, row.during);
    EXPECT_EQ(b.error(), std::nullopt);  // the clean flush clears it
    // After a failure the id stays unset, so the next pass will try to register again.
    EXPECT_EQ(b.app.state.device_id.copy(), row.device);
  }
}

// An account service that cannot be reached at all.
struct DownHttp final : HttpClient {
  // The error code, not this text, leads to the note the user gets: the expected sentence says
  // that nothing answered and does not quote these words.
  Result<HttpResponse> send(const HttpRequest&) override { return fail("Couldn't connect to server", kHttpNoAnswer); }
};

// A pass the service did not go along with says so until one goes through,
// also when the queue is empty and the device was already registered (the
// state the "Sync now" button is mostly pressed in).
TEST(SyncPass, APassThatDidNotGoThroughSaysSoUntilOneDoes) {
  struct Row {
    const char* name;
    bool registered;
    std::optional<StubReply> device_reply;  // to the PATCH or the POST of the device step
    bool down;                              // nothing answers at all
    bool queued;                            // one row waits, and is accepted
    std::optional<std::string> note;
  };
  // A note stays when the service was unreachable or asked to wait and nothing else went through.
  // A 404 to the update leaves none, and an accepted upload clears the one a 503 left, since the
  // service is evidently taking data.
  const std::vector<Row> rows = {
      {"service down, registered, nothing queued", true, std::nullopt, true, false,
       "Could not reach Tovali account service: nothing answered at its address. Check your internet connection, then "
       "try again."},
      {"service down, not registered", false, std::nullopt, true, false,
       "Could not reach Tovali account service: nothing answered at its address. Check your internet connection, then "
       "try again."},
      {"the update asked to wait", true, StubReply{503, "{}"}, false, false, "Device update failed (503); will retry."},
      {"the registration asked to wait", false, StubReply{503, "{}"}, false, false,
       "Device registration failed (503); will retry."},
      {"one refused update is no failed sync", true, StubReply{404, "{}"}, false, false, std::nullopt},
      {"the update waits, but an upload went through", true, StubReply{503, "{}"}, false, true, std::nullopt},
      {"all well", true, std::nullopt, false, false, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SyncBench b;
    DownHttp down;
    // A known device id decides the device step: with it the pass sends a PATCH for d1, without it
    // a POST, and the reply has to be scripted for the matching one.
    if (row.registered) b.app.state.device_id.set("d1");
    if (row.device_reply)
      b.stub.script(row.registered ? "PATCH" : "POST",
                    row.registered ? "/rest/v1/devices?id=eq.d1" : "/rest/v1/devices", {*row.device_reply});
    if (row.queued) b.queue({SyncBench::row("A")});
    if (row.down) b.app.platform.http = &down;
    b.pass();
    EXPECT_EQ(b.error(), row.note);
    // The next pass that goes through clears it.
    b.app.platform.http = &b.http;
    // An empty script replaces the scripted reply, so the stub answers the device step in its
    // usual way and the second pass can succeed.
    b.stub.script(row.registered ? "PATCH" : "POST", row.registered ? "/rest/v1/devices?id=eq.d1" : "/rest/v1/devices",
                  {});
    b.pass();
    EXPECT_EQ(b.error(), std::nullopt);
  }
}

// Unlike a 403 or a 503, a 401 here concerns the session itself, and later requests would carry
// the same token. The pass therefore stops before the flush and the plan.
TEST(SyncPass, ARegistrationRefusedAs401EndsThePass) {
  SyncBench b;
  b.stub.script("POST", "/rest/v1/devices", {StubReply{401, "{}"}});
  b.queue({SyncBench::row("A")});
  std::string before = b.file("event-queue.json");
  b.pass();
  EXPECT_EQ(b.error(), "Session expired; sign in again to sync.");
  EXPECT_EQ(b.events.events(), std::vector<std::string>{"tovali-account"});
  // Unchanged to the byte: the row was not sent and has not been charged with a failed attempt.
  EXPECT_EQ(b.file("event-queue.json"), before);
  EXPECT_TRUE(b.stub.requests_to("GET /rest/v1/profiles").empty());
}

// A is accepted and leaves the queue. B gets a 503, which ends the flush, so C is not tried and
// keeps its zero attempts and its due time. One busy reply thus costs one request, not one for
// each waiting row.
TEST(SyncPass, FlushSendsDueRowsAndBacksOffAfterARetry) {
  SyncBench b;
  b.app.state.device_id.set("d1");
  b.queue({SyncBench::row("A"), SyncBench::row("B"), SyncBench::row("C")});
  b.stub.script("POST", "/rest/v1/scan_events", {StubReply{201, ""}, StubReply{503, "{}"}});
  b.pass();
  EXPECT_EQ(b.uploaded(), (std::vector<std::string>{"A", "B"}));
  auto left = b.queued();
  ASSERT_EQ(left.size(), 2u);
  // The first failure waits 60 seconds: attempts go from 0 to 1 and the due time to kT + 60.
  EXPECT_EQ(left[0], SyncBench::row("B", 1, kT + 60));
  EXPECT_EQ(left[1], SyncBench::row("C"));
  EXPECT_EQ(b.error(), "Sync paused (server 503); events stay queued on this device.");
  EXPECT_EQ(b.events.events(), std::vector<std::string>{"tovali-account"});
}

// Server errors and 429 keep the row and delay it; a 400 drops it, as sending it again would not
// help. The messages about dropped rows outlast a later successful upload in the same pass.
TEST(SyncPass, RowOutcomes) {
  struct Row {
    const char* name;
    std::vector<QueuedEvent> rows;
    std::vector<StubReply> replies;
    std::vector<std::string> uploaded;
    std::vector<QueuedEvent> left;
    std::optional<std::string> error;
  };
  using R = SyncBench;
  // The wait is 60 seconds doubled for each earlier attempt, at most 1800. One attempt gives 120;
  // five give 60 * 32 = 1920, which is cut to 1800. At UINT32_MAX the count stays where it is,
  // since wrapping to zero would restart the short waits.
  std::vector<Row> rows = {
      {"rejected then sent",
       {R::row("A"), R::row("B")},
       {{400, "{}"}, {201, ""}},
       {"A", "B"},
       {},
       "An event was rejected by the server (400) and dropped."},
      {"a row not yet due is skipped",
       {R::row("A", 2, kT + 5), R::row("B")},
       {{201, ""}},
       {"B"},
       {R::row("A", 2, kT + 5)},
       std::nullopt},
      {"the doubling stops at 1800 s",
       {R::row("A", 5)},
       {{500, "{}"}},
       {"A"},
       {R::row("A", 6, kT + 1800)},
       "Sync paused (server 500); events stay queued on this device."},
      {"429 retries",
       {R::row("A", 1)},
       {{429, "{}"}},
       {"A"},
       {R::row("A", 2, kT + 120)},
       "Sync paused (server 429); events stay queued on this device."},
      {"attempts saturate",
       {R::row("A", UINT32_MAX)},
       {{502, "{}"}},
       {"A"},
       {R::row("A", UINT32_MAX, kT + 1800)},
       "Sync paused (server 502); events stay queued on this device."},
      {"unknown table",
       {R::row("A", 0, kT, "alerts"), R::row("B")},
       {{201, ""}},
       {"B"},
       {},
       "Unknown event table alerts."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SyncBench b;
    b.app.state.device_id.set("d1");
    b.queue(row.rows);
    // Replies are used in order, one for each upload, so a row that is skipped or has an unknown
    // table does not use one up.
    b.stub.script("POST", "/rest/v1/scan_events", row.replies);
    b.pass();
    EXPECT_EQ(b.uploaded(), row.uploaded);
    EXPECT_EQ(b.queued(), row.left);
    EXPECT_EQ(b.error(), row.error);
    // A table the pass does not know is settled locally; its name must not become part of a
    // request path.
    EXPECT_TRUE(b.stub.requests_to("POST /rest/v1/alerts").empty());
  }
}

// A 401 in the middle of the flush triggers one refresh, though the session had an hour left, and
// the flush then starts again with the row that was refused.
TEST(SyncPass, A401RefreshesAndFlushesAgainWithTheNewToken) {
  SyncBench b;
  b.app.state.device_id.set("d1");
  b.queue({SyncBench::row("A"), SyncBench::row("B")});
  // The script covers A twice: refused, then accepted. The upload of B comes after its end and
  // gets the stub's usual reply.
  b.stub.script("POST", "/rest/v1/scan_events", {StubReply{401, "{}"}, StubReply{201, ""}});
  b.pass();
  EXPECT_EQ(b.error(), std::nullopt);
  EXPECT_TRUE(b.queued().empty());
  auto session = b.app.state.session.copy();
  EXPECT_NE(session->access_token, "access-0");
  auto events = b.stub.requests_to("POST /rest/v1/scan_events");
  ASSERT_EQ(events.size(), 3u);  // A refused, then A and B
  EXPECT_EQ(events[0].header("authorization"), "Bearer access-0");
  EXPECT_EQ(events[1].header("authorization"), "Bearer " + session->access_token);
  auto plan = b.stub.requests_to("GET /rest/v1/profiles");
  ASSERT_EQ(plan.size(), 1u);
  // The plan is read after the retry, so it has to use the refreshed session and not the one the
  // pass began with.
  EXPECT_EQ(plan[0].header("authorization"), "Bearer " + session->access_token);
  // The new session must be on disk too, or a restart would come back with the old tokens.
  EXPECT_EQ(load_session(b.app, b.data(), b.secrets), session);
}

TEST(SyncPass, A401WithAFailedRefreshKeepsTheRows) {
  SyncBench b;
  b.app.state.device_id.set("d1");
  // An hour is left, so the refusal of this refresh token first shows when the 401 asks for a new
  // one, not at the start of the pass.
  b.sign_in(kT + 3600, "bad-refresh");
  b.queue({SyncBench::row("A"), SyncBench::row("B")});
  b.stub.script("POST", "/rest/v1/scan_events", {StubReply{401, "{}"}});
  b.pass();
  EXPECT_EQ(b.error(), "Session expired; sign in again to sync.");
  // Both rows are equal to the ones queued, attempts included: a 401 says nothing about the row,
  // so it causes no back-off.
  EXPECT_EQ(b.queued(), (std::vector<QueuedEvent>{SyncBench::row("A"), SyncBench::row("B")}));
  EXPECT_EQ(b.uploaded(), std::vector<std::string>{"A"});
  EXPECT_EQ(b.events.events(), std::vector<std::string>{"tovali-account"});
}

TEST(SyncPass, ReadsThePlanOnlyFromAGoodReply) {
  struct Row {
    StubReply reply;
    std::optional<std::string> plan;
  };
  // Only a text value in the first element of an array, under a success status, replaces the plan.
  // A null, an empty array, a bare object or a 500 with a well-formed body leaves "before" in
  // place.
  std::vector<Row> rows = {
      {{200, R"([{"plan":"pro"}])"}, "pro"},   {{200, R"([{"plan":""}])"}, ""},
      {{200, R"([{"plan":null}])"}, "before"}, {{200, "[]"}, "before"},
      {{200, R"({"plan":"pro"})"}, "before"},  {{500, R"([{"plan":"pro"}])"}, "before"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply.body);
    SyncBench b;
    b.app.state.device_id.set("d1");
    b.app.state.account_plan.set("before");
    b.stub.script("GET", "/rest/v1/profiles?id=eq.user-1&select=plan", {row.reply});
    b.pass();
    EXPECT_EQ(b.app.state.account_plan.copy(), row.plan);
  }
}

// The id in the file belongs to someone else, so loading it for user-1 gives nothing and the pass
// registers a new device over it.
TEST(SyncPass, ADeviceFileOfAnotherAccountIsReplaced) {
  SyncBench b;
  ASSERT_TRUE(write_text_file(b.data() / "account-device.json", R"({"deviceId":"old","userId":"someone"})").ok());
  EXPECT_EQ(load_device_registration(b.app, b.data(), "user-1"), std::nullopt);
  b.pass();
  EXPECT_EQ(b.file("account-device.json"), R"({"deviceId":"device-1","userId":"user-1"})");
}

// The upload of A appends late-1 and is accepted; the upload of B appends late-2 and gets a 503. B
// and both late rows must remain, so the flush may change just the row it dealt with and must not
// write back the list it started from.
TEST(SyncPass, KeepsRowsAppendedWhileItSends) {
  SyncBench b;
  b.app.state.device_id.set("d1");
  b.queue({SyncBench::row("A"), SyncBench::row("B")});
  int calls = 0;
  b.stub.handle("POST", "/rest/v1/scan_events", [&](const stub::RecordedRequest&) {
    // An append while the flush waits on the service.
    Json p = Json::object();
    p["name"] = "late-" + std::to_string(++calls);
    // Due at once, yet not uploaded in this pass, because the 503 for B ends it.
    b.app.account().queue.enqueue(b.data(), "scan_events", p, kT);
    return StubReply{calls == 1 ? 201 : 503, "{}"};
  });
  b.pass();
  auto left = b.queued();
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].payload["name"], "B");
  EXPECT_EQ(left[1].payload["name"], "late-1");
  EXPECT_EQ(left[2].payload["name"], "late-2");
}

// The file loses each accepted row before the next upload starts, so a pass
// cut off at any point sends again at most the upload it had in flight.
TEST(SyncPass, EachAcceptedRowLeavesTheFileBeforeTheNextUpload) {
  SyncBench b;
  b.app.state.device_id.set("d1");
  // The second row is due in ten minutes. It is passed over but must keep its place, and it shows
  // that rows are removed by identity and not by counting from the front.
  b.queue({SyncBench::row("A"), SyncBench::row("later", 1, kT + 600), SyncBench::row("B"), SyncBench::row("C"),
           SyncBench::row("D")});
  std::vector<std::vector<std::string>> seen;  // the file's rows as each upload arrives
  b.stub.handle("POST", "/rest/v1/scan_events", [&](const stub::RecordedRequest& rq) {
    std::vector<std::string> names;
    // Read from disk at the moment the request arrives, so it shows what a restart at that point
    // would find.
    for (const auto& r : b.queued()) names.push_back(r.payload["name"]);
    seen.push_back(names);
    // B is refused for good, D must wait.
    std::string name = parse_json(rq.body)->at("name");
    return StubReply{name == "B" ? 400 : name == "D" ? 503 : 201, "{}"};
  });
  b.pass();
  using V = std::vector<std::string>;
  // Each list lacks the row settled just before it. The third has no B, since a row refused for
  // good leaves the file as promptly as an accepted one.
  EXPECT_EQ(seen, (std::vector<V>{
                      {"A", "later", "B", "C", "D"}, {"later", "B", "C", "D"}, {"later", "C", "D"}, {"later", "D"}}));
  auto left = b.queued();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0], SyncBench::row("later", 1, kT + 600));
  EXPECT_EQ(left[1], SyncBench::row("D", 1, kT + 60));
  // The pause came after B was dropped, and its message replaces the one about the drop.
  EXPECT_EQ(b.error(), "Sync paused (server 503); events stay queued on this device.");
}

// A row the cap pushes out before its turn is not sent, and one pushed out
// while in flight is not written back.
TEST(SyncPass, RowsTheCapDropsMeanwhileStayDropped) {
  // The queue starts full, so each append during the first upload pushes out the oldest row. r1
  // disappears before its turn, and r0 while its own upload is still open.
  SyncBench b;
  b.app.state.device_id.set("d1");
  std::vector<QueuedEvent> full;
  for (std::size_t i = 0; i < kEventQueueLimit; ++i) full.push_back(SyncBench::row("r" + std::to_string(i)));
  ASSERT_TRUE(b.app.account().queue.save(b.data(), full).ok());
  int calls = 0;
  b.stub.handle("POST", "/rest/v1/scan_events", [&](const stub::RecordedRequest&) {
    // The first upload (r0) sees two appends: r0 and r1 are pushed out.
    if (++calls == 1)
      for (int i = 0; i < 2; ++i) b.app.account().queue.enqueue(b.data(), "scan_events", Json::object(), kT);
    // The second upload is r2, as r1 is gone by then. Its 503 ends the pass after two requests,
    // however many rows are waiting.
    return StubReply{calls == 2 ? 503 : 201, "{}"};
  });
  b.pass();
  EXPECT_EQ(b.uploaded(), (std::vector<std::string>{"r0", "r2"}));
  auto left = b.queued();
  // Still at the limit: two rows were added and two pushed out. The accepted r0 was no longer
  // there, and no other row may be removed in its stead.
  ASSERT_EQ(left.size(), kEventQueueLimit);
  EXPECT_EQ(left[0], SyncBench::row("r2", 1, kT + 60));
  EXPECT_EQ(left[1].payload["name"], "r3");
  // Counts the rows lost to the cap, r0 and r1. r0 is included although its upload was accepted
  // afterwards.
  EXPECT_EQ(b.app.account().queue.dropped(), 2u);
}

// A queue file that cannot be written ends the flush: every further upload
// would only be sent again.
TEST(SyncPass, AQueueThatCannotRecordProgressStopsTheFlush) {
  SyncBench b;
  b.app.state.device_id.set("d1");
  b.queue({SyncBench::row("A"), SyncBench::row("B")});
  FakeStateWriter writer;
  b.app.platform.state_writer = &writer;
  // Set after the queue file has been written, so what fails is the attempt to take A out of it.
  writer.set_failing(true);
  b.pass();
  EXPECT_EQ(b.uploaded(), std::vector<std::string>{"A"});
  writer.set_failing(false);
  b.pass();
  // A is sent a second time because the file still listed it. Stopping at once limits the
  // repetition to that one row; B goes out once.
  EXPECT_EQ(b.uploaded(), (std::vector<std::string>{"A", "A", "B"}));
  EXPECT_TRUE(b.queued().empty());
}

TEST(AccountStatus, CountsTheQueueAndReadsTheState) {
  AccountBench b;
  EXPECT_EQ(
      serialize_account_status(account_status(b.app)),
      R"({"signedIn":false,"email":null,"displayName":null,"avatarUrl":null,"plan":null,"deviceRegistered":false,"queuedEvents":0,"lastSyncError":null,"nextRetrySecs":null,"syncing":false})");
  // The expiry lies far in the past, yet the status says signed in: it reports that a session is
  // held, not that its token is still good.
  b.app.state.session.set(Session{"a", "r", 1, "u", "", "Ann", "https://x/a.png"});
  b.app.state.account_plan.set("pro");
  b.app.state.device_id.set("d");
  b.app.state.last_sync_error.set("oops");
  ASSERT_TRUE(
      b.app.account().queue.save(b.data(), {SyncBench::row("A"), SyncBench::row("B"), SyncBench::row("C")}).ok());
  EXPECT_EQ(
      to_compact_json(b.call("get_account_status").value),
      R"({"signedIn":true,"email":"","displayName":"Ann","avatarUrl":"https://x/a.png","plan":"pro","deviceRegistered":true,"queuedEvents":3,"lastSyncError":"oops","nextRetrySecs":null,"syncing":false})");
  // A file the first count rejects counts as empty, and is kept aside.
  AccountBench bad;
  bad.tmp.write("data/event-queue.json", "[{]");
  EXPECT_EQ(account_status(bad.app).queued_events, 0u);
  // The name of the copy carries the time, and the damaged content is preserved as it was.
  EXPECT_EQ(bad.file("event-queue.json.corrupt-" + std::to_string(kNow)), "[{]");
  AccountBench no_dir(false);
  EXPECT_EQ(account_status(no_dir.app).queued_events, 0u);
}

// The count the page polls comes from the queue's own reads and writes; it
// is checked against the file after each kind of change.
TEST(AccountStatus, TheQueueCountFollowsEveryWriteWithoutRereadingTheFile) {
  AccountBench b;
  FakeStateWriter writer;
  // The queue now writes through this fake, so single writes can be made to fail while the file on
  // disk stays readable for the comparison.
  b.app.platform.state_writer = &writer;
  EventQueue& q = b.app.account().queue;
  // An independent count, parsed from the file on each call; a missing or damaged file gives zero.
  auto on_disk = [&] {
    auto rows = parse_event_queue(b.file("event-queue.json"));
    return rows.ok() ? rows->size() : 0u;
  };
  auto count = [&] { return account_status(b.app).queued_events; };

  b.tmp.write("data/event-queue.json", serialize_event_queue({SyncBench::row("A"), SyncBench::row("B")}));
  EXPECT_EQ(count(), 2u);  // the first count reads the file
  q.enqueue(b.data(), "scan_events", Json::object(), kT);
  EXPECT_EQ(count(), 3u);
  EXPECT_EQ(on_disk(), 3u);

  writer.set_failing(true);
  q.enqueue(b.data(), "scan_events", Json::object(), kT);
  EXPECT_EQ(count(), 3u);  // the failed write left the file as it was
  writer.set_failing(false);

  auto snap = q.snapshot(b.data());
  // Settling with no row removes the entry, settling with a row puts that one in its place. Two
  // removals and one replacement take the count from 3 to 1.
  ASSERT_TRUE(q.settle(b.data(), snap[0], std::nullopt));
  ASSERT_TRUE(q.settle(b.data(), snap[1], SyncBench::row("kept")));
  ASSERT_TRUE(q.settle(b.data(), snap[2], std::nullopt));
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(on_disk(), 1u);

  // One below the limit, so the first of the two appends fills the queue and the second pushes a
  // row out. The count must stop at the limit and not go one past it.
  ASSERT_TRUE(q.save(b.data(), std::vector<QueuedEvent>(kEventQueueLimit - 1, SyncBench::row("full"))).ok());
  EXPECT_EQ(count(), kEventQueueLimit - 1);
  for (int i = 0; i < 2; ++i) q.enqueue(b.data(), "scan_events", Json::object(), kT);
  EXPECT_EQ(count(), kEventQueueLimit);
  EXPECT_EQ(on_disk(), kEventQueueLimit);

  // Nothing else writes the file, so a count never parses it again.
  b.tmp.write("data/event-queue.json", "[{]");
  // If this read the file, the damaged text would give zero and be moved aside; the next line
  // checks that it was not.
  EXPECT_EQ(count(), kEventQueueLimit);
  EXPECT_FALSE(b.exists("event-queue.json.corrupt-" + std::to_string(kNow)));

  // Deletes the file without needing to parse it, and resets the remembered count along with it.
  q.remove(b.data());
  EXPECT_FALSE(b.exists("event-queue.json"));
  EXPECT_EQ(count(), 0u);
}

// The command hands the pass to the worker and replies from the current state. The held gate
// guarantees that the pass is still running when the reply is built.
TEST(AccountCommands, SyncNowAnswersAtOnceAndOpenSignInOpensTheSite) {
  AccountBench b;
  b.app.state.session.set(Session{"a", "refresh-0", static_cast<std::uint64_t>(kNow) + 3600, "user-1", "e", {}, {}});
  Gate gate;
  b.hold_device_step(gate);
  // What a status read on the pass's news says.
  struct Told final : EventSink {
    App& app;
    std::vector<bool> syncing;
    explicit Told(App& a) : app(a) {}
    // Reads the status from inside the notification, as a page would. The pass must already count
    // as ended by then, or the page would go on showing a sync until some later event.
    void emit(std::string_view) override { syncing.push_back(account_status(app).syncing); }
  } told(b.app);
  // Put in place before the command, so the pass it starts reports to this sink.
  b.app.platform.events = &told;
  auto r = b.call("account_sync_now");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["deviceRegistered"], false);  // the state from before the pass
  EXPECT_EQ(r.value["syncing"], true);
  gate.open();
  b.app.account().worker.wait_idle();
  EXPECT_EQ(b.app.state.device_id.copy(), "device-1");
  // One entry also means one event for the whole pass. The list is read after the worker is idle,
  // when nothing can add to it.
  EXPECT_EQ(told.syncing, std::vector<bool>{false}) << "the page learns of the end with the end";
  EXPECT_FALSE(account_status(b.app).syncing);
}

TEST(AccountCommands, OpenSignInOpensTheSiteWhenTheBuildHasOne) {
  FakeOpener opener;
  auto with_site_owner = make_app(Config{.product_site_url = "https://site.example"}, Platform{.opener = &opener});
  App& with_site = *with_site_owner;
  auto opened = test::call(with_site, "open_sign_in");
  EXPECT_TRUE(opened.ok);
  // There is no status to return here, so success is a plain null.
  EXPECT_EQ(opened.value, Json(nullptr));
  EXPECT_EQ(opener.calls(), std::vector<std::string>{"url https://site.example"});
  // The fake now fails, and its text must reach the caller as it is, so the user learns why no
  // page appeared.
  opener.error = "no browser";
  EXPECT_EQ(test::call(with_site, "open_sign_in").error(), "no browser");

  FakeOpener unused;
  auto without_owner = make_app(Config{.product_site_url = ""}, Platform{.opener = &unused});
  App& without = *without_owner;
  EXPECT_EQ(test::call(without, "open_sign_in").error(), "This build of Tovali has no product web site set up.");
  // The command must refuse before it gets to the opener, and not hand it an address it cannot
  // open.
  EXPECT_TRUE(unused.calls().empty());
}

}  // namespace
}  // namespace tovali::account_test
