/*
 * Builds a chain of nested folders by holding a descriptor to the current one and making the next
 * relative to it, so no system call is given the growing full path. That path is only joined as
 * text, for the returned file names. A failed step throws and leaves on disk what was already
 * made.
 */
#include "support/deep_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tovali::test {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

[[noreturn]] void fail_at(int fd, const std::string& what) {
  // Saved first, since close may change errno.
  const int err = errno;
  if (fd >= 0) ::close(fd);
  throw std::runtime_error(what + ": " + std::strerror(err));
}

void write_file_at(int at, const std::string& name, std::string_view bytes) {
  int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) fail_at(at, "cannot make " + name);
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!written) fail_at(at, "cannot write " + name);
}

}  // namespace

DeepChain make_deep_chain(const std::filesystem::path& root, int levels, std::size_t name_bytes,
                          const std::vector<int>& file_depths, const std::string& file, std::string_view bytes) {
  DeepChain out;
  out.files.resize(file_depths.size());
  std::string path = root.native();
  int at = ::open(root.c_str(), kDirFlags);
  if (at < 0) fail_at(at, "cannot open " + path);
  for (int depth = 1; depth <= levels; ++depth) {
    std::string name = "level-" + std::to_string(depth) + "-";
    // The max keeps the number whole when name_bytes is small: at depth 3, 12 bytes give
    // "level-3-dddd", while 4 bytes still give "level-3-".
    name.resize(std::max(name_bytes, name.size()), 'd');
    out.folders.push_back(name);
    const std::string side = "side-" + std::to_string(depth);
    if (::mkdirat(at, (side + "-a").c_str(), 0755) != 0 || ::mkdirat(at, name.c_str(), 0755) != 0 ||
        ::mkdirat(at, (side + "-b").c_str(), 0755) != 0)
      fail_at(at, "cannot make a folder at depth " + std::to_string(depth));
    int next = ::openat(at, name.c_str(), kDirFlags | O_NOFOLLOW);
    ::close(at);
    if (next < 0) fail_at(next, "cannot open a folder at depth " + std::to_string(depth));
    at = next;
    path += "/" + name;
    for (std::size_t i = 0; i < file_depths.size(); ++i) {
      // file_depths needs no order, and out.files keeps the caller's. A depth outside 1 to levels
      // leaves its entry empty; a depth given twice throws, as O_EXCL refuses the second file.
      if (file_depths[i] != depth) continue;
      write_file_at(at, file, bytes);
      out.files[i] = path + "/" + file;
    }
  }
  ::close(at);
  return out;
}

}  // namespace tovali::test
