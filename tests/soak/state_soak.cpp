// kill -9 soak of the quarantine vault.
//
// The driver starts a worker process on one data folder again and again
// and kills it with SIGKILL once it has written a random 0-2 more audit
// lines (however long a starved machine takes), then after a random few
// milliseconds more. Each worker
// runs the program's own start-up (data-folder lock, saved state, the
// start-up pass over the vault), then quarantines and restores the soak's
// files as fast as it can: small files on the data folder's file system
// (renames) and larger ones on another file system (copies through a
// temporary name). After the last kill one more start-up runs, every item
// is restored, and the driver checks that
//   - every file in the vault is listed and every listed item has its file,
//   - every soak file exists whole somewhere, and none is lost,
//   - no file under a user folder is torn (each is a complete soak file),
//   - no hidden name of a move is left in a user folder or noted in the
//     vault.
// It prints the figures and exits 1 when anything was lost or left hidden,
// or when the
// workers began fewer quarantines or restores than a quarter of the kills
// (the kills then met too little work to test anything).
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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/app/app.h"
#include "core/shield/quarantine_commands.h"
#include "core/shield/scan/scanner.h"
#include "core/shield/vault/vault.h"
#include "core/wiring/load_state.h"
#include "core/wiring/make_app.h"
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

// Every file scores high, so each quarantine moves it.
class SoakScanner final : public ShieldScanner {
 public:
  ScanRecord scan(App& app, const fs::path& p) const override {
    ScanRecord r;
    r.path = path_to_text(p);
    r.file_name = path_to_text(p.filename());
    r.score = 80;
    r.flags = {"Soak file"};
    auto h = sha256_file(p);
    if (h.ok()) r.sha256 = *h;
    r.timestamp_secs = app.now_secs();
    return r;
  }
  Result<std::string> sha256(const fs::path& p) const override { return sha256_file(p); }
};

bool is_plain_user_file(const fs::directory_entry& e) {
  std::string name = e.path().filename().string();
  std::error_code ec;
  return !name.starts_with(".") && e.symlink_status(ec).type() == fs::file_type::regular;
}

int worker(const fs::path& data, const fs::path& same, const fs::path& other, unsigned seed) {
  LinuxFileOps files;
  FakeKnownFolders known;
  known.downloads_dir = same;
  auto owner = make_app(Config{}, Platform{.file_ops = &files, .known_folders = &known});
  App& app = *owner;
  if (auto r = app.data_dir_lock.acquire(data); !r.ok()) {
    std::fprintf(stderr, "worker: %s\n", r.error().message.c_str());
    return 3;
  }
  PassThroughSecretStore secrets;
  load_saved_state(app, data, secrets);
  app.state.data_dir.set(data);
  const SoakScanner scanner;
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
  int quarantines = 0, restores = 0;  // begun by the workers: their audit lines
};

// The longest a kill waits for a worker's next audit lines. Only a worker
// that hangs takes this long, however starved the machine.
constexpr auto kProgressBound = std::chrono::seconds(60);

// A run whose kills met too little work tested nothing: the workers must
// begin at least this share of the kills in quarantines, and as many
// restores. Each kill waits for one audit line on average, and a normal
// run begins more quarantines than kills, and as many restores.
constexpr int kWorkFloorDivisor = 4;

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

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t pos = 0; (pos = text.find(needle, pos)) != std::string::npos; pos += needle.size()) ++n;
  return n;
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

// The number of lines in the audit log so far. The log is only appended
// to, so each look reads just what was added since the last one.
class AuditLines {
 public:
  explicit AuditLines(fs::path path) : path_(std::move(path)) {}
  long count() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return lines_;
    in.seekg(offset_);
    char buf[1 << 16];
    for (;;) {
      in.read(buf, sizeof buf);
      const std::streamsize n = in.gcount();
      if (n <= 0) break;
      lines_ += std::count(buf, buf + n, '\n');
      offset_ += n;
    }
    return lines_;
  }

 private:
  fs::path path_;
  std::streamoff offset_ = 0;
  long lines_ = 0;
};

// The entries of `dir`; none when it is absent or unreadable (a vault that
// no quarantine has made yet is an empty one).
std::vector<fs::directory_entry> entries_of(const fs::path& dir) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(*it);
  return out;
}

struct Folders {
  fs::path base, data, same, other, log;
};

// What the driver leaves outside its own memory. However it ends (a
// return, an exception), a worker still running is killed and the tmpfs
// unmounted; the folders go only when `remove` is set, so a failure keeps
// the log it points to.
struct Scratch {
  fs::path base;
  std::optional<fs::path> other;
  bool mounted = false, remove = false;
  pid_t worker = -1;
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (worker > 0) {
      ::kill(worker, SIGKILL);
      ::waitpid(worker, nullptr, 0);
    }
    if (mounted) ::umount2(other->c_str(), MNT_DETACH);
    if (!remove) return;
    std::error_code ec;
    fs::remove_all(base, ec);
    if (other && !mounted) fs::remove_all(*other, ec);
  }
};

// A folder on another file system than `base`: a tmpfs when this process
// may mount one, else /dev/shm when it differs, else none.
std::optional<fs::path> other_file_system(const fs::path& base, bool& mounted) {
  fs::path dir = base / "other-fs";
  fs::create_directories(dir);
  if (::mount("tovali-soak", dir.c_str(), "tmpfs", 0, "size=64m") == 0) {
    mounted = true;
    return dir;
  }
  struct stat a {
  }, b{};
  if (::stat(base.c_str(), &a) == 0 && ::stat("/dev/shm", &b) == 0 && a.st_dev != b.st_dev &&
      ::access("/dev/shm", W_OK) == 0) {
    fs::path shm = fs::path("/dev/shm") / ("tovali-soak-" + std::to_string(::getpid()));
    fs::create_directories(shm);
    return shm;
  }
  return std::nullopt;
}

// Starts and kills the workers. A kill first waits, however long a starved
// machine takes, until the worker has written 0–2 more audit lines (each a
// quarantine or a restore gone through; none lets the kill land in the
// start-up), then a random 2–152 ms more: anywhere up to the middle of a
// large copy. 0, or 2 when a worker could not start, ended by itself or
// hung.
int kill_workers(int kills, std::mt19937& rng, Scratch& scratch, const Folders& f, Figures& fig) {
  AuditLines audit(f.data / kAuditLogFileName);
  for (int k = 0; k < kills; ++k) {
    const long want = audit.count() + static_cast<long>(rng() % 3);
    scratch.worker = spawn_worker(
        {"state_soak", "worker", f.data.string(), f.same.string(), f.other.string(), std::to_string(rng())}, f.log);
    if (scratch.worker < 0) {
      std::fprintf(stderr, "soak: cannot start a worker\n");
      return 2;
    }
    const auto deadline = std::chrono::steady_clock::now() + kProgressBound;
    int status = 0;
    bool gone = false;
    while (audit.count() < want && !(gone = ::waitpid(scratch.worker, &status, WNOHANG) == scratch.worker)) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "soak: a worker wrote no audit line in %lld s (see %s)\n",
                     static_cast<long long>(kProgressBound.count()), f.log.c_str());
        return 2;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!gone) {
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 150000));
      ::kill(scratch.worker, SIGKILL);
      ::waitpid(scratch.worker, &status, 0);
    }
    scratch.worker = -1;
    if (gone || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
      std::fprintf(stderr, "soak: a worker ended by itself (%s %d, see %s)\n",
                   WIFEXITED(status) ? "exit code" : "signal",
                   WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status), f.log.c_str());
      return 2;
    }
    ++fig.kills;
  }
  return 0;
}

// Standard error into `log` while it lives.
class StderrTo {
 public:
  explicit StderrTo(const fs::path& log) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd >= 0) {
      ::dup2(fd, STDERR_FILENO);
      ::close(fd);
    }
  }
  ~StderrTo() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StderrTo(const StderrTo&) = delete;
  StderrTo& operator=(const StderrTo&) = delete;

 private:
  int saved_ = -1;
};

// The last start-up, in this process (its log among the workers'), then
// every item restored. 0, or 2 when the data folder could not be taken.
int last_start_up(const Folders& f, std::map<std::string, std::string>& contents, Figures& fig) {
  LinuxFileOps fops;
  FakeKnownFolders known;
  known.downloads_dir = f.same;
  auto owner = make_app(Config{}, Platform{.file_ops = &fops, .known_folders = &known});
  App& app = *owner;
  {
    StderrTo to_log(f.log);
    if (!app.data_dir_lock.acquire(f.data).ok()) return 2;
    PassThroughSecretStore secrets;
    load_saved_state(app, f.data, secrets);
    app.state.data_dir.set(f.data);
  }
  const fs::path vault = vault_dir(f.data);
  auto items = app.state.quarantine_items.copy();
  std::set<std::string> listed;
  for (const auto& q : items) {
    listed.insert(q.id);
    std::error_code ec;
    if (!fs::exists(vault / q.id, ec)) ++fig.listed_missing;
  }
  for (const auto& e : entries_of(vault))
    if (!listed.count(e.path().filename().string())) ++fig.vault_unlisted;
  const SoakScanner scanner;
  for (const auto& q : items) {
    auto content = read_file(vault / q.id);
    if (content && contents.count(*content)) {
      fs::path want = fs::path(q.original_path).filename();
      if (want != contents[*content]) ++fig.wrong_origin;
    }
    if (!restore_quarantine(app, scanner, q.id).ok()) ++fig.restore_failures;
  }
  return 0;
}

// Every soak file whole somewhere; nothing torn under a user folder.
void count_copies(const Folders& f, const std::vector<SoakFile>& files, std::map<std::string, std::string>& contents,
                  Figures& fig) {
  std::map<std::string, int> copies;
  for (const auto* dir : {&f.same, &f.other}) {
    for (const auto& e : entries_of(*dir)) {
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
  for (const auto& e : entries_of(vault_dir(f.data))) {
    // A note of a hidden name outlives its start-up only by a fault.
    if (e.path().filename().string().starts_with(kHiddenNotePrefix)) ++fig.leftover_temps;
    auto content = read_file(e.path());
    if (content && contents.count(*content)) ++copies[contents[*content]];
  }
  for (const auto& file : files) {
    int n = copies[file.name];
    if (n == 0) {
      ++fig.lost;
      std::fprintf(stderr, "soak: lost %s\n", file.name.c_str());
    }
    if (n > 1) fig.duplicates += n - 1;
  }
}

int driver(int kills, unsigned seed, std::optional<fs::path> keep) {
  Scratch scratch;
  Folders f;
  f.base = keep ? *keep : fs::temp_directory_path() / ("tovali-soak-" + std::to_string(::getpid()));
  fs::remove_all(f.base);
  fs::create_directories(f.base);
  scratch.base = f.base;
  f.data = f.base / "data";
  f.same = f.base / "home/Downloads";
  f.log = f.base / "workers.log";
  fs::create_directories(f.same);
  scratch.other = other_file_system(f.base, scratch.mounted);
  f.other = scratch.other ? *scratch.other : f.base / "home/Other";
  fs::create_directories(f.other);
  std::printf("soak: data %s, same fs %s, other fs %s%s\n", f.data.c_str(), f.same.c_str(), f.other.c_str(),
              scratch.other ? "" : " (no second file system here: copies are not exercised)");

  auto files = soak_files();
  std::map<std::string, std::string> contents;  // content -> name
  for (const auto& file : files) {
    std::string c = content_of(file);
    contents[c] = file.name;
    std::ofstream((file.other_fs ? f.other : f.same) / file.name, std::ios::binary) << c;
  }

  Figures fig;
  fig.files = static_cast<int>(files.size());
  std::mt19937 rng(seed);
  auto started = std::chrono::steady_clock::now();
  if (int r = kill_workers(kills, rng, scratch, f, fig); r != 0) return r;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The workers' own work, before the last start-up restores everything.
  const std::string audit = read_file(f.data / kAuditLogFileName).value_or("");
  fig.quarantines = count_of(audit, "\"action\":\"manual_quarantine\"");
  fig.restores = count_of(audit, "\"action\":\"restore\"");

  if (int r = last_start_up(f, contents, fig); r != 0) return r;
  count_copies(f, files, contents, fig);
  std::string wlog = read_file(f.log).value_or("");
  fig.recovered = count_log(wlog, "tovali: listed ", " file(s) again");
  fig.temps_removed = count_log(wlog, "tovali: removed ", " temporary file(s)");
  const int finished = count_of(wlog, "finished an interrupted move");
  const int floor = kills / kWorkFloorDivisor;

  std::printf(
      "soak: %d kills in %.1f s, %d files, %d quarantines and %d restores begun by the workers (audit lines; at "
      "least %d of each needed); start-up pass: %d unlisted vault file(s) listed again, %d interrupted "
      "move(s) finished, %d temporary file(s) removed\n"
      "soak: at the end: %d vault file(s) unlisted, %d listed item(s) without a file, %d restore failure(s), "
      "%d recovered item(s) with another file's origin, %d lost, %d torn, %d duplicate(s), %d temporary file(s) "
      "left in user folders\n",
      fig.kills, secs, fig.files, fig.quarantines, fig.restores, floor, fig.recovered, finished, fig.temps_removed,
      fig.vault_unlisted, fig.listed_missing, fig.restore_failures, fig.wrong_origin, fig.lost, fig.torn,
      fig.duplicates, fig.leftover_temps);
  const bool too_little = fig.quarantines < floor || fig.restores < floor;
  if (too_little)
    std::fprintf(stderr, "soak: the kills met too little work: %d quarantines and %d restores, fewer than %d\n",
                 fig.quarantines, fig.restores, floor);
  scratch.remove = !keep;
  bool bad =
      fig.vault_unlisted || fig.listed_missing || fig.lost || fig.torn || fig.restore_failures || fig.leftover_temps;
  return bad || too_little ? 1 : 0;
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
  // Caught so that the driver's guards unwind: the tmpfs is never left mounted.
  try {
    return driver(kills, seed, keep);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak: %s\n", e.what());
    return 2;
  }
}
