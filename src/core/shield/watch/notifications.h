#pragma once
// The desktop notifications of the watcher and its scans: their texts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tovali {

// Why a file's handling was put off, where that is worth telling the user
// once it has lasted.
enum class HeldBack { None, BeingWritten, Unreadable };

// The notification texts. `quarantined`: the file was moved into the vault;
// `failed`: an automatic quarantine was tried and failed.
struct NotificationText {
  std::string title;
  std::string body;
};
// `held`: the file was judged without being moved, for that reason.
NotificationText risky_file_notification(std::uint32_t score, const std::string& file_name,
                                         const std::vector<std::string>& flags, bool quarantined, bool failed,
                                         HeldBack held = HeldBack::None);
// Files of one burst of identical content left in place for a moment
// because the vault names of this second are taken: one notice per poll.
NotificationText waiting_for_vault_notification(std::size_t files);
NotificationText first_scan_notification(std::uint64_t total, std::uint64_t high_risk, std::uint64_t quarantined);

}  // namespace tovali
