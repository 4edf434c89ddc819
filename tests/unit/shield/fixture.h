#pragma once
// A File Shield test bench: an App on a temporary data folder with
// recording fakes, and a stand-in scanner whose score is written into the
// test file itself ("score:70 ...").

#include <openssl/evp.h>
#include <sys/mount.h>

#include <cerrno>
#include <optional>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/app/dispatcher.h"
#include "core/shield/commands.h"
#include "core/shield/quarantine_commands.h"
#include "core/shield/scan/scanner.h"
#include "core/shield/vault/vault.h"
#include "core/shield/watch/scan_history.h"
#include "core/shield/watcher_setup.h"
#include "core/wiring/load_state.h"
#include "core/wiring/make_app.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_event_sink.h"
#include "platform/fake/fake_file_ops.h"
#include "platform/fake/fake_state_writer.h"
#include "platform/linux/linux_file_ops.h"
#include "platform/secret_store.h"
#include "support/call.h"
#include "support/shield_fakes.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/text.h"

namespace tovali::shield_test {

inline std::string hex_sha256(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  char buf[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    out += buf;
  }
  return out;
}

// prefix + n, built by appending (g++ 12 at -O3 warns falsely on "lit" + string).
// Writes a file whole, making its folder.
inline void put(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  FILE* f = std::fopen(p.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A same-size save the way editors make one: a new file renamed over.
inline void save_over(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::path tmp = p.parent_path() / ".save-tmp";
  put(tmp, bytes);
  std::filesystem::rename(tmp, p);
}

inline std::string numbered(std::string prefix, std::uint64_t n) {
  prefix += std::to_string(n);
  return prefix;
}

inline std::uint32_t score_of(const std::string& bytes) {
  if (!bytes.starts_with("score:")) return 0;
  return static_cast<std::uint32_t>(std::stoul(bytes.substr(6)));
}

inline test::StandInScanner test_scanner(std::vector<std::string>* scanned = nullptr, std::mutex* mu = nullptr) {
  test::StandInScanner s;
  s.scan_with = [scanned, mu](App& app, const std::filesystem::path& p) {
    if (scanned) {
      std::lock_guard lock(*mu);
      scanned->push_back(p.string());
    }
    ScanRecord r;
    auto bytes = read_file(p);
    r.path = path_to_text(p);
    r.file_name = path_to_text(p.filename());
    r.score = bytes ? score_of(*bytes) : 0;
    if (r.score >= 25) r.flags = {"Flag for " + r.file_name};
    if (bytes) r.sha256 = hex_sha256(*bytes);
    r.size_bytes = bytes ? bytes->size() : 0;
    r.verdict = r.score >= 60 ? "High risk" : r.score >= 25 ? "Suspicious" : "No local red flags found";
    r.timestamp_secs = app.now_secs();
    r.id = r.timestamp_secs * 1000 + r.score;
    return r;
  };
  // Hashing is the file's own SHA-256.
  return s;
}

inline constexpr std::int64_t kNow = 1700000000;

struct Bench {
  test::TempDir tmp;
  FakeClock clock = FakeClock::at_secs(kNow);
  RecordingEvents events;
  FakeFileOps fake_files;
  LinuxFileOps real_files;
  FakeKnownFolders known;
  FakeOpener opener;
  FakeStateWriter writer;  // writes for real until told to fail
  std::vector<std::string> scanned;
  std::mutex scanned_mu;
  std::unique_ptr<App> owner;
  App& app;

  // `fake_moves`: vault moves go through the scriptable fake.
  explicit Bench(bool fake_moves = false, bool with_data_dir = true)
      : owner(make_app(Config{}, Platform{.clock = &clock,
                                          .events = &events,
                                          .file_ops = fake_moves ? static_cast<FileOps*>(&fake_files) : &real_files,
                                          .known_folders = &known,
                                          .opener = &opener,
                                          .revealer = &opener,
                                          .state_writer = &writer})),
        app(*owner) {
    bind_shield_commands(app.dispatcher(), std::make_shared<test::StandInScanner>(test_scanner(&scanned, &scanned_mu)));
    if (with_data_dir) app.state.data_dir.set(data());
  }
  std::filesystem::path data() const { return tmp / "data"; }
  std::filesystem::path vault() const { return tmp / "data" / "quarantine"; }
  std::string audit() const {
    auto t = read_file(data() / "audit-log.jsonl");
    return t ? *t : std::string();
  }
  std::string file(const std::string& rel) const {
    auto t = read_file(tmp / rel);
    return t ? *t : std::string("<missing>");
  }
  test::CallResult call(const std::string& name, const Json& args = Json::object()) {
    return test::call(app, name, args);
  }
};

// A second process's view of the folder: a fresh App that loads it.
struct Restarted {
  FakeClock clock = FakeClock::at_secs(kNow + 60);
  FakeKnownFolders known;
  std::unique_ptr<App> owner = make_app(Config{}, Platform{.clock = &clock, .known_folders = &known});
  App& app = *owner;
  explicit Restarted(const std::filesystem::path& dir, std::optional<std::filesystem::path> downloads = std::nullopt) {
    known.downloads_dir = std::move(downloads);
    PassThroughSecretStore secrets;
    load_saved_state(app, dir, secrets);
  }
  std::vector<QuarantineItem> items() { return app.state.quarantine_items.copy(); }
};

// A small tmpfs of its own, a file system apart from everything else;
// unmounted again when it goes. `why` says what refused the mount (it
// needs root).
struct TmpfsMount {
  test::TempDir at;
  bool mounted = false;
  std::string why;
  explicit TmpfsMount(const std::string& size) {
    mounted = ::mount("tovali-test", at.path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    if (!mounted) why = "cannot mount a tmpfs here (needs root): " + os_error_text(errno);
  }
  ~TmpfsMount() {
    if (mounted) ::umount2(at.path().c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  std::filesystem::path operator/(std::string_view name) const { return at / name; }
};

inline bool present(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
}

}  // namespace tovali::shield_test
