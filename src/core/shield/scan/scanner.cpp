// The file risk scanner.
//
// A scan reads each file once. One pass of reads fills a buffer with the
// first 4 MiB (the pattern rules' window) and feeds every byte to SHA-256,
// continuing to the end of the file only while the hash is wanted. The text
// window (50,000 bytes) and the head (1 MiB) are prefixes of that buffer.
//
// The buffer is then scanned once by one automaton that holds the text
// phrases, the script phrases, the EICAR marker and every pattern-rule
// string. It reports where each pattern first ends, so "seen in the first
// 50,000 bytes" and "seen in the head" are comparisons, not extra scans.
// That is exact for the phrase lists because they are pure ASCII: decoding
// bytes as UTF-8 with replacement keeps every ASCII byte in place and only
// ever replaces non-ASCII bytes with non-ASCII bytes, so an ASCII phrase
// occurs in the decoded, lower-cased text exactly when it occurs in the raw
// bytes with A-Z folded.
//
// Only regular files are read: anything else (a FIFO, a device, a socket) is
// opened non-blocking, recognised by fstat and judged by its name alone, so
// a scan can never hang on /dev/zero or a pipe nobody writes to.

#include "core/shield/scan/scanner.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "core/app/time.h"
#include "core/shield/scan/hidden_text.h"
#include "core/shield/scan/pattern_set.h"
#include "core/shield/scan/rule_engine.h"
#include "core/shield/scan/shield_scanner.h"
#include "util/crypto.h"
#include "util/dir_fd.h"
#include "util/files.h"
#include "util/text.h"

namespace tovali {
namespace {

// Block size of every read; small enough that a block is still in cache
// when it is hashed.
constexpr std::size_t kReadBlock = 64 * 1024;

// One group per line: score|flag|phrase|phrase...
constexpr auto kTextGroups = hide(
    "30|Bank/payment details changed|new bank|updated bank|changed bank|new account details|updated payment "
    "details|remit to the new\n"
    "15|Urgency / pressure|urgent|immediately|final notice|act now|overdue\n"
    "20|Secrecy / do-not-verify language|do not call|don't call|do not tell|keep this confidential|keep it secret\n"
    "22|Gift cards, crypto, wire, or safe-account request|gift card|bitcoin|crypto|wire transfer|safe account\n"
    "24|Password / code / sign-in approval request|password|verification code|one-time code|approve sign-in|approve "
    "the sign in\n"
    "24|Asks you to enable macros/content|enable macros|enable content|enable editing\n"
    "18|Deal Check: guaranteed / passive-income pitch|guaranteed|passive income|done-for-you|done for "
    "you|risk-free|risk free\n"
    "16|Deal Check: upfront fee / sign-today pressure|upfront fee|activation fee|sign today|only a few spots\n");

constexpr auto kScriptGroups = hide(
    "35|Encoded PowerShell payload pattern|powershell -enc|powershell -encodedcommand|frombase64string\n"
    "35|Downloads and runs remote code pattern|invoke-expression|iex(|downloadstring|certutil -urlcache|bitsadmin "
    "/transfer\n"
    "40|Ransomware-style backup-deletion command|vssadmin delete shadows|bcdedit /set|wbadmin delete\n"
    "20|Persistence pattern (runs at sign-in)|reg add|currentversion\\run|schtasks /create\n");

constexpr auto kEicarMarker = hide(
    "EICAR-STANDARD-"
    "ANTIVIRUS-TEST-FILE");

std::vector<PhraseGroup> parse_groups(const std::string& text) {
  std::vector<PhraseGroup> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line(text.data() + start, end - start);
    std::vector<std::string> fields;
    std::size_t f = 0;
    for (;;) {
      std::size_t bar = line.find('|', f);
      fields.emplace_back(line.substr(f, bar == std::string_view::npos ? std::string_view::npos : bar - f));
      if (bar == std::string_view::npos) break;
      f = bar + 1;
    }
    PhraseGroup g;
    g.score = static_cast<std::uint32_t>(std::stoul(fields[0]));
    g.flag = fields[1];
    g.phrases.assign(fields.begin() + 2, fields.end());
    out.push_back(std::move(g));
    start = end + 1;
  }
  return out;
}

template <std::size_t N>
bool in_table(const std::array<std::string_view, N>& table, std::string_view s) {
  return std::find(table.begin(), table.end(), s) != table.end();
}

// Everything a scan matches against, compiled into one automaton once.
struct ScanTables {
  PatternSet set;
  RuleMatcher rules;
  std::vector<std::vector<std::size_t>> text_groups, script_groups;  // pattern indices
  std::size_t eicar = 0;

  ScanTables() : rules(pattern_rules(), set) {
    auto add_groups = [&](const std::vector<PhraseGroup>& groups, std::vector<std::vector<std::size_t>>& out) {
      for (const auto& g : groups) {
        std::vector<std::size_t> idx;
        for (const auto& p : g.phrases) idx.push_back(set.add(p, true));
        out.push_back(std::move(idx));
      }
    };
    add_groups(TEXT_PHRASE_GROUPS(), text_groups);
    add_groups(SCRIPT_PHRASE_GROUPS(), script_groups);
    eicar = set.add(eicar_marker(), false);
    set.compile();
  }
};

const ScanTables& scan_tables() {
  static const ScanTables tables;
  return tables;
}

struct ReadOutcome {
  std::string prefix;                     // the first bytes, up to the prefix limit
  bool prefix_complete = false;           // prefix reached the limit or the end of file
  std::optional<std::string> read_error;  // the read error that spoiled the hash
  std::optional<std::string> sha256;
};

// Reads `file` from its start: the first `limit` bytes into the prefix, and,
// with a digest context, the whole file into the hash.
ReadOutcome read_stream(const HeldFile& file, std::uint64_t size_hint, std::size_t limit, crypto::Sha256* md) {
  ReadOutcome out;
  std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>(size_hint + 1, limit));
  out.prefix.resize(std::max<std::size_t>(cap, 1));
  std::size_t have = 0;
  bool eof = false;
  while (have < limit) {
    if (have == out.prefix.size()) out.prefix.resize(std::min(limit, out.prefix.size() * 2));
    std::size_t want = std::min(out.prefix.size() - have, kReadBlock);
    auto n = read_some(file, out.prefix.data() + have, want);
    if (!n.ok()) {
      out.read_error = std::move(n).error().message;
      break;
    }
    if (*n == 0) {
      eof = true;
      break;
    }
    if (md) md->update(out.prefix.data() + have, *n);
    have += *n;
  }
  out.prefix.resize(have);
  out.prefix_complete = !out.read_error;
  if (!md || out.read_error) return out;
  if (!eof) {
    std::unique_ptr<char[]> block(new char[kReadBlock]);
    for (;;) {
      auto n = read_some(file, block.get(), kReadBlock);
      if (!n.ok()) {
        out.read_error = std::move(n).error().message;
        return out;
      }
      if (*n == 0) break;
      md->update(block.get(), *n);
    }
  }
  if (auto digest = md->finish()) out.sha256 = hex_lower(*digest);
  return out;
}

// The last component of a path as the user would name it: trailing
// separators and "." components do not count; ".." and "/" have none.
std::string last_component(const std::filesystem::path& path) {
  std::string_view s = path.native();
  for (;;) {
    if (s.size() > 1 && s.back() == '/') {
      s.remove_suffix(1);
    } else if (s.size() >= 2 && s.ends_with("/.")) {
      s.remove_suffix(2);
      if (s.empty()) s = "/";
    } else {
      break;
    }
  }
  std::size_t slash = s.rfind('/');
  std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return utf8_lossy(name);
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool any_within(const std::vector<std::size_t>& idx, const std::vector<std::uint64_t>& first_end, std::uint64_t limit) {
  return std::any_of(idx.begin(), idx.end(), [&](std::size_t i) { return first_end[i] <= limit; });
}

}  // namespace

const std::vector<PhraseGroup>& TEXT_PHRASE_GROUPS() {
  static const std::vector<PhraseGroup> groups = parse_groups(reveal(kTextGroups));
  return groups;
}

const std::vector<PhraseGroup>& SCRIPT_PHRASE_GROUPS() {
  static const std::vector<PhraseGroup> groups = parse_groups(reveal(kScriptGroups));
  return groups;
}

const std::string& eicar_marker() {
  static const std::string marker = reveal(kEicarMarker);
  return marker;
}

std::string_view verdict_for_score(std::uint32_t score) {
  if (score < 25) return kVerdictLow;
  if (score < kHighRiskScore) return kVerdictSuspicious;
  return kVerdictHigh;
}

std::string lower_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return ascii_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

bool is_skipped_name(std::string_view name) {
  if (name.empty()) return false;
  return name.front() == '.' || in_table(PARTIAL_DOWNLOAD_EXTS, lower_extension(name));
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  TOVALI_TRY_ASSIGN(const HeldFile file, open_path_for_reading(path));
  const FileIdentity& seen = file.seen();
  if (seen.folder) return fail(os_error_text(EISDIR));
  if (!seen.regular) return fail("Not a regular file; hash skipped");
  if (seen.size > kMaxHashBytes) return fail("File is larger than 512 MB; hash skipped");
  crypto::Sha256 md;
  if (!md.ok()) return fail("SHA-256 is unavailable");
  ReadOutcome r = read_stream(file, seen.size, 0, &md);
  if (r.read_error) return fail(*r.read_error);
  if (!r.sha256) return fail("SHA-256 is unavailable");
  return *r.sha256;
}

Result<std::string> read_file_prefix(const std::filesystem::path& path, std::size_t limit) {
  TOVALI_TRY_ASSIGN(const HeldFile file, open_path_for_reading(path));
  const FileIdentity& seen = file.seen();
  if (seen.folder) return fail(os_error_text(EISDIR));
  if (!seen.regular) return std::string();
  ReadOutcome r = read_stream(file, seen.size, limit, nullptr);
  return std::move(r.prefix);
}

FileRead read_for_scan(const std::filesystem::path& path) {
  FileRead fr;
  fr.facts.path = path_to_text(path);
  fr.facts.file_name = last_component(path);
  auto file = open_path_for_reading(path);
  if (!file.ok()) {
    // Gone files are judged by name; a file that is there but unreadable
    // says why.
    if (auto there = stat_path(path, Links::Follow); there.ok()) {
      fr.facts.size_bytes = there->size;
      if (there->regular && file.error().code != error_code::kMissing) fr.facts.read_error = file.error().message;
    }
    return fr;
  }
  const FileIdentity& seen = file->seen();
  fr.facts.size_bytes = seen.size;
  if (!seen.regular) return fr;
  fr.facts.content_read = true;
  if (fr.facts.size_bytes > kRuleWindowBytes) advise_sequential(*file);
  std::optional<crypto::Sha256> md;
  if (fr.facts.size_bytes <= kMaxHashBytes) md.emplace();
  ReadOutcome r = read_stream(*file, fr.facts.size_bytes, kRuleWindowBytes, md && md->ok() ? &*md : nullptr);
  fr.content = std::move(r.prefix);
  fr.facts.content_complete = r.prefix_complete;
  fr.facts.sha256 = std::move(r.sha256);
  if (r.read_error) fr.facts.read_error = std::move(r.read_error);
  return fr;
}

namespace {

// The name's share of the score: double extension, risky type, lure words.
std::uint32_t score_name(const std::string& lower, const std::string& ext, std::vector<std::string>& flags) {
  std::uint32_t n = 0;
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t dot = lower.find('.', start);
    parts.push_back(std::string_view(lower).substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  const bool risky = in_table(RISKY_EXTS, ext);
  if (parts.size() >= 3 && in_table(DOUBLE_EXT_DOC_EXTS, parts[parts.size() - 2]) && risky) {
    n = 50;
    flags.push_back("Double extension (." + std::string(parts[parts.size() - 2]) + "." + ext +
                    ") \u2014 a program pretending to be a document; do not open it");
  }
  const bool lure = std::any_of(LURE_WORDS.begin(), LURE_WORDS.end(),
                                [&](std::string_view w) { return lower.find(w) != std::string::npos; });
  const std::string risky_flag = "Risky file type (." + ext + ") \u2014 a program/script, not a document";
  if (lure && risky) {
    n += 60;
    flags.push_back(risky_flag);
    flags.push_back("Invoice/payment-style name on an executable or script \u2014 a classic fraud/malware lure");
  } else if (risky) {
    flags.push_back(risky_flag);
    n += 25;
  } else if (lure) {
    flags.push_back("Invoice/payment-style file name");
    n += 10;
  }
  return n;
}

// What one automaton pass over the read bytes found, and the windows the
// checks look in.
struct ContentPass {
  std::string_view data;
  std::vector<std::uint64_t> first_end;
  std::uint64_t head_len = 0;
  std::uint64_t text_len = 0;
  bool text_readable = false;
};

ContentPass pass_content(const ScanTables& tables, const FileFacts& facts) {
  ContentPass pass;
  pass.data = facts.content;
  pass.first_end.assign(tables.set.size(), PatternSet::kNotFound);
  if (facts.content_read) tables.set.scan(pass.data, pass.first_end);
  pass.head_len = std::min<std::uint64_t>(pass.data.size(), kHeadBytes);
  pass.text_len = std::min<std::uint64_t>(pass.data.size(), kTextWindowBytes);
  pass.text_readable = facts.content_read && (facts.content_complete || pass.data.size() >= kTextWindowBytes);
  return pass;
}

std::uint32_t score_text_phrases(const ScanTables& tables, const ContentPass& pass, const std::string& ext,
                                 std::vector<std::string>& flags) {
  std::uint32_t n = 0;
  if (!in_table(TEXT_EXTS, ext) || !pass.text_readable) return n;
  const auto& groups = TEXT_PHRASE_GROUPS();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (any_within(tables.text_groups[g], pass.first_end, pass.text_len)) {
      n += groups[g].score;
      flags.push_back(groups[g].flag);
    }
  }
  return n;
}

// The content's share: known-bad hash, then the head (test signature,
// disguised program or script, script phrases).
std::uint32_t score_content(const ScanTables& tables, const ContentPass& pass, const std::optional<std::string>& sha256,
                            const std::string& ext, std::vector<std::string>& flags) {
  std::uint32_t c = 0;
  if (sha256) {
    for (const auto& bad : KNOWN_BAD_HASHES) {
      if (equals_ignore_ascii_case(*sha256, bad.sha256)) {
        flags.push_back("Known-bad signature match: " + std::string(bad.description));
        c = 100;
      }
    }
  }
  const std::string_view head = pass.data.substr(0, pass.head_len);
  if (pass.first_end[tables.eicar] <= pass.head_len) {
    flags.push_back("EICAR antivirus test signature detected");
    c = 100;
  }
  const bool program = (head.size() >= 2 && head.starts_with("MZ")) || (head.size() >= 4 && head.starts_with("\x7F"
                                                                                                             "ELF"));
  const bool doc_like = in_table(DISGUISE_DOC_EXTS, ext);
  if (doc_like && program) {
    c += 55;
    flags.push_back("File content is a program but its name ends in ." + ext + " \u2014 disguised executable");
  }
  if (doc_like && head.size() >= 2 && head.starts_with("#!")) {
    c += 40;
    flags.push_back("File content is a script disguised as a document");
  }
  const bool halve = !in_table(SCRIPT_EXTS, ext);
  const auto& scripts = SCRIPT_PHRASE_GROUPS();
  for (std::size_t g = 0; g < scripts.size(); ++g) {
    if (any_within(tables.script_groups[g], pass.first_end, pass.head_len)) {
      c += halve ? scripts[g].score / 2 : scripts[g].score;
      flags.push_back(scripts[g].flag);
    }
  }
  return c;
}

}  // namespace

ScanRecord score_file(const FileFacts& facts, const ClamavStepResult& clamav, const Clock& clock) {
  const ScanTables& tables = scan_tables();
  ScanRecord rec;
  rec.path = facts.path;
  rec.file_name = facts.file_name;
  const std::string lower = ascii_lower(rec.file_name);
  const std::string ext = lower_extension(lower);

  std::uint32_t n = score_name(lower, ext, rec.flags);
  // Nothing below can clear what was not read.
  if (facts.read_error) rec.flags.push_back(unread_flag(*facts.read_error));
  const ContentPass pass = pass_content(tables, facts);
  n = std::min<std::uint32_t>(n + score_text_phrases(tables, pass, ext, rec.flags), 100);
  rec.sha256 = facts.sha256;
  std::uint32_t c = score_content(tables, pass, rec.sha256, ext, rec.flags);
  std::uint32_t s = std::min<std::uint32_t>(std::min<std::uint32_t>(c, 100) + n, 100);

  // Pattern rules: the whole buffer is their window (empty when the file
  // could not be read; the rules are still asked).
  for (const RuleMatch& m : tables.rules.match_found(pass.first_end, pass.data)) {
    s = std::max(s, m.score);
    rec.flags.push_back("Pattern rule matched: " + m.name + " \u2014 " + m.description);
  }

  if (clamav.detected) s = 100;
  if (clamav.flag) rec.flags.push_back(*clamav.flag);

  rec.score = std::min<std::uint32_t>(s, 100);
  rec.verdict = std::string(verdict_for_score(rec.score));
  if (facts.read_error && rec.score < 25) rec.verdict = std::string(kVerdictUnread);
  rec.id = now_secs(clock) * 1000 + rec.score;
  rec.timestamp_secs = now_secs(clock);
  rec.size_bytes = facts.size_bytes;
  rec.cloud = "not_checked";
  rec.quarantined_id.reset();
  return rec;
}

std::string unread_flag(std::string_view reason) {
  return "Could not read the file (" + std::string(reason) + "); its content was not checked";
}

ScanRecord scan_path(const std::filesystem::path& path, const ScanOptions& options) {
  const Clock& clock = options.clock ? *options.clock : system_clock();
  FileRead fr = read_for_scan(path);
  fr.facts.content = fr.content;
  ClamavStepResult clamav;
  if (options.clamav) clamav = options.clamav(path);
  return score_file(fr.facts, clamav, clock);
}

namespace {
class FileSha256 final : public FileHasher {
 public:
  Result<std::string> sha256(const std::filesystem::path& path) const override { return sha256_file(path); }
};
}  // namespace

const FileHasher& file_sha256() {
  static const FileSha256 hasher;
  return hasher;
}

}  // namespace tovali
