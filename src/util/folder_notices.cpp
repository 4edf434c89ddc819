#include "util/folder_notices.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_set>

#include "util/unique_fd.h"

namespace tovali {
namespace {

constexpr std::uint64_t kMask =
    FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_ATTRIB | FAN_DELETE_SELF | FAN_MOVE_SELF | FAN_ONDIR;
// Newer kernels give, with this flag, exactly the handle fanotify reports;
// older ones refuse it and their plain handle of a folder is the same.
constexpr int kHandleFid = 0x200;

// File systems only this machine changes. A network file system tells the
// kernel nothing of another machine's writes, and FUSE or overlay ones may
// not tell of changes below them: those folders are looked at every time.
bool changed_only_here(unsigned long type) {
  switch (type) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x9123683E:  // btrfs
    case 0x58465342:  // xfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
    case 0xCA451A4E:  // bcachefs
    case 0x2FC12FC1:  // zfs
    case 0x3153464A:  // jfs
    case 0x52654973:  // reiserfs
      return true;
    default: return false;
  }
}

// Half of the per-user pool of marks; the rest is left to others.
std::size_t share_of_marks() {
  std::size_t pool = 8'192;  // the kernel's oldest default
  if (std::FILE* f = std::fopen("/proc/sys/fs/fanotify/max_user_marks", "re")) {
    unsigned long long n = 0;
    if (std::fscanf(f, "%llu", &n) == 1 && n > 0) pool = static_cast<std::size_t>(n);
    std::fclose(f);
  }
  return pool / 2;
}

std::atomic<std::size_t> g_marks{0};  // held by every group of this process

// A hash of a handle's type and bytes. The file system's id is left out:
// fanotify and statfs need not agree on it (a btrfs subvolume), and two
// folders of different file systems with one key only cost a needless look.
std::uint64_t key_of(int type, const char* bytes, std::size_t n) {
  std::array<char, sizeof type + MAX_HANDLE_SZ> key{};
  n = std::min<std::size_t>(n, MAX_HANDLE_SZ);
  std::memcpy(key.data(), &type, sizeof type);
  std::memcpy(key.data() + sizeof type, bytes, n);
  const std::uint64_t h = std::hash<std::string_view>{}(std::string_view(key.data(), sizeof type + n));
  return h ? h : 1;
}

class KernelFolderNotices final : public FolderNotices {
 public:
  KernelFolderNotices(UniqueFd group, UniqueFd mounts) : group_(std::move(group)), mounts_(std::move(mounts)) {}
  ~KernelFolderNotices() override { g_marks -= marked_.size(); }

  std::optional<std::uint64_t> mark(int fd) override {
    struct statfs fsinfo {};
    if (::fstatfs(fd, &fsinfo) != 0 || !changed_only_here(static_cast<unsigned long>(fsinfo.f_type)))
      return std::nullopt;
    alignas(file_handle) std::array<char, sizeof(file_handle) + MAX_HANDLE_SZ> buf{};
    auto* handle = reinterpret_cast<file_handle*>(buf.data());
    int mount_id = 0;
    handle->handle_bytes = MAX_HANDLE_SZ;
    if (::name_to_handle_at(fd, "", handle, &mount_id, AT_EMPTY_PATH | kHandleFid) != 0) {
      if (errno != EINVAL) return std::nullopt;
      handle->handle_bytes = MAX_HANDLE_SZ;
      if (::name_to_handle_at(fd, "", handle, &mount_id, AT_EMPTY_PATH) != 0) return std::nullopt;
    }
    const std::uint64_t key =
        key_of(handle->handle_type, reinterpret_cast<const char*>(handle->f_handle), handle->handle_bytes);
    const bool known = marked_.contains(key);
    if (!known && g_marks.load() >= share_) return std::nullopt;
    constexpr unsigned kAdd = FAN_MARK_ADD | FAN_MARK_ONLYDIR;
    if (::fanotify_mark(group_.get(), kAdd, kMask, fd, nullptr) != 0) {
      // A look-only descriptor is refused; the same folder through /proc.
      if (errno != EBADF) return std::nullopt;
      std::array<char, 40> path{};
      std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
      if (::fanotify_mark(group_.get(), kAdd, kMask, AT_FDCWD, path.data()) != 0) return std::nullopt;
    }
    if (!known) {
      marked_.insert(key);
      ++g_marks;
    }
    return key;
  }

  bool take(std::vector<std::uint64_t>& keys) override {
    bool whole = true;
    struct pollfd p {
      mounts_.get(), POLLPRI, 0
    };
    if (!mounts_.valid() || ::poll(&p, 1, 0) != 0) whole = false;
    alignas(fanotify_event_metadata) std::array<char, 64 * 1024> buf;
    for (;;) {
      const ssize_t n = ::read(group_.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0 && errno != EAGAIN) whole = false;
        break;
      }
      const char* at = buf.data();
      std::size_t left = static_cast<std::size_t>(n);
      while (left >= sizeof(fanotify_event_metadata)) {
        fanotify_event_metadata event;
        std::memcpy(&event, at, sizeof event);
        if (event.event_len < sizeof event || event.event_len > left) {
          whole = false;
          break;
        }
        if (event.mask & FAN_Q_OVERFLOW) whole = false;
        if (event.fd >= 0) ::close(event.fd);
        read_records(event.mask, at + event.metadata_len, at + event.event_len, keys);
        at += event.event_len;
        left -= event.event_len;
      }
    }
    return whole;
  }

  std::size_t marks() const override { return marked_.size(); }

 private:
  // Every handle an event names: the folder whose names changed and the
  // object itself; keys of folders not marked are ignored by the caller.
  void read_records(std::uint64_t mask, const char* at, const char* end, std::vector<std::uint64_t>& keys) {
    while (end - at >= static_cast<std::ptrdiff_t>(sizeof(fanotify_event_info_header))) {
      fanotify_event_info_header hdr;
      std::memcpy(&hdr, at, sizeof hdr);
      if (hdr.len < sizeof hdr || hdr.len > end - at) return;
      constexpr std::size_t kHandleAt = sizeof(fanotify_event_info_header) + sizeof(__kernel_fsid_t);
      if ((hdr.info_type == FAN_EVENT_INFO_TYPE_FID || hdr.info_type == FAN_EVENT_INFO_TYPE_DFID) &&
          hdr.len >= kHandleAt + sizeof(file_handle)) {
        file_handle h;
        std::memcpy(&h, at + kHandleAt, sizeof h);
        if (kHandleAt + sizeof h + h.handle_bytes <= hdr.len) {
          keys.push_back(key_of(h.handle_type, at + kHandleAt + sizeof h, h.handle_bytes));
          // A folder removed takes its mark with it.
          if ((mask & FAN_DELETE_SELF) && hdr.info_type == FAN_EVENT_INFO_TYPE_FID && marked_.erase(keys.back()))
            --g_marks;
        }
      }
      at += hdr.len;
    }
  }

  UniqueFd group_, mounts_;
  const std::size_t share_ = share_of_marks();
  std::unordered_set<std::uint64_t> marked_;  // the keys of the folders marked
};

}  // namespace

std::unique_ptr<FolderNotices> kernel_folder_notices(int* error) {
  UniqueFd group(::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_FID | FAN_REPORT_DIR_FID | FAN_CLOEXEC | FAN_NONBLOCK,
                                 O_RDONLY | O_CLOEXEC));
  // The mount table, which reports any mount or unmount: a file system
  // mounted over a marked folder changes what it holds without a notice.
  UniqueFd mounts(group.valid() ? ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC) : -1);
  if (!mounts.valid()) {
    if (error) *error = errno;
    return nullptr;
  }
  return std::make_unique<KernelFolderNotices>(std::move(group), std::move(mounts));
}

}  // namespace tovali
