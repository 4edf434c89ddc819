#include "util/files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovali {
namespace fs = std::filesystem;

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

Result<void> create_dirs(const fs::path& dir) {
  if (dir.empty()) return ok();
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok();
    return fail(os_error_text(EEXIST));
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) TOVALI_TRY(create_dirs(dir.parent_path()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  return ok();
}

namespace {

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

std::atomic<unsigned> g_temp_counter{0};

}  // namespace

Result<void> write_text_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  if (path.has_parent_path()) TOVALI_TRY(create_dirs(path.parent_path()));
  fs::path tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(g_temp_counter++);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_error_text(errno));
  Result<void> r = write_all(fd, bytes);
  if (r.ok() && ::fsync(fd) != 0) r = fail(os_error_text(errno));
  if (::close(fd) != 0 && r.ok()) r = fail(os_error_text(errno));
  if (r.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) r = fail(os_error_text(errno));
  if (!r.ok()) {
    ::unlink(tmp.c_str());
    return r;
  }
  // Make the rename itself durable.
  if (path.has_parent_path()) {
    int dfd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return ok();
}

Result<void> append_line(const fs::path& path, std::string_view line) {
  if (path.has_parent_path()) TOVALI_TRY(create_dirs(path.parent_path()));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  std::string buf(line);
  buf += '\n';
  Result<void> r = write_all(fd, buf);
  ::close(fd);
  return r;
}

std::optional<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<fs::path> keep_aside(const fs::path& path, std::uint64_t secs) {
  fs::path target = path;
  target += ".corrupt-" + std::to_string(secs);
  // Never replace an earlier kept-aside copy.
  for (int i = 1; fs::exists(target) && i < 1000; ++i) {
    target = path;
    target += ".corrupt-" + std::to_string(secs) + "-" + std::to_string(i);
  }
  std::error_code ec;
  fs::rename(path, target, ec);
  if (ec) return std::nullopt;
  return target;
}

}  // namespace tovali
