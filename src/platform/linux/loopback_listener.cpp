/*
 * Accepts TCP connections on the IPv4 loopback address, so only programs on this machine can reach
 * it. The factory binds a port and hands the socket to a listener, whose accept yields one
 * connection at a time; each object closes its own descriptor when destroyed. Waits for a peer or
 * for its bytes go through poll against a fixed deadline, so interrupted calls don't extend the
 * limit.
 */
#include "platform/linux/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "util/files.h"

namespace tovali {
namespace {

using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

int remaining_ms(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<Ms>(deadline - SteadyClock::now()).count();
  // Clamped at zero because poll takes a negative timeout as "wait forever".
  return left < 0 ? 0 : static_cast<int>(left);
}

class PosixConnection final : public CallbackConnection {
 public:
  explicit PosixConnection(int fd) : fd_(fd) {}
  ~PosixConnection() override { ::close(fd_); }

  // Returns whatever arrived by the blank line, the cap, the deadline, the peer's close or an
  // error, so the result may be empty, cut short or run past the blank line.
  std::string read_head(std::size_t max_bytes, Ms limit) override {
    std::string got;
    auto deadline = SteadyClock::now() + limit;
    char buf[2048];
    while (got.size() < max_bytes && got.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, remaining_ms(deadline));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      // With max_bytes 3000 and 2048 already held, this asks for at most 952.
      ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, max_bytes - got.size()), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  void write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
      // end the process.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

class PosixListener final : public CallbackListener {
 public:
  PosixListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  ~PosixListener() override { ::close(fd_); }

  Result<std::unique_ptr<CallbackConnection>> accept(Ms limit) override {
    auto deadline = SteadyClock::now() + limit;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, remaining_ms(deadline));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return fail(os_error_text(errno));
      // A null pointer inside a success means the time ran out; failures are kept for real socket
      // errors.
      if (r == 0) return std::unique_ptr<CallbackConnection>();
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) return std::unique_ptr<CallbackConnection>(std::make_unique<PosixConnection>(c));
      // The peer gave up between poll and accept: keep waiting.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR) {
        if (remaining_ms(deadline) == 0) return std::unique_ptr<CallbackConnection>();
        continue;
      }
      return fail(os_error_text(errno));
    }
  }
  std::uint16_t port() const override { return port_; }

 private:
  int fd_;
  std::uint16_t port_;
};

}  // namespace

Result<std::unique_ptr<CallbackListener>> LoopbackListenerFactory::listen(std::uint16_t port) {
  // Non-blocking, so accept4 can't hang past the deadline when the pending connection vanishes
  // after poll.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(os_error_text(errno));
  int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    // Saved first, since close may overwrite errno.
    int e = errno;
    ::close(fd);
    return fail(os_error_text(e));
  }
  // For port 0 the kernel picks one; reading the address back gives port() the real number.
  socklen_t len = sizeof addr;
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return std::unique_ptr<CallbackListener>(std::make_unique<PosixListener>(fd, ntohs(addr.sin_port)));
}

}  // namespace tovali
