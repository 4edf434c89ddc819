// kill -9 soak of the quarantine vault.
//
// The driver starts a worker process on one data folder again and again
// and kills it with SIGKILL after a random few milliseconds. Each worker
// runs the program's own start-up (data-folder lock, saved state, the
// start-up pass over the vault), then quarantines and restores the soak's
// files as fast as it can: small files on the data folder's file system
// (renames) and larger ones on another file system (copies through a
// temporary name). After the last kill one more start-up runs, every item
// is restored, and the driver checks that
//   - every file in the vault is listed and every listed item has its file,
//   - every soak file exists whole somewhere, and none is lost,
//   - no file under a user folder is torn (each is a complete soak file).
// It prints the figures and exits 1 when anything was lost.
//
//   state_soak [--kills N] [--seed S] [--keep DIR]
//   state_soak worker DATA SAME_FS_DIR OTHER_FS_DIR SEED

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/app/app.h"
#include "core/wiring/load_state.h"
#include "core/shield/quarantine_commands.h"
#include "core/shield/scan/scanner.h"
#include "core/shield/vault/vault.h"
#include "platform/fake/fake_desktop.h"
#include "platform/linux/linux_file_ops.h"
#include "util/files.h"
#include "util/text.h"

extern char** environ;

namespace tovali {
namespace {
namespace fs = std::filesystem;

struct SoakFile {
  std::string name;
  bool other_fs;
  std::size_t size;
};

std::vector<SoakFile> soak_files() {
  std::vector<SoakFile> out;
  for (int i = 0; i < 24; ++i) out.push_back({"small-" + std::to_string(i) + ".exe", false, 512u + 97u * i});
  for (int i = 0; i < 6; ++i) out.push_back({"copy-" + std::to_string(i) + ".bin", true, (256u << 10) * (i + 1)});
  out.push_back({"large.iso", true, 8u << 20});
  return out;
}

std::string content_of(const SoakFile& f) {
  std::string out = "soak:" + f.name + "\n";
  std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>()(f.name)));
  while (out.size() < f.size) out.push_back(static_cast<char>('a' + rng() % 26));
  out.resize(f.size);
  return out;
}

ShieldScanner soak_scanner() {
  ShieldScanner s;
  s.sha256 = [](const fs::path& p) { return sha256_file(p); };
  s.scan = [](App& app, const fs::path& p) {
    ScanRecord r;
    r.path = path_to_text(p);
    r.file_name = path_to_text(p.filename());
    r.score = 80;
    r.flags = {"Soak file"};
    auto h = sha256_file(p);
    if (h.ok()) r.sha256 = *h;
    r.timestamp_secs = app.now_secs();
    return r;
  };
  return s;
}

bool is_plain_user_file(const fs::directory_entry& e) {
  std::string name = e.path().filename().string();
  std::error_code ec;
  return !name.starts_with(".") && e.symlink_status(ec).type() == fs::file_type::regular;
}

int worker(const fs::path& data, const fs::path& same, const fs::path& other, unsigned seed) {
  LinuxFileOps files;
  FakeKnownFolders known;
  known.downloads_dir = same;
  App app(Config{}, Platform{.file_ops = &files, .known_folders = &known});
  if (auto r = app.data_dir_lock.acquire(data); !r.ok()) {
    std::fprintf(stderr, "worker: %s\n", r.error().message.c_str());
    return 3;
  }
  PassThroughSecretStore secrets;
  load_saved_state(app, data, secrets);
  app.state.data_dir.set(data);
  ShieldScanner scanner = soak_scanner();
  std::mt19937 rng(seed);
  for (;;) {
    std::vector<fs::path> present;
    for (const auto* dir : {&same, &other}) {
      std::error_code ec;
      for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec))
        if (is_plain_user_file(*it)) present.push_back(it->path());
    }
    auto items = app.state.quarantine_items.copy();
    bool quarantine = !present.empty() && (items.empty() || rng() % 2 == 0);
    if (quarantine) {
      (void)quarantine_path(app, scanner, present[rng() % present.size()].string());
    } else if (!items.empty()) {
      (void)restore_quarantine(app, scanner, items[rng() % items.size()].id);
    }
  }
}

// ---- driver ----

struct Figures {
  int kills = 0, files = 0, vault_unlisted = 0, listed_missing = 0, lost = 0, torn = 0, duplicates = 0;
  int recovered = 0, temps_removed = 0, leftover_temps = 0, restore_failures = 0, wrong_origin = 0;
};

int count_log(const std::string& log, const std::string& before, const std::string& after) {
  int total = 0;
  for (std::size_t pos = 0; (pos = log.find(before, pos)) != std::string::npos;) {
    pos += before.size();
    std::size_t end = log.find(after, pos);
    if (end == std::string::npos) break;
    total += std::atoi(log.substr(pos, end - pos).c_str());
  }
  return total;
}

pid_t spawn_worker(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// A folder on another file system than `base`: a tmpfs when this process
// may mount one, else /dev/shm when it differs, else none.
std::optional<fs::path> other_file_system(const fs::path& base, bool& mounted) {
  fs::path dir = base / "other-fs";
  fs::create_directories(dir);
  if (::mount("tovali-soak", dir.c_str(), "tmpfs", 0, "size=64m") == 0) {
    mounted = true;
    return dir;
  }
  struct stat a{}, b{};
  if (::stat(base.c_str(), &a) == 0 && ::stat("/dev/shm", &b) == 0 && a.st_dev != b.st_dev &&
      ::access("/dev/shm", W_OK) == 0) {
    fs::path shm = fs::path("/dev/shm") / ("tovali-soak-" + std::to_string(::getpid()));
    fs::create_directories(shm);
    return shm;
  }
  return std::nullopt;
}

int driver(int kills, unsigned seed, std::optional<fs::path> keep) {
  fs::path base = keep ? *keep : fs::temp_directory_path() / ("tovali-soak-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  fs::path data = base / "data", same = base / "home/Downloads", log = base / "workers.log";
  fs::create_directories(same);
  bool mounted = false;
  auto other_opt = other_file_system(base, mounted);
  fs::path other = other_opt ? *other_opt : base / "home/Other";
  fs::create_directories(other);
  std::printf("soak: data %s, same fs %s, other fs %s%s\n", data.c_str(), same.c_str(), other.c_str(),
              other_opt ? "" : " (no second file system here: copies are not exercised)");

  auto files = soak_files();
  std::map<std::string, std::string> contents;  // content -> name
  for (const auto& f : files) {
    std::string c = content_of(f);
    contents[c] = f.name;
    std::ofstream((f.other_fs ? other : same) / f.name, std::ios::binary) << c;
  }

  Figures fig;
  fig.files = static_cast<int>(files.size());
  std::mt19937 rng(seed);
  auto started = std::chrono::steady_clock::now();
  for (int k = 0; k < kills; ++k) {
    pid_t pid = spawn_worker({"state_soak", "worker", data.string(), same.string(), other.string(),
                              std::to_string(rng())},
                             log);
    if (pid < 0) {
      std::fprintf(stderr, "soak: cannot start a worker\n");
      return 2;
    }
    // A real kill needs real time: anywhere from the worker's start-up to
    // the middle of a large copy.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 150000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
      std::fprintf(stderr, "soak: a worker ended by itself with %d (see %s)\n", WEXITSTATUS(status), log.c_str());
      return 2;
    }
    ++fig.kills;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // The last start-up, in this process, then everything back out.
  LinuxFileOps fops;
  std::map<std::string, std::string> origin_of;  // vault id -> originalPath before restore
  {
    ::fflush(stderr);
    int saved_err = ::dup(STDERR_FILENO);
    int lf = ::open(log.c_str(), O_WRONLY | O_APPEND);
    ::dup2(lf, STDERR_FILENO);
    FakeKnownFolders known;
    known.downloads_dir = same;
    App app(Config{}, Platform{.file_ops = &fops, .known_folders = &known});
    if (!app.data_dir_lock.acquire(data).ok()) return 2;
    PassThroughSecretStore secrets;
    load_saved_state(app, data, secrets);
    app.state.data_dir.set(data);
    ::fflush(stderr);
    ::dup2(saved_err, STDERR_FILENO);
    ::close(lf);
    ::close(saved_err);

    auto items = app.state.quarantine_items.copy();
    std::set<std::string> listed;
    for (const auto& q : items) {
      listed.insert(q.id);
      if (!fs::exists(vault_dir(data) / q.id)) ++fig.listed_missing;
    }
    std::error_code ec;
    for (fs::directory_iterator it(vault_dir(data), ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (!listed.count(name)) ++fig.vault_unlisted;
    }
    ShieldScanner scanner = soak_scanner();
    for (const auto& q : items) {
      auto content = read_file(vault_dir(data) / q.id);
      if (content && contents.count(*content)) {
        fs::path want = fs::path(q.original_path).filename();
        std::string name = contents[*content];
        if (want != name) ++fig.wrong_origin;
      }
      if (!restore_quarantine(app, scanner, q.id).ok()) ++fig.restore_failures;
    }
  }

  // Every soak file whole somewhere; nothing torn under a user folder.
  std::map<std::string, int> copies;
  for (const auto* dir : {&same, &other}) {
    for (auto& e : fs::directory_iterator(*dir)) {
      std::string name = e.path().filename().string();
      if (name.starts_with(".")) {
        if (is_temp_file_name(name)) ++fig.leftover_temps;
        continue;
      }
      auto content = read_file(e.path());
      if (!content || !contents.count(*content)) {
        ++fig.torn;
        std::fprintf(stderr, "soak: torn or foreign file %s\n", e.path().c_str());
        continue;
      }
      ++copies[contents[*content]];
    }
  }
  for (auto& e : fs::directory_iterator(vault_dir(data))) {
    auto content = read_file(e.path());
    if (content && contents.count(*content)) ++copies[contents[*content]];
  }
  for (const auto& f : files) {
    int n = copies[f.name];
    if (n == 0) {
      ++fig.lost;
      std::fprintf(stderr, "soak: lost %s\n", f.name.c_str());
    }
    if (n > 1) fig.duplicates += n - 1;
  }
  std::string wlog = read_file(log).value_or("");
  fig.recovered = count_log(wlog, "tovali: listed ", " file(s) again");
  fig.temps_removed = count_log(wlog, "tovali: removed ", " temporary file(s)");
  int finished = 0;
  for (std::size_t pos = 0; (pos = wlog.find("finished an interrupted move", pos)) != std::string::npos; ++pos) ++finished;
  std::string audit = read_file(data / kAuditLogFileName).value_or("");
  auto count = [&](const std::string& needle) {
    int n = 0;
    for (std::size_t pos = 0; (pos = audit.find(needle, pos)) != std::string::npos; pos += needle.size()) ++n;
    return n;
  };
  int quarantines = count("\"action\":\"manual_quarantine\""), restores = count("\"action\":\"restore\"");

  std::printf(
      "soak: %d kills in %.1f s, %d files, %d quarantines and %d restores begun (audit lines); start-up pass: %d unlisted vault file(s) listed again, %d interrupted "
      "move(s) finished, %d temporary file(s) removed\n"
      "soak: at the end: %d vault file(s) unlisted, %d listed item(s) without a file, %d restore failure(s), "
      "%d recovered item(s) with another file's origin, %d lost, %d torn, %d duplicate(s), %d temporary file(s) "
      "left in user folders\n",
      fig.kills, secs, fig.files, quarantines, restores, fig.recovered, finished, fig.temps_removed, fig.vault_unlisted, fig.listed_missing,
      fig.restore_failures, fig.wrong_origin, fig.lost, fig.torn, fig.duplicates, fig.leftover_temps);
  if (mounted) ::umount2(other.c_str(), MNT_DETACH);
  if (!keep) {
    fs::remove_all(base);
    if (other_opt && !mounted) fs::remove_all(other);
  }
  bool bad = fig.vault_unlisted || fig.listed_missing || fig.lost || fig.torn || fig.restore_failures;
  return bad ? 1 : 0;
}

}  // namespace
}  // namespace tovali

int main(int argc, char** argv) {
  using namespace tovali;
  if (argc >= 2 && std::string(argv[1]) == "worker") {
    if (argc != 6) return 2;
    return worker(argv[2], argv[3], argv[4], static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10)));
  }
  int kills = 220;
  unsigned seed = 1;
  std::optional<std::filesystem::path> keep;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--kills" && i + 1 < argc) kills = std::atoi(argv[++i]);
    else if (a == "--seed" && i + 1 < argc) seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--keep" && i + 1 < argc) keep = argv[++i];
    else {
      std::fprintf(stderr, "usage: state_soak [--kills N] [--seed S] [--keep DIR]\n");
      return 2;
    }
  }
  return driver(kills, seed, keep);
}
