#pragma once
// shield/scan: deciding how risky one file is. The scanner (score_file and
// the folder scan), the pattern rule engine with its compiled pattern set
// and built-in rules, and the hidden-text check. It reads files and scores
// them; it never moves a file, keeps no state of the App's, and the rule
// engine and pattern set know nothing of App at all. shield_scanner.h gives
// the scanner's shape as the other rooms call it.
//
// The file risk scanner: one file in, one ScanRecord out.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/shield_records.h"
#include "platform/clock.h"
#include "util/result.h"

namespace tovali {

// Fixed tables (extensions without the dot, compared with a lower-cased
// extension).
inline constexpr std::array<std::string_view, 9> DOUBLE_EXT_DOC_EXTS{"pdf", "doc",  "docx", "xls", "xlsx",
                                                                     "jpg", "jpeg", "png",  "zip"};
inline constexpr std::array<std::string_view, 22> RISKY_EXTS{"exe", "msi", "bat", "cmd", "scr", "ps1", "vbs", "js",
                                                             "jar", "hta", "lnk", "iso", "img", "dmg", "pkg", "com",
                                                             "pif", "reg", "wsf", "jse", "vbe", "app"};
inline constexpr std::array<std::string_view, 11> LURE_WORDS{"invoice",   "payment", "remittance", "bank",
                                                             "wire",      "overdue", "payroll",    "contract",
                                                             "agreement", "refund",  "statement"};
inline constexpr std::array<std::string_view, 6> TEXT_EXTS{"txt", "csv", "html", "htm", "eml", "md"};
inline constexpr std::array<std::string_view, 11> DISGUISE_DOC_EXTS{"pdf",  "doc", "docx", "xls", "xlsx", "jpg",
                                                                    "jpeg", "png", "gif",  "txt", "zip"};
inline constexpr std::array<std::string_view, 9> SCRIPT_EXTS{"ps1", "bat", "cmd", "vbs", "js",
                                                             "hta", "wsf", "jse", "scr"};
inline constexpr std::array<std::string_view, 6> PARTIAL_DOWNLOAD_EXTS{"crdownload", "part",    "tmp",
                                                                       "download",   "partial", "opdownload"};

struct KnownBadHash {
  std::string_view sha256;  // lower-case hex
  std::string_view description;
};
inline constexpr std::array<KnownBadHash, 1> KNOWN_BAD_HASHES{
    {{"275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f", "EICAR antivirus test file"}}};

struct PhraseGroup {
  std::vector<std::string> phrases;  // lower case, ASCII
  std::uint32_t score = 0;
  std::string flag;
};
// Kept scrambled in the executable and decoded on first use (thread-safe):
// the phrases themselves would otherwise make our own binary look risky.
const std::vector<PhraseGroup>& TEXT_PHRASE_GROUPS();
const std::vector<PhraseGroup>& SCRIPT_PHRASE_GROUPS();
// The 34-byte marker inside the EICAR test file.
const std::string& eicar_marker();

// Window sizes of the content checks.
inline constexpr std::size_t kTextWindowBytes = 50'000;     // text phrases
inline constexpr std::size_t kHeadBytes = 1'048'576;        // header, EICAR and script checks
inline constexpr std::size_t kRuleWindowBytes = 4'194'304;  // pattern rules
// Above this, hashing would make one scan unbounded; the hash is skipped.
inline constexpr std::uint64_t kMaxHashBytes = 536'870'912;

// From this score up a file is high-risk: its verdict says so, the watcher
// quarantines it when automatic quarantine is on, and opening it from the
// page needs a confirmation.
inline constexpr std::uint32_t kHighRiskScore = 60;

inline constexpr std::string_view kVerdictLow = "No local red flags found";
inline constexpr std::string_view kVerdictSuspicious = "Suspicious \u2014 verify before opening";
inline constexpr std::string_view kVerdictHigh = "High risk \u2014 do not open";
// A file that exists but could not be read is never given the all-clear.
inline constexpr std::string_view kVerdictUnread = "Not checked \u2014 Tovali could not read this file";

// What the ClamAV step reports for one file.
struct ClamavStepResult {
  bool detected = false;            // a signature matched: the score becomes 100
  std::optional<std::string> flag;  // appended to the flags when present
};
using ClamavCheck = std::function<ClamavStepResult(const std::filesystem::path&)>;

struct ScanOptions {
  // Source of the time stamps; null means the system clock.
  const Clock* clock = nullptr;
  // The ClamAV step. Empty means "not detected, no flag". May block (the
  // real check waits up to 180 s); it is called once per scan, last.
  ClamavCheck clamav;
};

// Everything the scoring looks at, as read from one file.
struct FileFacts {
  std::string path;       // the caller's path as text
  std::string file_name;  // its last component as text; empty when none
  // The first bytes, at most kRuleWindowBytes.
  std::string_view content;
  bool content_read = false;      // a regular file that could be opened
  bool content_complete = false;  // read without error up to the window or the end
  // The system's text when a file that exists could not be opened or read.
  std::optional<std::string> read_error;
  std::optional<std::string> sha256;  // none above 512 MiB or on a read error
  std::uint64_t size_bytes = 0;
};

// One pass of reads over a file: the facts and the buffer they view (set
// facts.content = content once the FileRead has its final place).
struct FileRead {
  std::string content;
  FileFacts facts;
};
FileRead read_for_scan(const std::filesystem::path& path);

// Scores what was read, with the ClamAV step's answer. Touches no file and
// starts nothing, so it is tested on bytes alone.
ScanRecord score_file(const FileFacts& facts, const ClamavStepResult& clamav, const Clock& clock);
// The flag of a file that could not be read.
std::string unread_flag(std::string_view reason);

// Scores one file: read_for_scan, the ClamAV step, score_file. Never fails
// and never changes the file. Blocks on file reads (and on the ClamAV
// step), so it runs off the page's thread. Safe to call from many threads.
ScanRecord scan_path(const std::filesystem::path& path, const ScanOptions& options = {});

std::string_view verdict_for_score(std::uint32_t score);

// The text after the last dot (the whole name when there is none),
// lower-cased A-Z only.
std::string lower_extension(std::string_view name);
// Partial downloads and dot-files, which scans and the watcher pass over.
bool is_skipped_name(std::string_view name);

// SHA-256 of the whole file as 64 lower-case hex digits, or the system's
// error text; files above 512 MiB give "File is larger than 512 MB; hash
// skipped". Only regular files are read.
[[nodiscard]] Result<std::string> sha256_file(const std::filesystem::path& path);

// The first bytes of a regular file, at most `limit` (the pattern rules'
// window by default); a read error keeps what was read before it.
[[nodiscard]] Result<std::string> read_file_prefix(const std::filesystem::path& path,
                                                   std::size_t limit = kRuleWindowBytes);

}  // namespace tovali
