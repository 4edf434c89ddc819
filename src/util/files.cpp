/*
 * Saves, reads and sets aside small files through plain system calls, turning errno into returned
 * errors. Both whole-file saves meet in one routine that fills a temporary file, flushes it and
 * renames it into place; they differ only in how the bytes reach the descriptor. Reads open
 * without blocking and go on only once the descriptor proves to be a regular file. A process-wide
 * counter keeps temporary names apart between threads. Code that loads and later saves a file
 * needs the checked read, then the move aside if the content is bad, before it writes.
 */
#include "util/files.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/text.h"

namespace tovali {
namespace fs = std::filesystem;

// For ENOENT this gives "No such file or directory (os error 2)".
std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// The setting holds for the whole process and is inherited by programs it executes.
void ignore_file_size_signal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

// Works from the top down: the call recurses until it meets a folder that exists, then makes the
// missing ones on the way back. An empty path counts as done.
Result<void> create_dirs(const fs::path& dir, unsigned mode) {
  if (dir.empty()) return ok();
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok();
    // The system's text alone ("File exists") reads as if the folder were
    // there: name what is in its place.
    const char* what = S_ISREG(st.st_mode) ? " is a file, not a folder: " : " is not a folder: ";
    return fail(path_to_text(dir) + what + os_error_text(EEXIST));
  }
  // The recursion ends at "/", which is its own parent, or at a bare relative name, which has
  // none.
  if (dir.has_parent_path() && dir.parent_path() != dir) TOVALI_TRY(create_dirs(dir.parent_path(), mode));
  // EEXIST is accepted because another process or thread may make the folder between the stat
  // above and this call.
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  return ok();
}

namespace {

// A write may take only part of the bytes, so the view is shortened by what was taken until it is
// empty. A signal that interrupts before anything is written only repeats the call.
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

// Gathers small pieces into writes of a useful size; the first error
// stops every later write.
class PieceWriter {
 public:
  explicit PieceWriter(int fd) : fd_(fd) {}
  void put(std::string_view piece) {
    if (!result_.ok()) return;
    // Flushing first keeps the order: with 200 KiB held, a 100 KiB piece sends the 200 out and is
    // then buffered, while a 300 KiB piece sends them out and is written directly below.
    if (buf_.size() + piece.size() > kBufferSize) flush();
    if (piece.size() >= kBufferSize) {
      // The flush just above may have failed, and writing on would leave a gap in the file.
      if (result_.ok()) result_ = write_all(fd_, piece);
      return;
    }
    if (buf_.capacity() < kBufferSize) buf_.reserve(kBufferSize);
    buf_ += piece;
  }
  // Must be called after the last put: there is no destructor to flush, so what is still buffered
  // would be lost.
  Result<void> finish() {
    flush();
    return result_;
  }

 private:
  static constexpr std::size_t kBufferSize = 256 * 1024;
  void flush() {
    if (result_.ok() && !buf_.empty()) result_ = write_all(fd_, buf_);
    buf_.clear();
  }
  int fd_;
  std::string buf_;
  Result<void> result_ = ok();
};

// Fills a fresh temporary file beside `path` through `fill(fd)`, flushes it
// and renames it over `path`; on failure the old file stays as it was.
template <class Fill>
Result<void> replace_file(const fs::path& path, unsigned mode, Fill fill) {
  if (path.has_parent_path()) TOVALI_TRY(create_dirs(path.parent_path()));
  fs::path tmp = path;
  // The temporary file sits in the same folder because rename cannot cross file systems. The
  // process id separates processes, the counter separates calls within one.
  tmp += std::string(kTempFileMarker) + std::to_string(::getpid()) + "-" + std::to_string(g_temp_counter++);
  // O_EXCL refuses a name that already exists, so no other writer's temporary file is truncated or
  // shared.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_error_text(errno));
  Result<void> r = fill(fd);
  // The flush comes before the rename; otherwise a crash could leave the new name on a file whose
  // bytes never reached the disk.
  if (r.ok() && ::fsync(fd) != 0) r = fail(os_error_text(errno));
  // The descriptor is closed even after a failure, but the first error is the one kept.
  if (::close(fd) != 0 && r.ok()) r = fail(os_error_text(errno));
  if (r.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) r = fail(os_error_text(errno));
  if (!r.ok()) {
    ::unlink(tmp.c_str());
    return r;
  }
  // Make the rename itself durable.
  if (path.has_parent_path()) {
    // The new content is already in place here, so failing to open or sync the folder does not
    // turn the save into an error.
    int dfd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return ok();
}

}  // namespace

Result<void> write_text_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  return replace_file(path, mode, [&](int fd) { return write_all(fd, bytes); });
}

Result<void> write_text_file_from(const fs::path& path, const TextPieces& pieces, unsigned mode) {
  return replace_file(path, mode, [&](int fd) {
    PieceWriter out(fd);
    pieces([&](std::string_view piece) { out.put(piece); });
    return out.finish();
  });
}

Result<void> append_line(const fs::path& path, std::string_view line) {
  if (path.has_parent_path()) TOVALI_TRY(create_dirs(path.parent_path()));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  // The line and its feed go out from one buffer, so an O_APPEND write normally lands whole at the
  // end, not split by another appender.
  std::string buf(line);
  buf += '\n';
  Result<void> r = write_all(fd, buf);
  ::close(fd);
  return r;
}

Result<void> write_file_unsynced(const fs::path& path, std::string_view bytes, unsigned mode) {
  // O_TRUNC drops the old content at once, so a failure later has nothing to fall back to.
  // O_NOFOLLOW guards only the last component; links among the parent folders are followed.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) return fail(os_error_text(errno));
  Result<void> r = write_all(fd, bytes);
  if (::close(fd) != 0 && r.ok()) r = fail(os_error_text(errno));
  if (!r.ok()) ::unlink(path.c_str());
  return r;
}

Result<void> remove_path(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) return ok();
  // Saved at once, since building the message may change errno.
  int err = errno;
  return fail(os_error_text(err), err == ENOENT ? error_code::kMissing : "");
}

Result<fs::path> real_path(const fs::path& path) {
  if (path.empty()) return fail(os_error_text(EINVAL));
  // With a null buffer realpath allocates the result, which is freed below once copied.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) {
    int err = errno;
    return fail(os_error_text(err), err == ENOENT ? error_code::kMissing : "");
  }
  fs::path out(real);
  std::free(real);
  return out;
}

Result<fs::path> absolute_path(const fs::path& path) {
  if (path.empty()) return fail(os_error_text(EINVAL));
  if (path.is_absolute()) return path;
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) return fail(os_error_text(errno));
  fs::path out = fs::path(cwd) / path;
  std::free(cwd);
  return out;
}

Result<fs::path> make_private_folder(const fs::path& parent, std::string_view prefix) {
  std::string tmpl = (parent / (std::string(prefix) + "XXXXXX")).native();
  // mkdtemp replaces the six X characters in the string itself, so the finished name is read back
  // from it. The parent must already exist.
  if (!::mkdtemp(tmpl.data())) return fail(os_error_text(errno));
  return fs::path(tmpl);
}

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

Result<std::optional<std::string>> read_file_checked(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the type check below then
  // refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(os_error_text(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(os_error_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  std::string out;
  // The size is only a hint to save reallocations: reading goes on to the end of the file, so one
  // that grows or shrinks meanwhile is still handled.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(os_error_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

// Folds every error into "none", so a caller cannot tell a missing file from an unreadable one.
std::optional<std::string> read_file(const fs::path& path) {
  auto r = read_file_checked(path);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

// The views passed to `line` point into a buffer that is reused, so they hold only during the
// call.
bool for_each_line(const fs::path& path, const std::function<void(std::string_view)>& line) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  constexpr std::size_t kPiece = 256 * 1024;
  std::string buf;
  std::size_t used = 0;  // bytes of buf that hold text
  for (;;) {
    // Room for a full piece is kept behind the carried text, so a line longer than one piece makes
    // the buffer grow until its end is found.
    if (buf.size() - used < kPiece) buf.resize(used + kPiece);
    ssize_t n = ::read(fd, buf.data() + used, buf.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    std::string_view text(buf.data(), used + static_cast<std::size_t>(n));
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string_view::npos; from = end + 1)
      line(text.substr(from, end - from));
    // The start of a line that the next piece ends.
    used = text.size() - from;
    // For "ab\ncd" the loop hands out "ab" and leaves `from` at 3, so the 2 bytes "cd" move to the
    // front and the next read lands after them. The regions may overlap, hence memmove.
    std::memmove(buf.data(), buf.data() + from, used);
  }
  ::close(fd);
  if (used > 0) line(std::string_view(buf.data(), used));
  return true;
}

std::optional<fs::path> keep_aside(const fs::path& path, std::uint64_t secs) {
  // No bound on the suffix: each try either takes a free name or meets an
  // existing kept copy, so the loop ends after as many copies as there are.
  for (std::uint64_t n = 1;; ++n) {
    fs::path target = path;
    target += ".corrupt-" + std::to_string(secs);
    // With `secs` 100 the names tried are ".corrupt-100", ".corrupt-100-2", ".corrupt-100-3".
    if (n > 1) target += "-" + std::to_string(n);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    int err = errno;
    if (err == EEXIST) continue;
    // Only these errors mean the no-replace rename is not supported; any other, such as a missing
    // source, ends the attempt.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return std::nullopt;
    // A file system without no-replace renames: a new name, then the old one goes.
    if (::link(path.c_str(), target.c_str()) == 0) {
      // If the old name cannot be removed, the new one is taken back, so the file is not left
      // under two names.
      if (::unlink(path.c_str()) == 0) return target;
      ::unlink(target.c_str());
      return std::nullopt;
    }
    // link also refuses a taken name, and then the loop tries the next suffix.
    if (errno != EEXIST) return std::nullopt;
  }
}

// The last marker counts, and a name must stand before it: "a.tmp-12-3" leaves "12-3" and passes,
// while ".tmp-12-3", "a.tmp-12" and "a.tmp-12-" do not. A second dash fails the digit check.
bool is_temp_file_name(std::string_view name) {
  std::size_t at = name.rfind(kTempFileMarker);
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view rest = name.substr(at + kTempFileMarker.size());
  std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return false;
  for (std::size_t i = 0; i < rest.size(); ++i)
    if (i != dash && (rest[i] < '0' || rest[i] > '9')) return false;
  return true;
}

}  // namespace tovali
