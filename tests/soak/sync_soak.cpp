// kill -9 soak of the account sync against the stub service.
//
// The driver signs in once through `tovali-dev invoke`, then runs rounds:
// it appends 100 new events to the data folder's queue file (no program
// runs then), starts `tovali-dev serve --background` (the start-up begins a
// sync pass whose flush uploads them to a slow stub, every upload delayed),
// kills it with SIGKILL at a random point of that flush, and starts it again
// until the queue is empty. At the end it checks that
//   - every event reached the service,
//   - no event arrived more than twice, and the extra copies are at most one
//     per kill (the upload in flight when it came).
// It prints the figures and exits 1 when anything was lost or repeated.
//
//   sync_soak TOVALI_DEV [--rounds N] [--events N] [--delay-ms N] [--seed S]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/account/queue.h"
#include "stub/stub_account_service.h"
#include "util/files.h"
#include "util/json.h"

extern char** environ;

namespace tovali {
namespace {
namespace fs = std::filesystem;

struct Options {
  std::string dev;
  int rounds = 20;
  int events = 100;
  int delay_ms = 4;
  unsigned seed = 0;
  bool verbose = false;
};

// Starts `argv` with `env` (and nothing inherited), input from /dev/null,
// output to `log`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log) {
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

std::size_t queued_rows(const fs::path& data) {
  auto text = read_file(data / kEventQueueFile);
  if (!text) return 0;
  auto rows = parse_event_queue(*text);
  return rows.ok() ? rows->size() : 0;
}

int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}
bool exited(pid_t pid, int& status) { return ::waitpid(pid, &status, WNOHANG) == pid; }

// Appends `count` new events, numbered on from `next_event`, to the queue file.
bool append_events(const fs::path& data, int count, int& next_event) {
  auto rows = parse_event_queue(read_file(data / kEventQueueFile).value_or("[]"));
  std::vector<QueuedEvent> queue = rows.ok() ? *rows : std::vector<QueuedEvent>{};
  const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
  for (int i = 0; i < count; ++i) {
    Json p = Json::object();
    p["n"] = next_event++;
    queue.push_back(QueuedEvent{"scan_events", p, 0, now, now});
  }
  return write_text_file(data / kEventQueueFile, serialize_event_queue(queue)).ok();
}

// Starts the program again and lets it run until everything is out; false
// when it cannot start or the queue does not empty.
bool drain(const std::function<pid_t()>& serve, const fs::path& data, const fs::path& log, int& runs) {
  if (queued_rows(data) == 0) return true;
  pid_t again = serve();
  if (again < 0) return false;
  ++runs;
  int status = 0;
  const auto t1 = std::chrono::steady_clock::now();
  while (queued_rows(data) > 0 && !exited(again, status)) {
    if (std::chrono::steady_clock::now() - t1 > std::chrono::seconds(60)) {
      std::fprintf(stderr, "soak: the queue does not empty (see %s)\n", log.c_str());
      ::kill(again, SIGKILL);
      wait_for(again);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(again, SIGTERM);
  wait_for(again);
  return true;
}

struct Tally {
  int rounds = 0, kills = 0, runs = 0, events = 0;
  double secs = 0;
};

// The figures, and whether every event arrived, none more than twice and
// the extra copies at most one per kill. The folder is removed when so.
int report(const std::map<int, int>& arrived, const Tally& t, const fs::path& root) {
  int missing = 0, extra = 0, most = 0;
  for (int n = 0; n < t.events; ++n) {
    auto it = arrived.find(n);
    int copies = it == arrived.end() ? 0 : it->second;
    if (copies == 0) ++missing;
    else extra += copies - 1;
    most = std::max(most, copies);
  }
  std::printf(
      "sync soak: %d events in %d rounds, %d kills, %d runs, %.1f s; %d missing, %d extra copies, at most %d of one\n",
      t.events, t.rounds, t.kills, t.runs, t.secs, missing, extra, most);
  const bool good = missing == 0 && extra <= t.kills && most <= 2;
  if (good) fs::remove_all(root);
  else std::fprintf(stderr, "soak: kept %s\n", root.c_str());
  return good ? 0 : 1;
}

int run(const Options& o) {
  char tmpl[] = "/tmp/tovali-sync-soak-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path data = root / "data", log = root / "dev.log";
  fs::create_directories(root / "home");
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);

  std::mutex mu;
  std::map<int, int> arrived;  // event number -> copies
  std::atomic<int> uploads{0};
  stub::StubAccountService service;
  service.handle("POST", "/rest/v1/scan_events", [&](const stub::RecordedRequest& rq) {
    std::this_thread::sleep_for(std::chrono::milliseconds(o.delay_ms));
    auto body = parse_json(rq.body);
    if (body.ok() && body->is_object() && body->contains("n")) {
      std::lock_guard lock(mu);
      ++arrived[body->at("n").get<int>()];
    }
    ++uploads;
    return stub::StubReply{201, ""};
  });
  {
    std::ofstream cfg(root / "config.json");
    cfg << R"({"ACCOUNT_BASE_URL":")" << service.base_url()
        << R"(","ACCOUNT_PUBLISHABLE_KEY":"sb_publishable_0123456789abcdefghijklmnopqrstu"})";
  }
  // No session bus, so no keyring: the session file is kept in clear, as
  // the tool is told to explicitly.
  const std::vector<std::string> env = {
      "PATH=/usr/bin:/bin", "HOME=" + (root / "home").string(), "XDG_RUNTIME_DIR=" + (root / "run").string(),
      "XDG_DATA_HOME=" + (root / "home/.local/share").string(), "XDG_CONFIG_HOME=" + (root / "home/.config").string()};
  auto base = [&](const char* cmd) {
    return std::vector<std::string>{o.dev,        cmd,           "--config",          (root / "config.json").string(),
                                    "--data-dir", data.string(), "--unsealed-session"};
  };
  // A running program whose start-up begins a sync pass; it stays up until
  // SIGTERM, so the pass always runs to its end unless killed.
  auto serve = [&] {
    auto argv = base("serve");
    argv.push_back("--background");
    return spawn(argv, env, log);
  };

  auto sign_in = base("invoke");
  sign_in.push_back("account_sign_in");
  sign_in.push_back(R"({"email":"soak@example.com","password":"right-password"})");
  pid_t in = spawn(sign_in, env, log);
  if (in < 0 || wait_for(in) != 0) {
    std::fprintf(stderr, "soak: sign-in failed (see %s)\n", log.c_str());
    return 2;
  }

  std::mt19937 rng(o.seed);
  int kills = 0, runs = 0, next_event = 0;
  const auto started = std::chrono::steady_clock::now();
  for (int round = 0; round < o.rounds; ++round) {
    if (!append_events(data, o.events, next_event)) return 2;

    const auto t0 = std::chrono::steady_clock::now();
    const int before = uploads.load();
    int status = 0;
    pid_t pid = serve();
    if (pid < 0) return 2;
    ++runs;
    // A random point of the flush: after k uploads, plus up to one upload's
    // time, so the kill lands in an upload, a queue write or between them.
    const int k = std::uniform_int_distribution<int>(0, o.events - 1)(rng);
    bool gone = false;
    while (uploads.load() - before < k && !(gone = exited(pid, status)))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (gone) {
      std::fprintf(stderr, "soak: the program ended by itself (see %s)\n", log.c_str());
      return 2;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (1000 * (o.delay_ms + 5))));
    ::kill(pid, SIGKILL);
    status = wait_for(pid);
    if (WIFSIGNALED(status)) ++kills;
    if (o.verbose)
      std::printf("round %d: %s after %d uploads, %.0f ms, %zu left\n", round, WIFSIGNALED(status) ? "killed" : "ended",
                  uploads.load() - before,
                  std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
                  queued_rows(data));

    // Start again and let it run until everything is out.
    if (!drain(serve, data, log, runs)) return 2;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::map<int, int> copies;
  {
    std::lock_guard lock(mu);
    copies = arrived;
  }
  return report(copies, Tally{o.rounds, kills, runs, next_event, secs}, root);
}

}  // namespace
}  // namespace tovali

int main(int argc, char** argv) {
  tovali::Options o;
  o.seed = static_cast<unsigned>(std::random_device{}());
  if (argc < 2) {
    std::fprintf(stderr, "usage: sync_soak TOVALI_DEV [--rounds N] [--events N] [--delay-ms N] [--seed S]\n");
    return 2;
  }
  o.dev = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    int v = std::atoi(argv[i + 1]);
    if (a == "--rounds") o.rounds = v;
    else if (a == "--events") o.events = v;
    else if (a == "--delay-ms") o.delay_ms = v;
    else if (a == "--seed") o.seed = static_cast<unsigned>(v);
    else if (a == "--verbose") o.verbose = v != 0;
  }
  std::printf("sync soak: seed %u\n", o.seed);
  std::fflush(stdout);
  return tovali::run(o);
}
