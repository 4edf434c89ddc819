/*
 * Runs sample files through the scanner and checks the score, verdict, flags, hash and record
 * fields that come back. Most tests write a file into a temporary directory, call scan_path on it
 * and compare the ScanRecord with a table row; some build a FileFacts by hand and call score_file,
 * which needs no disk. A fake clock fixes ids and timestamps where a test checks them. Other tests
 * cover the byte windows, the hash size limit, odd paths and the phrase tables, and the last ones
 * scan built binaries or run the tovali-dev tool, skipping when TOVALI_TEST_BIN_DIR is unset.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/shield/scan/scanner.h"
#include "platform/fake/fake_clock.h"
#include "support/deep_tree.h"
#include "support/temp_dir.h"
#include "test_content.h"
#include "util/json.h"
#include "util/text.h"

namespace tovali {
namespace {

using Flags = std::vector<std::string>;
const std::string kLow(kVerdictLow), kSus(kVerdictSuspicious), kHigh(kVerdictHigh);
const std::string kDash = "\u2014";

// Builds the exact text a matched pattern rule adds to the flags. A change to the scanner's
// wording or dash has to be made here too, or each row that expects a rule will fail.
std::string rule_flag(const std::string& name, const std::string& description) {
  return "Pattern rule matched: " + name + " " + kDash + " " + description;
}

// A file's name and content, and the score, verdict and flags it gets.
struct ScanRow {
  std::string name, content;
  // Points add up and stop at 100. Below 25 the verdict is low, from 25 to 59 suspicious, and from
  // 60 high.
  std::uint32_t score;
  std::string verdict;
  // Compared as a whole vector, so the order and number of flags count as well as their text.
  Flags flags;
};
// What the name and type say, and content that belies them.
std::vector<ScanRow> name_and_type_rows() {
  // This content is hit in three ways besides its .com type: as a known-bad signature, by the
  // marker and by the pattern rule. The statement.txt row in content_rows holds the marker among
  // other text, so it gets no known-bad flag.
  const std::string eicar = test::eicar_test_file();
  // The rows show the weights: 25 for a risky type, 50 for a double extension and 35 for a payment
  // name on a program, so photo.jpg.js gets 75 and invoice.pdf.exe reaches 110, capped to 100. In
  // report.pdf.txt the last extension is harmless, so nothing is raised. The ELF literal is split
  // because \x7F followed directly by E would be read as one longer hex escape. The one-byte
  // tiny.pdf is too short to match a program's two-byte MZ start.
  return {
      {"invoice.pdf.exe",
       "harmless",
       100,
       kHigh,
       {"Double extension (.pdf.exe) " + kDash + " a program pretending to be a document; do not open it",
        "Risky file type (.exe) " + kDash + " a program/script, not a document",
        "Invoice/payment-style name on an executable or script " + kDash + " a classic fraud/malware lure"}},
      {"Statement.PDF", "", 10, kLow, {"Invoice/payment-style file name"}},
      {"setup.exe", "harmless", 25, kSus, {"Risky file type (.exe) " + kDash + " a program/script, not a document"}},
      {"report.pdf.txt", "harmless", 0, kLow, {}},
      {"photo.jpg.js",
       "x",
       75,
       kHigh,
       {"Double extension (.jpg.js) " + kDash + " a program pretending to be a document; do not open it",
        "Risky file type (.js) " + kDash + " a program/script, not a document"}},
      {"exe", "x", 25, kSus, {"Risky file type (.exe) " + kDash + " a program/script, not a document"}},
      {"eicar.com",
       eicar,
       100,
       kHigh,
       {"Risky file type (.com) " + kDash + " a program/script, not a document",
        "Known-bad signature match: EICAR antivirus test file", "EICAR antivirus test signature detected",
        rule_flag("Tovali_EICAR_Test_File", "EICAR antivirus test file signature")}},
      {"photo.jpg",
       "MZ\x90\x01 harmless",
       55,
       kSus,
       {"File content is a program but its name ends in .jpg " + kDash + " disguised executable"}},
      {"scan.PDF",
       "\x7F"
       "ELF\x02\x01",
       55,
       kSus,
       {"File content is a program but its name ends in .pdf " + kDash + " disguised executable"}},
      {"tiny.pdf", "M", 0, kLow, {}},
  };
}
// What the content says, the verdicts' thresholds and every kind of flag.
std::vector<ScanRow> content_rows() {
  // Script phrases count in full only for script types: "reg add" gives 20 in x.bat, on top of 25
  // for the type, but half of that, 10, in x.dat. A pattern rule sets a floor instead of adding
  // points, so the encoded PowerShell text gets 45 in a.txt, while in run.ps1 the sum of 60 is
  // already above the floor. The threshold rows add 24 for password, 20 for secrecy, 15 for
  // urgency and 16 for sign today: 24+20+15 is 59 and 24+20+16 is 60.
  return {
      {"notes.txt",
       "#!/bin/sh\necho urgent\n",
       55,
       kSus,
       {"Urgency / pressure", "File content is a script disguised as a document"}},
      {"notes.sh", "#!/bin/sh\necho urgent\n", 0, kLow, {}},
      {"run.ps1",
       "powershell -enc SQBFAFgA",
       60,
       kHigh,
       {"Risky file type (.ps1) " + kDash + " a program/script, not a document", "Encoded PowerShell payload pattern",
        rule_flag("Tovali_Encoded_PowerShell", "Encoded PowerShell payload pattern")}},
      {"a.txt",
       "powershell -enc SQBFAFgA",
       45,
       kSus,
       {"Encoded PowerShell payload pattern",
        rule_flag("Tovali_Encoded_PowerShell", "Encoded PowerShell payload pattern")}},
      {"x.dat", "reg add HKCU\\x", 10, kLow, {"Persistence pattern (runs at sign-in)"}},
      {"x.bat",
       "reg add HKCU\\x",
       45,
       kSus,
       {"Risky file type (.bat) " + kDash + " a program/script, not a document",
        "Persistence pattern (runs at sign-in)"}},
      {"x.dat",
       "VSSADMIN Delete Shadows",
       55,
       kSus,
       {"Ransomware-style backup-deletion command",
        rule_flag("Tovali_Ransomware_Shadow_Delete", "Ransomware-style backup/shadow-copy deletion command")}},
      {"x.bin",
       "MZ....INVOICE",
       35,
       kSus,
       {rule_flag("Tovali_PE_With_Payment_Lure_Text", "Windows program containing invoice/payment lure text")}},
      {"page.html",
       "Please ENABLE CONTENT now",
       35,
       kSus,
       {"Asks you to enable macros/content",
        rule_flag("Tovali_Enable_Macros_Lure", "Document asks you to enable macros/content to view it")}},
      {"caf\xC3\xA9.txt", "Caf\xC3\xA9 URGENT \xC3\x28 broken utf-8", 15, kLow, {"Urgency / pressure"}},
      {"all.md",
       "new bank urgent do not tell gift card password enable editing risk free sign today",
       100,
       kHigh,
       {"Bank/payment details changed", "Urgency / pressure", "Secrecy / do-not-verify language",
        "Gift cards, crypto, wire, or safe-account request", "Password / code / sign-in approval request",
        "Asks you to enable macros/content", "Deal Check: guaranteed / passive-income pitch",
        "Deal Check: upfront fee / sign-today pressure",
        rule_flag("Tovali_Enable_Macros_Lure", "Document asks you to enable macros/content to view it")}},
      // Thresholds of the verdicts.
      {"t24.txt", "password", 24, kLow, {"Password / code / sign-in approval request"}},
      {"t59.txt",
       "password, do not tell, urgent",
       59,
       kSus,
       {"Urgency / pressure", "Secrecy / do-not-verify language", "Password / code / sign-in approval request"}},
      {"t60.txt",
       "password, do not tell, sign today",
       60,
       kHigh,
       {"Secrecy / do-not-verify language", "Password / code / sign-in approval request",
        "Deal Check: upfront fee / sign-today pressure"}},
      // Every kind of flag, in the fixed order.
      {"statement.txt",
       "#!x " + test::eicar_marker_bytes() + " urgent powershell -enc AutoOpen CreateObject",
       100,
       kHigh,
       {"Invoice/payment-style file name", "Urgency / pressure", "EICAR antivirus test signature detected",
        "File content is a script disguised as a document", "Encoded PowerShell payload pattern",
        rule_flag("Tovali_EICAR_Test_File", "EICAR antivirus test file signature"),
        rule_flag("Tovali_Encoded_PowerShell", "Encoded PowerShell payload pattern"),
        rule_flag("Tovali_Macro_AutoOpen_Shell", "Office macro that auto-runs and launches code")}},
  };
}

// Each row is judged twice, once from disk through scan_path and once from facts in memory through
// score_file, and both must give equal records. This holds the two entry points to the same rules.
TEST(Scanner, EdgeCases) {
  std::vector<ScanRow> rows = name_and_type_rows();
  for (auto& row : content_rows()) rows.push_back(std::move(row));
  test::TempDir dir;
  FakeClock clock = FakeClock::at_secs(1'700'000'000);
  ScanOptions opts;
  opts.clock = &clock;
  int i = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The numbered folder keeps rows with the same name, such as the x.dat ones, apart without
    // altering the file name, which is itself scored.
    auto path = dir.write(std::to_string(i++) + "/" + row.name, row.content);
    ScanRecord rec = scan_path(path, opts);
    EXPECT_EQ(rec.score, row.score);
    EXPECT_EQ(rec.verdict, row.verdict);
    EXPECT_EQ(rec.flags, row.flags);
    // The record's name is valid UTF-8, so the expected value goes through the same lossy
    // conversion; a name that is already valid, like the one with an accent, passes unchanged.
    EXPECT_EQ(rec.file_name, utf8_lossy(row.name));
    EXPECT_EQ(rec.size_bytes, row.content.size());
    // The id is the time in milliseconds plus the score, so a row scoring 25 gets 1700000000025.
    EXPECT_EQ(rec.id, 1'700'000'000ull * 1000 + row.score);
    EXPECT_EQ(rec.timestamp_secs, 1'700'000'000u);
    EXPECT_TRUE(rec.sha256.has_value());

    // The same row scored from bytes alone gives the same record.
    FileFacts facts{.path = rec.path,
                    .file_name = rec.file_name,
                    .content = row.content,
                    .content_read = true,
                    .content_complete = true,
                    .read_error = std::nullopt,
                    .sha256 = rec.sha256,
                    .size_bytes = row.content.size()};
    // Full equality includes the id and timestamp, so it depends on the fake clock standing still
    // between the two calls. The path and hash are copied from the first record, since score_file
    // is given them as facts.
    EXPECT_EQ(score_file(facts, {}, clock), rec);
  }
}

// A read error must turn a low verdict into the unread one, while a suspicious or high verdict
// already earned by the name or by partial content stays. The score itself is not raised by the
// error.
TEST(Scanner, WhatCouldNotBeReadIsNeverCleared) {
  FakeClock clock = FakeClock::at_secs(1'700'000'000);
  const std::string why = "Permission denied (os error 13)";
  const std::string unread = unread_flag(why);
  const std::string kUnread(kVerdictUnread);
  struct Row {
    std::string name;
    std::optional<std::string> error;
    std::string content;
    std::uint32_t score;
    std::string verdict;
    Flags flags;
  };
  // The unread flag sits after the name flags and before the content flags, as the a.txt row
  // shows. The last row has no error and is the control: it must still come out low.
  std::vector<Row> rows = {
      {"notes.txt", why, "", 0, kUnread, {unread}},
      {"statement.pdf", why, "", 10, kUnread, {"Invoice/payment-style file name", unread}},
      // A name that is high risk on its own keeps its verdict.
      {"invoice.pdf.exe",
       why,
       "",
       100,
       kHigh,
       {"Double extension (.pdf.exe) " + kDash + " a program pretending to be a document; do not open it",
        "Risky file type (.exe) " + kDash + " a program/script, not a document",
        "Invoice/payment-style name on an executable or script " + kDash + " a classic fraud/malware lure", unread}},
      // A read that failed part-way: what was read is still judged.
      {"a.txt",
       why,
       "powershell -enc SQBFAFgA",
       45,
       kSus,
       {unread, "Encoded PowerShell payload pattern",
        rule_flag("Tovali_Encoded_PowerShell", "Encoded PowerShell payload pattern")}},
      {"plain.txt", std::nullopt, "hello", 0, kLow, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Content counts as read if some bytes arrived or there was no error, and as complete only
    // without an error. An empty file that was read properly is therefore told apart from one that
    // gave nothing because the read failed.
    FileFacts facts{.path = "/x/" + row.name,
                    .file_name = row.name,
                    .content = row.content,
                    .content_read = !row.content.empty() || !row.error,
                    .content_complete = !row.error,
                    .read_error = row.error,
                    .sha256 = std::nullopt,
                    .size_bytes = 4096};
    ScanRecord rec = score_file(facts, {}, clock);
    EXPECT_EQ(rec.score, row.score);
    EXPECT_EQ(rec.verdict, row.verdict);
    EXPECT_EQ(rec.flags, row.flags);
  }
}

TEST(Scanner, AnUnreadableFileSaysSo) {
  // Mode 000 stops an ordinary user; root reads anything but a
  // write-only kernel attribute.
  test::TempDir dir;
  auto locked = dir.write("locked.txt", "urgent: new bank details");
  ::chmod(locked.c_str(), 0);
  // Stays empty if neither candidate refuses to open, in which case the test is skipped rather
  // than failed.
  std::filesystem::path target;
  for (const std::filesystem::path& p : {locked, std::filesystem::path("/sys/bus/pci/rescan")}) {
    std::ifstream probe(p);
    struct stat st {};
    // The file must exist and be regular yet refuse to open. Without the stat check a sysfs path
    // missing on this machine would also fail to open and be mistaken for an unreadable file.
    if (!probe && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      target = p;
      break;
    }
  }
  if (target.empty()) GTEST_SKIP() << "no unreadable regular file can be made here";
  ScanRecord rec = scan_path(target);
  EXPECT_NE(rec.verdict, std::string(kVerdictLow));
  ASSERT_FALSE(rec.flags.empty());
  // No content flag can follow when nothing was read, so the unread flag is the last one. The text
  // is that of EACCES, error 13 on Linux.
  EXPECT_EQ(rec.flags.back(), unread_flag("Permission denied (os error 13)"));
  EXPECT_FALSE(rec.sha256.has_value());
}

TEST(Scanner, RecordFields) {
  test::TempDir dir;
  auto path = dir.write("abc.txt", "abc");
  FakeClock clock = FakeClock::at_secs(1'234'567);
  // Braces fill the options in member order, clock first and then the ClamAV step, which is left
  // empty. Reordering those members would break this call.
  ScanRecord rec = scan_path(path, {&clock, {}});
  EXPECT_EQ(rec.path, path_to_text(path));
  EXPECT_EQ(rec.file_name, "abc.txt");
  // The published SHA-256 test value for the three bytes "abc".
  EXPECT_EQ(rec.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(rec.size_bytes, 3u);
  EXPECT_EQ(rec.cloud, "not_checked");
  EXPECT_FALSE(rec.quarantined_id.has_value());
  EXPECT_EQ(rec.id, 1'234'567'000u);
  // Pins the number of fields in the JSON form; adding or dropping one must be a deliberate change
  // here as well.
  EXPECT_EQ(to_json(rec).size(), 11u);
}

// Paths without readable content are still judged by name, and they get neither a hash nor a
// failure. The missing invoice.exe scores 25 for its type plus 35 for the payment name, with just
// those two flags.
TEST(Scanner, MissingOddAndNamelessPaths) {
  test::TempDir dir;
  ScanRecord missing = scan_path(dir / "gone" / "invoice.exe");
  EXPECT_EQ(missing.file_name, "invoice.exe");
  EXPECT_EQ(missing.score, 60u);
  EXPECT_EQ(missing.flags.size(), 2u);
  EXPECT_FALSE(missing.sha256.has_value());
  EXPECT_EQ(missing.size_bytes, 0u);

  // The root directory has no last component, so its name is empty and there is nothing to score.
  ScanRecord root = scan_path("/");
  EXPECT_EQ(root.file_name, "");
  EXPECT_TRUE(root.flags.empty());
  EXPECT_EQ(root.score, 0u);

  std::filesystem::create_directories(dir / "folder.exe");
  // With a trailing slash, std::filesystem's filename() is empty. The scanner must still find
  // folder.exe, or a directory passed this way would lose its name and its 25 points.
  ScanRecord folder = scan_path(dir.path().string() + "/folder.exe/");
  EXPECT_EQ(folder.file_name, "folder.exe");
  EXPECT_EQ(folder.score, 25u);
  EXPECT_FALSE(folder.sha256.has_value());

  // Each invalid byte becomes one U+FFFD, in the path as well as in the name, so the record holds
  // valid text. The extension survives and still scores 25.
  ScanRecord odd = scan_path(dir / "\xFF\xFE.exe");
  EXPECT_EQ(odd.file_name, "\uFFFD\uFFFD.exe");
  EXPECT_EQ(odd.path.find('\xFF'), std::string::npos);
  EXPECT_EQ(odd.score, 25u);
}

// Opening a FIFO for reading blocks until a writer appears, and /dev/zero has no end, so content
// may be read from regular files only. A regression here may show up as a hang rather than a
// failed check.
TEST(Scanner, NonRegularFilesAreJudgedByNameAndNeverHang) {
  test::TempDir dir;
  auto fifo = dir / "invoice.pdf.exe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ScanRecord rec = scan_path(fifo);
  EXPECT_EQ(rec.score, 100u);
  EXPECT_EQ(rec.flags.size(), 3u);
  EXPECT_FALSE(rec.sha256.has_value());
  EXPECT_FALSE(sha256_file(fifo).ok());

  ScanRecord zero = scan_path("/dev/zero");
  EXPECT_EQ(zero.file_name, "zero");
  EXPECT_EQ(zero.score, 0u);
  EXPECT_FALSE(zero.sha256.has_value());
  EXPECT_FALSE(sha256_file("/dev/zero").ok());
}

// The external step sees the scanned path once, and its flag goes after the scanner's own. A
// negative result with a message adds the flag but leaves the score alone, so setup.exe keeps its
// 25.
TEST(Scanner, ClamavStepComesLast) {
  test::TempDir dir;
  auto path = dir.write("setup.exe", "harmless");
  std::vector<std::filesystem::path> asked;
  ScanOptions opts;
  opts.clamav = [&](const std::filesystem::path& p) {
    asked.push_back(p);
    return ClamavStepResult{false, "ClamAV scan error: exit code 2"};
  };
  ScanRecord rec = scan_path(path, opts);
  EXPECT_EQ(asked, std::vector<std::filesystem::path>{path});
  EXPECT_EQ(rec.score, 25u);
  ASSERT_EQ(rec.flags.size(), 2u);
  EXPECT_EQ(rec.flags.back(), "ClamAV scan error: exit code 2");

  // A hit forces the score to 100 whatever the content earned. The macro rule's flag stays first,
  // at index 0.
  opts.clamav = [](const std::filesystem::path&) { return ClamavStepResult{true, "ClamAV: Eicar-Signature FOUND"}; };
  rec = scan_path(dir.write("x.dat", "AutoOpen CreateObject"), opts);
  EXPECT_EQ(rec.score, 100u);
  EXPECT_EQ(rec.verdict, kHigh);
  ASSERT_EQ(rec.flags.size(), 2u);
  EXPECT_EQ(rec.flags[1], "ClamAV: Eicar-Signature FOUND");

  // A hit without a message still sets 100 but adds no flag, so a high score can come with an
  // empty flag list.
  opts.clamav = [](const std::filesystem::path&) { return ClamavStepResult{true, std::nullopt}; };
  rec = scan_path(dir.write("quiet.dat", "x"), opts);
  EXPECT_EQ(rec.score, 100u);
  EXPECT_TRUE(rec.flags.empty());
}

// A file of `size` bytes with `text` placed so that it ends at `end`.
std::string with_text_ending_at(std::size_t size, const std::string& text, std::size_t end,
                                const std::string& prefix = "") {
  // The replacement has the same length as what it covers, so the file size stays as asked.
  // Callers must keep the prefix within size, the text no longer than end, and end within size;
  // otherwise the unsigned subtractions wrap round.
  std::string d = prefix + test::filler(size - prefix.size());
  d.replace(end - text.size(), text.size(), text);
  return d;
}

// A phrase counts only if it lies wholly inside its window from the start of the file: 50,000
// bytes for text phrases, 1 MiB for script phrases and the marker, 4 MiB for pattern rules. Row
// pairs move the same text by one byte across the edge to catch off-by-one errors.
TEST(Scanner, WindowEdges) {
  const std::size_t text = kTextWindowBytes, head = kHeadBytes, rules = kRuleWindowBytes;
  const std::string marker = test::eicar_marker_bytes();
  const std::string eicar_rule = rule_flag("Tovali_EICAR_Test_File", "EICAR antivirus test file signature");
  const std::string macro_rule =
      rule_flag("Tovali_Macro_AutoOpen_Shell", "Office macro that auto-runs and launches code");
  struct Row {
    std::string label, name, content;
    std::uint32_t score;
    Flags flags;
  };
  // Files run 100 bytes beyond the window, so the cut comes from the window and not from the end
  // of the file; the exact 4 MiB row covers the case where both coincide. The macro rule needs two
  // strings, so AutoOpen stays at the start while CreateObject crosses the edge. Past 1 MiB the
  // marker loses its own flag, but the rule still sees it and gives 100.
  std::vector<Row> rows = {
      {"text phrase ends at 50,000",
       "a.txt",
       with_text_ending_at(text + 100, "urgent", text),
       15,
       {"Urgency / pressure"}},
      {"text phrase ends at 50,001", "a.txt", with_text_ending_at(text + 100, "urgent", text + 1), 0, {}},
      {"short text file", "a.txt", with_text_ending_at(600, "urgent", 600), 15, {"Urgency / pressure"}},
      {"script phrase ends at 1 MiB",
       "a.dat",
       with_text_ending_at(head + 100, "reg add", head),
       10,
       {"Persistence pattern (runs at sign-in)"}},
      {"script phrase ends past 1 MiB", "a.dat", with_text_ending_at(head + 100, "reg add", head + 1), 0, {}},
      {"marker ends at 1 MiB",
       "a.dat",
       with_text_ending_at(head + 100, marker, head),
       100,
       {"EICAR antivirus test signature detected", eicar_rule}},
      {"marker past 1 MiB: rule only", "a.dat", with_text_ending_at(head + 100, marker, head + 1), 100, {eicar_rule}},
      {"rule string ends at 4 MiB",
       "a.dat",
       with_text_ending_at(rules + 100, "CreateObject", rules, "AutoOpen"),
       50,
       {macro_rule}},
      {"rule string ends past 4 MiB",
       "a.dat",
       with_text_ending_at(rules + 100, "CreateObject", rules + 1, "AutoOpen"),
       0,
       {}},
      {"file exactly 4 MiB", "a.dat", with_text_ending_at(rules, "CreateObject", rules, "AutoOpen"), 50, {macro_rule}},
  };
  test::TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ScanRecord rec = scan_path(dir.write(row.name, row.content));
    EXPECT_EQ(rec.score, row.score);
    EXPECT_EQ(rec.flags, row.flags);
    EXPECT_EQ(rec.size_bytes, row.content.size());
  }
}

// Computes the expected digest with OpenSSL directly, as a check independent of the scanner's
// hashing. The zeros are fed from one 1 MiB block, so half a gigabyte of padding never has to be
// held in memory.
std::string evp_sha256(const std::string& data, std::size_t zeros_after) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, data.data(), data.size());
  std::string block(1 << 20, '\0');
  while (zeros_after > 0) {
    std::size_t n = std::min(zeros_after, block.size());
    EVP_DigestUpdate(ctx, block.data(), n);
    zeros_after -= n;
  }
  unsigned char d[32];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, d, &len);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    // Two hex digits and the terminating zero.
    char b[3];
    std::snprintf(b, sizeof b, "%02x", d[i]);
    hex += b;
  }
  return hex;
}

// The size limit is inclusive: a file of exactly kMaxHashBytes is hashed and one byte more is not.
// Going over it drops the hash only; the start of the file is still read and scored, and no flag
// mentions the skipped hash.
TEST(Scanner, HashLimitWithSparseFiles) {
  test::TempDir dir;
  const std::string start = "urgent invoice";
  struct Row {
    std::uint64_t size;
    bool hashed;
  };
  for (Row row : {Row{kMaxHashBytes, true}, Row{kMaxHashBytes + 1, false}, Row{600ull << 20, false}}) {
    SCOPED_TRACE(row.size);
    auto path = dir.write("big-" + std::to_string(row.size) + ".txt", start);
    // Growing the file this way fills it with zeros, which take no real disk space where the file
    // system supports sparse files. The expected digest is therefore the 14 starting bytes
    // followed by size minus 14 zeros.
    std::filesystem::resize_file(path, row.size);
    ScanRecord rec = scan_path(path);
    EXPECT_EQ(rec.size_bytes, row.size);
    EXPECT_EQ(rec.flags, (Flags{"Urgency / pressure"}));
    EXPECT_EQ(rec.score, 15u);
    EXPECT_EQ(rec.sha256.has_value(), row.hashed);
    auto h = sha256_file(path);
    if (row.hashed) {
      std::string want = evp_sha256(start, row.size - start.size());
      EXPECT_EQ(rec.sha256, want);
      ASSERT_TRUE(h.ok()) << h;
      EXPECT_EQ(*h, want);
    } else {
      ASSERT_FALSE(h.ok());
      EXPECT_EQ(h.error().message, "File is larger than 512 MB; hash skipped");
    }
  }
}

TEST(Scanner, Sha256File) {
  test::TempDir dir;
  // The well-known SHA-256 of zero bytes: an empty file is hashed, not refused.
  EXPECT_EQ(*sha256_file(dir.write("empty", "")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Ties the table's first entry to the EICAR file; if either changed alone, the known-bad match
  // in the tables above would stop working.
  EXPECT_EQ(*sha256_file(dir.write("eicar.com", test::eicar_test_file())), KNOWN_BAD_HASHES[0].sha256);
  auto missing = sha256_file(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("No such file"), std::string::npos) << missing.error().message;
  EXPECT_FALSE(sha256_file(dir.path()).ok());
}

// A file whose path is longer than the kernel takes in one call is still
// read and hashed, not judged by its name alone.
TEST(Scanner, AFileWhosePathPassesPathMaxIsRead) {
  test::TempDir dir;
  const std::string content = "powershell -enc SQBFAFgA";
  const auto chain = test::make_deep_chain(dir.path(), 80, 60, {80}, "notes.txt", content);
  // Guards the test's premise: with a path within PATH_MAX an ordinary open would do and the
  // checks below would prove nothing.
  ASSERT_GT(chain.files[0].size(), static_cast<std::size_t>(PATH_MAX));
  ScanRecord rec = scan_path(chain.files[0]);
  EXPECT_EQ(rec.path, chain.files[0]);
  EXPECT_EQ(rec.file_name, "notes.txt");
  // The name notes.txt earns nothing, so 45 can only come from content that was really read.
  EXPECT_EQ(rec.score, 45u);
  EXPECT_NE(rec.verdict, std::string(kVerdictUnread));
  EXPECT_EQ(rec.size_bytes, content.size());
  EXPECT_TRUE(rec.sha256.has_value());
  auto hash = sha256_file(chain.files[0]);
  ASSERT_TRUE(hash.ok()) << hash.error().message;
  EXPECT_EQ(rec.sha256, *hash);
}

// The extension is what follows the last dot, or the whole name if there is no dot, so "exe" and
// "download" are their own extensions. Lowering touches ASCII letters only, which is why the
// accented capital stays. Names are skipped for a leading dot or for an extension used by
// unfinished downloads and temporary files.
TEST(Scanner, NamesAndExtensions) {
  struct Row {
    std::string name, ext;
    bool skipped;
  };
  std::vector<Row> rows = {
      {"Archive.TAR.GZ", "gz", false},
      {"trailingdot.", "", false},
      {"file.CRDOWNLOAD", "crdownload", true},
      {".hidden", "hidden", true},
      {"report.pdf", "pdf", false},
      {"download", "download", true},
      {"x.part", "part", true},
      {"x.Tmp", "tmp", true},
      {"x.partial", "partial", true},
      {"x.opdownload", "opdownload", true},
      {"", "", false},
      {"exe", "exe", false},
      {"caf\xC3\x89.\xC3\x89XE", "\xC3\x89xe", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(lower_extension(row.name), row.ext);
    EXPECT_EQ(is_skipped_name(row.name), row.skipped);
  }
  // Both sides of each cut-off: suspicious starts at 25 and high at 60.
  EXPECT_EQ(verdict_for_score(24), kLow);
  EXPECT_EQ(verdict_for_score(25), kSus);
  EXPECT_EQ(verdict_for_score(59), kSus);
  EXPECT_EQ(verdict_for_score(60), kHigh);
}

// Pins the sizes and some entries of the phrase tables, so an accidental edit fails here with a
// clear cause instead of as a shifted score elsewhere.
TEST(Scanner, TablesAsFixed) {
  EXPECT_EQ(TEXT_PHRASE_GROUPS().size(), 8u);
  EXPECT_EQ(SCRIPT_PHRASE_GROUPS().size(), 4u);
  std::size_t phrases = 0;
  for (const auto* groups : {&TEXT_PHRASE_GROUPS(), &SCRIPT_PHRASE_GROUPS()}) {
    for (const auto& g : *groups) {
      for (const auto& p : g.phrases) {
        ++phrases;
        // The one-pass matcher relies on this.
        EXPECT_EQ(p, ascii_lower(p));
        // The cast matters because plain char may be signed; a byte such as 0xC3 would then be
        // negative and pass the comparison.
        for (char c : p) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << p;
      }
    }
  }
  EXPECT_EQ(phrases, 39u + 14u);
  EXPECT_EQ(SCRIPT_PHRASE_GROUPS()[3].phrases[1], "currentversion\\run");
  EXPECT_EQ(SCRIPT_PHRASE_GROUPS()[2].score, 40u);
  EXPECT_EQ(TEXT_PHRASE_GROUPS()[6].flag, "Deal Check: guaranteed / passive-income pitch");
  EXPECT_EQ(eicar_marker(), test::eicar_marker_bytes());
}

// Our own executables carry the marker, phrases and rule strings only in
// scrambled form, so scanning them must not raise anything.
TEST(Scanner, OwnBinariesDoNotLookRisky) {
  const char* bin_dir = std::getenv("TOVALI_TEST_BIN_DIR");
  if (!bin_dir) GTEST_SKIP() << "TOVALI_TEST_BIN_DIR is not set";
  const std::filesystem::path dir(bin_dir);
  ASSERT_TRUE(std::filesystem::exists(dir / "tovali-dev")) << "build tovali-dev first";
  for (const char* name : {"tovali-dev", "tovali"}) {
    auto p = dir / name;
    // Only tovali-dev must have been built; tovali is scanned when it is there.
    if (!std::filesystem::exists(p)) continue;
    SCOPED_TRACE(p.string());
    ScanRecord rec = scan_path(p);
    EXPECT_LT(rec.score, 25u);
    // The score check alone would let a weak 10-point flag through, so each flag is reported as a
    // failure of its own, with its text.
    for (const auto& f : rec.flags) ADD_FAILURE() << "flag: " << f;
  }
}

}  // namespace
}  // namespace tovali

namespace tovali {
namespace {

// Runs the command through the shell and returns its standard output; error output is not
// captured. The status is the wait status from pclose, where 0 means a normal exit with code 0. If
// the pipe can't be opened, the status is left as the caller set it, which is why the test below
// starts from -1.
std::string run_capture(const std::string& cmd, int& status) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  status = ::pclose(p);
  return out;
}

TEST(DevTool, ScanAndRulesCommands) {
  const char* bin_dir = std::getenv("TOVALI_TEST_BIN_DIR");
  if (!bin_dir) GTEST_SKIP() << "TOVALI_TEST_BIN_DIR is not set";
  const std::string tool = (std::filesystem::path(bin_dir) / "tovali-dev").string();
  test::TempDir dir;
  auto runkey = dir.write(
      "persist.reg", "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n\"x\"=\"y.exe\"\r\n");
  auto plain = dir.write("plain.txt", "hello");
  int status = -1;
  // The paths are in single quotes for the shell, so they must not contain a single quote
  // themselves. The rules command prints one line per match, rule name and then path, and nothing
  // for the plain file.
  std::string out = run_capture("'" + tool + "' rules '" + runkey.string() + "' '" + plain.string() + "'", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "Tovali_Persistence_Run_Key " + runkey.string() + "\n");

  out = run_capture("'" + tool + "' scan '" + runkey.string() + "' '" + plain.string() + "'", status);
  EXPECT_EQ(status, 0);
  std::vector<Json> lines;
  std::size_t start = 0;
  // Cuts the output at each newline and parses every piece as one JSON record. Text after the last
  // newline would be ignored, so the line count below relies on the tool ending each record with
  // one.
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    auto j = parse_json(out.substr(start, nl - start));
    ASSERT_TRUE(j.ok()) << j;
    lines.push_back(*j);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["fileName"], "persist.reg");
  // .reg is risky (25) plus the halved persistence phrase (10); the rule's
  // floor of 30 is below that.
  EXPECT_EQ(lines[0]["score"], 35);
  // The risky type, the persistence phrase and the pattern rule: the rule is still listed although
  // its floor did not change the score.
  EXPECT_EQ(lines[0]["flags"].size(), 3u);
  EXPECT_EQ(lines[1]["score"], 0);
  // The SHA-256 of the five bytes "hello" with no newline, so it also shows that the records
  // follow the order of the arguments.
  EXPECT_EQ(lines[1]["sha256"], "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
}

}  // namespace
}  // namespace tovali
