/*
 * Turns scan results and quarantine actions into rows of the event queue. Both kinds of event take
 * the same path: recorder finds the user and the data folder or ends the call quietly, a JSON
 * object is built with its score capped and its texts cut, and queue_and_sync adds the identity,
 * stores the row and starts a sync pass. A result reported by the page has its kind narrowed first
 * and then follows the path of a scan event.
 */
#include "core/account/events.h"

#include "core/account/account.h"
#include "core/account/client.h"
#include "core/app/app.h"
#include "util/text.h"

namespace tovali {
namespace {

constexpr std::size_t kFlagLimit = 20;
constexpr std::size_t kFlagChars = 200;
constexpr std::size_t kFileNameChars = 260;
constexpr std::size_t kReasonChars = 500;

// Who is signed in and where the queue lives; none when either is missing.
struct Recorder {
  std::string user_id;
  std::optional<std::string> device_id;
  std::filesystem::path dir;
};

std::optional<Recorder> recorder(App& app) {
  std::optional<std::string> user;
  std::optional<std::filesystem::path> dir;
  // The folder is looked up only for a signed-in user. Both values are copied out, so the queue
  // and sync work runs after these callbacks have returned.
  app.state.session.with([&](std::optional<Session>& s) {
    if (s) user = s->user_id;
    app.state.data_dir.with([&](std::optional<std::filesystem::path>& d) { dir = d; });
  });
  if (!user || !dir) return std::nullopt;
  return Recorder{std::move(*user), app.state.device_id.copy(), std::move(*dir)};
}

Json metadata(const std::vector<std::string>& flags) {
  Json m = Json::object();
  m["flags"] = truncate_flags(flags, kFlagLimit);
  m["source"] = "desktop-app";
  return m;
}

void queue_and_sync(App& app, const Recorder& who, const char* table, Json event) {
  // An unknown device leaves the key out instead of sending null.
  if (who.device_id) event["device_id"] = *who.device_id;
  event["user_id"] = who.user_id;
  app.account().queue.enqueue(who.dir, table, sorted_keys(event), app.now_secs());
  // enqueue reports no failure, so a pass starts whether or not the row reached the file; rows
  // already waiting can still go out.
  start_account_sync(app);
}

// parse_scan_kind searches this list, so a new ScanKind needs an entry here as well as a case in
// scan_kind_text. Without it the word is not recognised, and the compiler does not complain.
constexpr ScanKind kScanKinds[] = {ScanKind::Message, ScanKind::Link,  ScanKind::Download, ScanKind::Upload,
                                   ScanKind::Deal,    ScanKind::Email, ScanKind::Page};

}  // namespace

std::string_view scan_kind_text(ScanKind kind) {
  switch (kind) {
    case ScanKind::Message: return "message";
    case ScanKind::Link: return "link";
    case ScanKind::Download: return "download";
    case ScanKind::Upload: return "upload";
    case ScanKind::Deal: return "deal";
    case ScanKind::Email: return "email";
    case ScanKind::Page: return "page";
  }
  // Reached only by a value outside the enum. The switch has no default, which lets the compiler
  // warn about a kind without a case.
  return "message";
}

std::string_view quarantine_action_text(QuarantineAction action) {
  switch (action) {
    case QuarantineAction::Stopped: return "stopped";
    case QuarantineAction::Paused: return "paused";
    case QuarantineAction::Quarantined: return "quarantined";
    case QuarantineAction::Released: return "released";
    case QuarantineAction::Deleted: return "deleted";
  }
  return "quarantined";
}

std::optional<ScanKind> parse_scan_kind(std::string_view text) {
  for (ScanKind kind : kScanKinds)
    if (scan_kind_text(kind) == text) return kind;
  return std::nullopt;
}

void queue_scan_event(App& app, ScanKind kind, std::uint32_t score, const std::vector<std::string>& flags) {
  auto who = recorder(app);
  if (!who) return;
  std::uint32_t capped = std::min<std::uint32_t>(score, 100);
  Json e = Json::object();
  e["kind"] = std::string(scan_kind_text(kind));
  // The bands are 0-24, 25-54 and 55-100: a score of 24 is "low", 25 "suspicious", 55 "high", and
  // 250 is capped to 100 and also "high".
  e["level"] = capped < 25 ? "low" : capped < 55 ? "suspicious" : "high";
  e["metadata"] = metadata(flags);
  e["score"] = capped;
  queue_and_sync(app, *who, "scan_events", std::move(e));
}

void record_quarantine_event(App& app, const std::string& name, QuarantineAction action, std::uint32_t score,
                             const std::vector<std::string>& flags) {
  auto who = recorder(app);
  if (!who) return;
  // Keeps what follows the last separator of either style, so "C:\tmp\a.exe" and "/tmp/a.exe" both
  // give "a.exe". This is what keeps folder names out of the event.
  std::size_t slash = name.find_last_of("/\\");
  std::string file_name = slash == std::string::npos ? name : name.substr(slash + 1);
  std::string reason;
  // A UTF-8 character takes at most 4 bytes, so more than 4 * 500 = 2000 bytes always hold the 500
  // characters kept below. Stopping there bounds the work for a long list of flags.
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (i) reason += "; ";
    reason += flags[i];
    // Nothing past the cut can matter.
    if (reason.size() > 4 * kReasonChars) break;
  }
  Json e = Json::object();
  e["action"] = std::string(quarantine_action_text(action));
  e["file_name"] = utf8_prefix(file_name, kFileNameChars);
  e["metadata"] = metadata(flags);
  e["reason"] = utf8_prefix(reason, kReasonChars);
  e["score"] = std::min<std::uint32_t>(score, 100);
  queue_and_sync(app, *who, "quarantine_events", std::move(e));
}

std::vector<std::string> truncate_flags(const std::vector<std::string>& flags, std::size_t limit) {
  std::vector<std::string> out;
  // Flags past the limit are dropped without a mark. With the limit metadata uses, an event
  // carries at most 20 * 200 = 4000 characters of them.
  for (std::size_t i = 0; i < flags.size() && i < limit; ++i) out.push_back(utf8_prefix(flags[i], kFlagChars));
  return out;
}

void report_scan_result(App& app, const std::string& kind, std::uint32_t score, const std::vector<std::string>& flags) {
  // The page checks messages, links and deals only; any other word is a message.
  ScanKind k = parse_scan_kind(kind).value_or(ScanKind::Message);
  if (k != ScanKind::Link && k != ScanKind::Deal) k = ScanKind::Message;
  queue_scan_event(app, k, std::min<std::uint32_t>(score, 100), flags);
}

}  // namespace tovali
