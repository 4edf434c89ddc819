#include "platform/linux/unix_single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "util/files.h"

namespace tovali {
namespace fs = std::filesystem;
namespace {

// A hand-over message is the working folder and the arguments, each ended
// by a NUL byte. Anything larger is not a launch of ours.
constexpr std::size_t kMaxMessage = 256 * 1024;
// A primary that holds the lock may still be setting up its socket.
constexpr int kConnectAttempts = 50;
constexpr auto kConnectRetry = std::chrono::milliseconds(100);

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(addr.sun_path)) return fail("runtime folder path too long for a socket");
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

bool write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

UnixSingleInstance::UnixSingleInstance(fs::path runtime_dir) : dir_(std::move(runtime_dir)) {}

UnixSingleInstance::~UnixSingleInstance() {
  // The listener thread owns listen_fd_ for the life of the process.
  if (lock_fd_ >= 0 && listen_fd_ < 0) ::close(lock_fd_);
}

fs::path UnixSingleInstance::default_runtime_dir(const std::string& app_id) {
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/') return fs::path(x) / app_id;
  return fs::path("/tmp") / (app_id + "-" + std::to_string(::getuid()));
}

Result<void> UnixSingleInstance::prepare_dir() {
  if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  struct stat st {};
  if (::lstat(dir_.c_str(), &st) != 0) return fail(os_error_text(errno));
  // Someone else's folder (or a link planted in /tmp) is never trusted.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return fail("runtime folder is not owned by this user");
  if ((st.st_mode & 0077) != 0 && ::chmod(dir_.c_str(), 0700) != 0) return fail(os_error_text(errno));
  return ok();
}

Result<SingleInstance::Role> UnixSingleInstance::acquire(const std::vector<std::string>& args, const std::string& cwd,
                                                         OnSecond on_second) {
  TOVALI_TRY(prepare_dir());
  fs::path lock_path = dir_ / "instance.lock";
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) return fail(os_error_text(errno));
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail(os_error_text(errno));
    ::close(lock_fd_);
    lock_fd_ = -1;
    return hand_over(args, cwd);
  }

  fs::path sock_path = dir_ / "instance.sock";
  TOVALI_TRY_ASSIGN(auto addr, socket_address(sock_path));
  ::unlink(sock_path.c_str());  // left by a copy that crashed; we hold the lock
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(os_error_text(errno));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(sockaddr_un)) != 0 ||
      ::chmod(sock_path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    int err = errno;
    ::close(fd);
    return fail(os_error_text(err));
  }
  listen_fd_ = fd;
  std::thread([this, cb = std::move(on_second)] { listen_loop(cb); }).detach();
  return Role::Primary;
}

Result<SingleInstance::Role> UnixSingleInstance::hand_over(const std::vector<std::string>& args,
                                                           const std::string& cwd) {
  TOVALI_TRY_ASSIGN(auto addr, socket_address(dir_ / "instance.sock"));
  std::string msg = cwd + '\0';
  for (const auto& a : args) msg += a + '\0';
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(os_error_text(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(sockaddr_un)) == 0) {
      bool sent = write_all(fd, msg);
      ::shutdown(fd, SHUT_WR);
      char ack = 0;
      ssize_t n = sent ? ::recv(fd, &ack, 1, 0) : -1;
      ::close(fd);
      if (n == 1 && ack == '1') return Role::Secondary;
      return fail("the running copy of Tovali did not accept the launch");
    }
    int err = errno;
    ::close(fd);
    if (err != ECONNREFUSED && err != ENOENT) return fail(os_error_text(err));
    std::this_thread::sleep_for(kConnectRetry);
  }
  return fail("the running copy of Tovali did not answer");
}

void UnixSingleInstance::listen_loop(OnSecond on_second) {
  for (;;) {
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      ::close(c);  // another user's process may not steer this copy
      continue;
    }
    timeval tv{2, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string msg;
    char buf[4096];
    bool good = true;
    for (;;) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        good = false;
        break;
      }
      if (n == 0) break;
      msg.append(buf, static_cast<std::size_t>(n));
      if (msg.size() > kMaxMessage) {
        good = false;
        break;
      }
    }
    if (!good || msg.empty() || msg.back() != '\0') {
      ::close(c);
      continue;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < msg.size(); ++i)
      if (msg[i] == '\0') {
        parts.emplace_back(msg, start, i - start);
        start = i + 1;
      }
    std::string cwd = parts.front();
    parts.erase(parts.begin());
    (void)write_all(c, "1");
    ::close(c);
    if (on_second) on_second(std::move(parts), std::move(cwd));
  }
}

}  // namespace tovali
