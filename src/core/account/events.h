#pragma once
// Cloud event records of scans and quarantine actions. They are queued for
// upload only while a user is signed in; until the account sync exists they
// record nothing. Call with no state lock held.

#include <cstdint>
#include <string>
#include <vector>

namespace tovali {

class App;

void queue_scan_event(App& app, const std::string& kind, std::uint32_t score, const std::vector<std::string>& flags);
void record_quarantine_event(App& app, const std::string& name, const std::string& action, std::uint32_t score,
                             const std::vector<std::string>& flags);
// The first `limit` flags, each cut to its first 200 characters.
std::vector<std::string> truncate_flags(const std::vector<std::string>& flags, std::size_t limit);

}  // namespace tovali
