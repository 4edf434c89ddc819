// Running a child with a deadline, without a polling floor.
//
// The child is started with posix_spawn from an argument vector, in a
// process group of its own, with default signal dispositions and an empty
// signal mask, and with every descriptor above 2 closed, so it inherits
// nothing of ours but the three standard streams. Its output arrives on
// close-on-exec pipes whose read ends are non-blocking.
//
// One ppoll waits on three things at once: the two pipes and the child's
// exit, with the time left until the deadline as its timeout. Output is
// drained as it arrives, so a child that writes more than a pipe holds never
// stalls into a false time-out. The exit shows up as a readable pidfd; where
// the kernel has none, a helper thread blocks in waitid(WNOWAIT) and writes
// one byte to a pipe. Either way the child is not reaped until we say so,
// which keeps its pid (and so its process-group id) ours: a kill at the
// deadline can never hit a stranger that inherited a recycled pid.
//
// When the child has exited, the pipes are drained of exactly what they
// hold at that moment (FIONREAD) and then closed. A grandchild that keeps
// the write end open therefore cannot hold the call hostage, and one that
// keeps writing cannot keep us reading forever.
//
// At the deadline the whole group gets SIGKILL and the child is reaped
// before the call returns. Descendants that left the group on purpose
// (setsid) are beyond reach, as they are for any supervisor.

#include "platform/linux/posix_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <thread>

#include "util/files.h"
#include "util/unique_fd.h"

extern char** environ;

namespace tovali {
namespace {

using Clock = std::chrono::steady_clock;

// Per stream. The tools we run print a few lines; the cap only keeps a
// runaway child from exhausting our memory. Output past it is read and dropped.
constexpr std::size_t kMaxCaptureBytes = 64u << 20;
constexpr std::size_t kReadChunk = 64u << 10;
// One drain pass reads at most this much before the loop looks at the exit
// and the deadline again, so a firehose cannot starve the deadline.
constexpr std::size_t kMaxBytesPerPass = 1u << 20;

Error start_error(int err) { return fail(os_error_text(err), std::string(kProcessStartFailed)); }
Error wait_error(int err) { return fail(os_error_text(err), std::string(kProcessWaitFailed)); }

// Keeps pipe ends off 0-2: if our own standard streams are closed, a pipe
// could land there and the child's dup2 sequence would clobber it.
int above_stdio(int fd) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

struct Pipe {
  UniqueFd read, write;
};

// Both ends close-on-exec; the read end (ours) non-blocking.
Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return start_error(errno);
  Pipe p{UniqueFd(above_stdio(fds[0])), UniqueFd(above_stdio(fds[1]))};
  if (!p.read || !p.write) return start_error(errno);
  int fl = ::fcntl(p.read.get(), F_GETFL);
  if (fl < 0 || ::fcntl(p.read.get(), F_SETFL, fl | O_NONBLOCK) != 0) return start_error(errno);
  return p;
}

struct ChildIo {
  bool stdin_null = true;
  int out = -1;  // write end for standard output; -1 inherits ours
  int err = -1;  // write end for standard error; -1 inherits ours
  bool err_null = false;
};

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

Result<pid_t> spawn_child(const std::string& program, const std::vector<std::string>& args, const ChildIo& io) {
  if (program.empty()) return start_error(ENOENT);
  SpawnSetup s;
  int rc = 0;
  auto step = [&](int r) {
    if (rc == 0) rc = r;
  };
  if (io.stdin_null) step(::posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0));
  if (io.out >= 0) step(::posix_spawn_file_actions_adddup2(&s.actions, io.out, 1));
  if (io.err_null) step(::posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0));
  else if (io.err >= 0) step(::posix_spawn_file_actions_adddup2(&s.actions, io.err, 2));
  // Descriptors another thread opened without O_CLOEXEC stay out of the child.
  step(::posix_spawn_file_actions_addclosefrom_np(&s.actions, 3));

  sigset_t none, defaults;
  ::sigemptyset(&none);
  ::sigfillset(&defaults);
  ::sigdelset(&defaults, SIGKILL);
  ::sigdelset(&defaults, SIGSTOP);
  step(::posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  step(::posix_spawnattr_setpgroup(&s.attr, 0));
  step(::posix_spawnattr_setsigmask(&s.attr, &none));
  step(::posix_spawnattr_setsigdefault(&s.attr, &defaults));
  if (rc != 0) return start_error(rc);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  bool search = program.find('/') == std::string::npos;
  rc = search ? ::posix_spawnp(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ)
              : ::posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ);
  if (rc != 0) return start_error(rc);
  return pid;
}

// A started, not yet reaped child and the descriptor that turns readable
// when it exits. Whatever way the call leaves, a child still running is
// killed and reaped here, never left behind as an orphan or a zombie.
class Child {
 public:
  Child(pid_t pid, bool use_pidfd) : pid_(pid) {
    if (use_pidfd) {
      long fd = ::syscall(SYS_pidfd_open, pid, 0);
      if (fd >= 0) {
        pidfd_ = UniqueFd(static_cast<int>(fd));
        return;
      }
    }
    start_waiter_thread();
  }
  ~Child() {
    if (!reaped_) {
      kill_group();
      (void)reap();
    }
    if (waiter_.joinable()) waiter_.join();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool ready() const { return exit_fd() >= 0; }
  int exit_fd() const { return pidfd_ ? pidfd_.get() : notify_.read.get(); }

  void kill_group() {
    if (reaped_) return;
    ::kill(-pid_, SIGKILL);
    // The child itself, in case it moved to another group. Safe: not reaped,
    // so the pid is still this child's.
    if (pidfd_) ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
    else ::kill(pid_, SIGKILL);
  }

  // Blocks until the child has ended, then collects its status.
  Result<int> reap() {
    // The helper thread must see the exit before the pid can be recycled.
    if (waiter_.joinable()) waiter_.join();
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, 0);
    while (r < 0 && errno == EINTR);
    int err = errno;
    reaped_ = true;
    if (r < 0) return wait_error(err);
    return status;
  }

 private:
  void start_waiter_thread() {
    auto p = make_pipe();
    if (!p.ok()) return;  // ready() stays false; the caller reports it
    notify_ = std::move(*p);
    int wfd = notify_.write.get();
    pid_t pid = pid_;
    try {
      waiter_ = std::thread([pid, wfd] {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        char b = 1;
        while (::write(wfd, &b, 1) < 0 && errno == EINTR) {
        }
      });
    } catch (...) {
      notify_ = Pipe{};
    }
  }

  pid_t pid_;
  bool reaped_ = false;
  UniqueFd pidfd_;
  Pipe notify_;
  std::thread waiter_;
};

struct Stream {
  UniqueFd fd;
  std::string* into = nullptr;
  bool* truncated = nullptr;
  std::optional<std::string>* read_error = nullptr;
};

// Reads what is available, at most `budget` bytes; closes the stream at its
// end or on a read error.
void drain(Stream& s, std::size_t budget) {
  char buf[kReadChunk];
  while (s.fd && budget > 0) {
    ssize_t n = ::read(s.fd.get(), buf, std::min(sizeof buf, budget));
    if (n > 0) {
      auto got = static_cast<std::size_t>(n);
      budget -= got;
      std::size_t room = kMaxCaptureBytes - std::min(kMaxCaptureBytes, s.into->size());
      s.into->append(buf, std::min(room, got));
      if (got > room) *s.truncated = true;
      continue;
    }
    if (n == 0) {
      s.fd.reset();
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    if (!*s.read_error) *s.read_error = os_error_text(errno);
    s.fd.reset();
    return;
  }
}

// What the pipe holds right now; the writer may be gone or a grandchild.
std::size_t available(const Stream& s) {
  int n = 0;
  if (!s.fd || ::ioctl(s.fd.get(), FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<std::size_t>(n);
}

Clock::time_point saturating_deadline(Clock::time_point start, std::chrono::milliseconds limit) {
  if (limit.count() < 0) return start;
  auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start);
  if (limit >= room) return Clock::time_point::max();
  return start + limit;
}

timespec to_timespec(Clock::duration d) {
  if (d.count() < 0) d = Clock::duration::zero();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return timespec{static_cast<time_t>(secs.count()), static_cast<long>(ns.count())};
}

}  // namespace

void ensure_sigchld_not_ignored() {
  struct sigaction cur {};
  if (::sigaction(SIGCHLD, nullptr, &cur) != 0) return;
  bool ignored = cur.sa_handler == SIG_IGN && !(cur.sa_flags & SA_SIGINFO);
  if (!ignored && !(cur.sa_flags & SA_NOCLDWAIT)) return;
  if (ignored) cur.sa_handler = SIG_DFL;
  cur.sa_flags &= ~SA_NOCLDWAIT;
  ::sigaction(SIGCHLD, &cur, nullptr);
}

PosixProcessRunner::PosixProcessRunner(Options options) : opt_(options) { ensure_sigchld_not_ignored(); }

Result<ProcessOutcome> PosixProcessRunner::run(const ProcessSpec& spec) {
  // Cheap, and it also repairs a disposition changed after construction.
  ensure_sigchld_not_ignored();
  ProcessOutcome outcome;

  TOVALI_TRY_ASSIGN(Pipe out_pipe, make_pipe());
  std::optional<Pipe> err_pipe;
  if (spec.stderr_mode == StderrMode::Capture) {
    TOVALI_TRY_ASSIGN(Pipe p, make_pipe());
    err_pipe = std::move(p);
  }

  ChildIo io{.stdin_null = spec.stdin_mode == StdinMode::Null,
             .out = out_pipe.write.get(),
             .err = err_pipe ? err_pipe->write.get() : -1,
             .err_null = spec.stderr_mode == StderrMode::Discard};
  TOVALI_TRY_ASSIGN(const pid_t pid, spawn_child(spec.program, spec.args, io));
  const auto start = Clock::now();
  Child child(pid, opt_.use_pidfd);

  // Only the child may hold the write ends, or we would never see EOF.
  out_pipe.write.reset();
  if (err_pipe) err_pipe->write.reset();
  Stream streams[2] = {
      {std::move(out_pipe.read), &outcome.out, &outcome.truncated, &outcome.read_error},
      {err_pipe ? std::move(err_pipe->read) : UniqueFd(), &outcome.err, &outcome.truncated, &outcome.read_error}};

  if (!child.ready()) {
    // No way to learn of the exit: give up on this child cleanly.
    int e = errno ? errno : EAGAIN;
    return wait_error(e);  // ~Child kills and reaps
  }

  std::optional<Clock::time_point> deadline;
  if (spec.limit) deadline = saturating_deadline(start, *spec.limit);

  for (;;) {
    pollfd fds[3];
    int n = 0;
    fds[n++] = {child.exit_fd(), POLLIN, 0};
    int slot[2] = {-1, -1};
    for (int i = 0; i < 2; ++i)
      if (streams[i].fd) {
        slot[i] = n;
        fds[n++] = {streams[i].fd.get(), POLLIN, 0};
      }
    timespec ts{};
    timespec* tsp = nullptr;
    if (deadline) {
      ts = to_timespec(*deadline - Clock::now());
      tsp = &ts;
    }
    int r = ::ppoll(fds, static_cast<nfds_t>(n), tsp, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      return wait_error(errno);  // ~Child kills and reaps
    }
    for (int i = 0; i < 2; ++i)
      if (slot[i] >= 0 && fds[slot[i]].revents) drain(streams[i], kMaxBytesPerPass);
    if (fds[0].revents) break;                   // exited
    if (deadline && Clock::now() > *deadline) {  // strictly past the limit
      child.kill_group();
      TOVALI_TRY(child.reap());
      outcome.end = ProcessEnd::TimedOut;
      return outcome;
    }
  }

  // Exited: take what it left in the pipes, not what descendants add later.
  for (auto& s : streams) drain(s, available(s));
  for (auto& s : streams) s.fd.reset();
  TOVALI_TRY_ASSIGN(const int st, child.reap());
  if (WIFEXITED(st)) {
    outcome.end = ProcessEnd::Exited;
    outcome.exit_code = WEXITSTATUS(st);
  } else {
    outcome.end = ProcessEnd::Signaled;
    outcome.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  }
  return outcome;
}

PosixLauncher::PosixLauncher() { ensure_sigchld_not_ignored(); }

Result<void> PosixLauncher::launch(const std::string& program, const std::vector<std::string>& args) {
  ensure_sigchld_not_ignored();
  TOVALI_TRY_ASSIGN(const pid_t p, spawn_child(program, args, ChildIo{.stdin_null = true}));
  auto reap = [p] {
    int status;
    while (::waitpid(p, &status, 0) < 0 && errno == EINTR) {
    }
  };
  try {
    std::thread(reap).detach();
  } catch (...) {
    // No thread to spare: the child stays a zombie until we exit, which is
    // better than blocking the caller on it.
  }
  return ok();
}

}  // namespace tovali
