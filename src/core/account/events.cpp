#include "core/account/events.h"

namespace tovali {

// The account sync is not part of this build: no session can exist, so
// there is never anything to queue.
void queue_scan_event(App&, const std::string&, std::uint32_t, const std::vector<std::string>&) {}
void record_quarantine_event(App&, const std::string&, const std::string&, std::uint32_t, const std::vector<std::string>&) {}

std::vector<std::string> truncate_flags(const std::vector<std::string>& flags, std::size_t limit) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < flags.size() && i < limit; ++i) {
    // Characters, not bytes: cut at a UTF-8 boundary.
    const std::string& f = flags[i];
    std::size_t chars = 0, pos = 0;
    while (pos < f.size() && chars < 200) {
      unsigned char c = static_cast<unsigned char>(f[pos]);
      pos += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      ++chars;
    }
    out.push_back(f.substr(0, std::min(pos, f.size())));
  }
  return out;
}

}  // namespace tovali
