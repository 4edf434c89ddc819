#pragma once
// Cloud event records of scans, quarantine actions and message checks. While
// a user is signed in and the data folder is known, each call appends one
// row to the event queue and starts a sync pass; otherwise it does nothing.
// The events carry scores, flag titles and (quarantine) the file's name only:
// never a path, file contents or message text. Call with no state lock held;
// never blocks on the network.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovali {

class App;

// What a scan event says was checked.
enum class ScanKind { Message, Link, Download, Upload, Deal, Email, Page };
// What a quarantine event says happened to the file.
enum class QuarantineAction { Stopped, Paused, Quarantined, Released, Deleted };
// The service's word for each, as the event carries it.
std::string_view scan_kind_text(ScanKind kind);
std::string_view quarantine_action_text(QuarantineAction action);
// The kind whose word `text` is exactly, for a kind that comes from outside.
std::optional<ScanKind> parse_scan_kind(std::string_view text);

void queue_scan_event(App& app, ScanKind kind, std::uint32_t score, const std::vector<std::string>& flags);
void record_quarantine_event(App& app, const std::string& name, QuarantineAction action, std::uint32_t score,
                             const std::vector<std::string>& flags);
// The page's finished message check: a kind other than "link", "deal" or
// "message" becomes "message", a score above 100 becomes 100.
void report_scan_result(App& app, const std::string& kind, std::uint32_t score, const std::vector<std::string>& flags);
// The first `limit` flags, each cut to its first 200 characters.
std::vector<std::string> truncate_flags(const std::vector<std::string>& flags, std::size_t limit);

}  // namespace tovali
