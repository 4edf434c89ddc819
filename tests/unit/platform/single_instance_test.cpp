/*
 * Checks the single-instance hand-over with real forked processes, because the roles, the socket
 * and the peer's uid mean something only across process boundaries. Each test points
 * UnixSingleInstance at a run folder inside a TempDir, and pipes carry what the primary's callback
 * received back to the test. The children report through _exit codes, a different one for each
 * failure, which wait_exit collects. Two tests need root and skip without it, since they involve a
 * second uid.
 */
#include "platform/linux/unix_single_instance.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>

#include "support/temp_dir.h"

namespace tovali {
namespace {
using test::TempDir;

// Folds both kinds of ending into one number: a normal exit gives its code, and a death by signal
// gives 128 plus the signal, so SIGKILL reads as 137. A failed waitpid gives -1.
int wait_exit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Two real processes: the first becomes primary and reports the hand-over
// through a pipe; the second hands over and exits 0.
TEST(SingleInstance, SecondLaunchSignalsTheFirstAndExitsZero) {
  TempDir tmp;
  auto dir = tmp / "run";
  int ready[2], report[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(report), 0);

  pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    auto* si = new UnixSingleInstance(dir);  // lives until _exit, like the real host's
    int out = report[1];
    auto role = si->acquire({"tovali"}, "/", [out](std::vector<std::string> args, std::string cwd) {
      std::string line = cwd;
      for (auto& a : args) line += "|" + a;
      (void)!::write(out, line.data(), line.size());
      ::_exit(0);
    });
    if (!role.ok() || *role != SingleInstance::Role::Primary) ::_exit(3);
    (void)!::write(ready[1], "R", 1);
    ::sleep(20);
    ::_exit(4);
  }
  // Blocks until the first process holds the primary role. Without this wait the second could
  // acquire first and the roles would swap.
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);

  pid_t second = ::fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    UnixSingleInstance si(dir);
    auto role = si.acquire({"tovali", "--minimized"}, "/home/x", nullptr);
    ::_exit(role.ok() && *role == SingleInstance::Role::Secondary ? 0 : 5);
  }
  EXPECT_EQ(wait_exit(second), 0);
  char buf[256] = {};
  ssize_t n = ::read(report[0], buf, sizeof buf - 1);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "/home/x|tovali|--minimized");
  EXPECT_EQ(wait_exit(first), 0);
  // The test never created this folder, so its mode is the one acquire left: access for the owner
  // alone.
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SingleInstance, AnotherUsersFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a folder owned by another user";
  TempDir tmp;
  auto dir = tmp / "run";
  // The mode is already the private 0700, so ownership is the only ground for refusal.
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  UnixSingleInstance si(dir);
  auto role = si.acquire({"tovali"}, "/", nullptr);
  ASSERT_FALSE(role.ok());
  EXPECT_NE(role.error().message.find("not owned"), std::string::npos);
}

TEST(SingleInstance, HandOverFromAnotherUidIsIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TempDir tmp;
  auto dir = tmp / "run";
  UnixSingleInstance* si = new UnixSingleInstance(dir);
  int calls[2];
  ASSERT_EQ(::pipe(calls), 0);
  int out = calls[1];
  auto role =
      si->acquire({"tovali"}, "/", [out](std::vector<std::string>, std::string) { (void)!::write(out, "X", 1); });
  ASSERT_TRUE(role.ok());
  // Open the folder to the other user so only the uid check can stop it.
  ::chmod(tmp.path().c_str(), 0711);
  ::chmod(dir.c_str(), 0777);
  ::chmod((dir / "instance.sock").c_str(), 0777);
  pid_t child = ::fork();
  if (child == 0) {
    // The group has to go first: after setuid the process no longer has the privilege to change
    // its gid.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(7);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir / "instance.sock").c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(8);
    (void)::send(fd, "/\0tovali\0", 9, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // Exit 9 means a byte came back, while end of file or a read error gives 0.
    char ack = 0;
    ::_exit(::read(fd, &ack, 1) == 1 ? 9 : 0);  // no acknowledgement expected
  }
  EXPECT_EQ(wait_exit(child), 0);
  // The child has already ended, so 200 ms is extra time for a late callback; poll returning 0
  // means the pipe stayed empty.
  pollfd p{calls[0], POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 200), 0) << "a foreign uid reached the callback";
}

}  // namespace
}  // namespace tovali
