#include "core/account/events.h"

#include "util/text.h"

namespace tovali {

// The account sync is not part of this build: no session can exist, so
// there is never anything to queue.
void queue_scan_event(App&, const std::string&, std::uint32_t, const std::vector<std::string>&) {}
void record_quarantine_event(App&, const std::string&, const std::string&, std::uint32_t, const std::vector<std::string>&) {}

std::vector<std::string> truncate_flags(const std::vector<std::string>& flags, std::size_t limit) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < flags.size() && i < limit; ++i) {
    // Characters, not bytes: cut at a UTF-8 boundary.
    out.push_back(utf8_prefix(flags[i], 200));
  }
  return out;
}

}  // namespace tovali
