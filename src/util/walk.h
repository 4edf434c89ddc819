#pragma once
// The one walk over a folder tree, for every look through the user's
// folders (the watcher's polls, the first scan, a folder scan). Each folder
// is held by descriptor and the next one opened relative to it, so a folder
// swapped for a link after its listing is refused rather than followed, and
// a link is followed only where the caller asks for it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/dir_fd.h"
#include "util/folder_notices.h"
#include "util/result.h"

namespace tovali {

// What a walk saw of each folder it listed, kept for the next walk of the
// same root. A folder whose device, inode, modification and change times
// are those it had when it was listed, and that had held still for a while
// before that listing, cannot have gained or lost a name since: it is not
// opened or listed again, its names come from here and its files are
// looked at by path. Used only by walks that follow no link, with the same
// options each time; one walk at a time.
//
// The memo is a tree of the folders, gone through alongside the walk: a
// folder's own memo is found from its parent's by its place among the
// subfolders, never looked up by path, so a folder costs the same however
// big the tree.
//
// With notices, a remembered folder is also marked, and one the kernel has
// not reported since, whose parent was not listed again, is not even
// looked at: a big tree of unchanged folders then costs no system call.
class FolderMemo {
 public:
  using MakeNotices = std::function<std::unique_ptr<FolderNotices>()>;
  FolderMemo() = default;
  explicit FolderMemo(MakeNotices make) : make_notices_(std::move(make)) {}
  // Folders whose listing is remembered.
  std::size_t folders() const { return remembered_; }
  // The memory it holds: its folders' records and their names (the
  // kernel's marks and the notices' own table aside).
  std::size_t bytes() const;
  void clear();
  // How long a folder must have held still before its listing to be
  // remembered: longer than the coarsest clock of a file system's times
  // (two seconds on FAT), so a change in the same tick as the listing
  // cannot leave the times as they were.
  std::int64_t settle_ns = 3'000'000'000;

 private:
  friend class FolderWalk;
  using Index = std::uint32_t;
  static constexpr Index kNone = std::numeric_limits<Index>::max();
  static constexpr std::size_t kChunk = 4'096;

  // Bytes kept where the pointer to them would be when they fit there, as
  // most folders' (a short name and no names below it) do.
  class Bytes {
   public:
    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() { release(); }
    std::string_view view() const { return {size_ > sizeof here_ ? heap_ : here_, size_}; }
    // `a` then `b`; either may lie in these bytes.
    void assign(std::string_view a, std::string_view b);
    std::size_t heap() const { return size_ > sizeof here_ ? size_ : 0; }
    void release();

   private:
    union {
      char* heap_ = nullptr;
      char here_[sizeof(char*)];
    };
    std::uint32_t size_ = 0;
  };

  struct Folder {
    std::uint64_t dev = 0, ino = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    std::uint64_t key = 0;              // its notices' key; 0: not marked
    [[no_unique_address]] Bytes bytes;  // its name, then per entry: its kind as one byte, the name, a NUL
    Index first = kNone;                // its first subfolder
    Index next = kNone;                 // the next subfolder of its parent; in the free list, the next free
    std::uint16_t name_size = 0;
    bool listed : 1 = false;       // `bytes` and the times hold a listing; else it only holds its subfolders
    bool has_folders : 1 = false;  // some entry is or may be a folder
    bool trusted : 1 = false;      // marked before the look its times are from, and not reported since
    bool unmarkable : 1 = false;   // a mark was refused: not asked again
    std::string_view name() const { return bytes.view().substr(0, name_size); }
    std::string_view entries() const { return bytes.view().substr(name_size); }
  };

  // The folders, kChunk to a block of storage, each built when it is first
  // used: a small tree's memo touches only the pages its folders fill
  // (a block holds 256 KB).
  class Folders {
   public:
    Folders() = default;
    Folders(Folders&& o) noexcept : blocks_(std::move(o.blocks_)), size_(std::exchange(o.size_, 0)) {}
    Folders& operator=(Folders&& o) noexcept {
      if (this != &o) {
        clear();
        blocks_ = std::move(o.blocks_);
        size_ = std::exchange(o.size_, 0);
      }
      return *this;
    }
    ~Folders() { clear(); }
    Folder& operator[](Index i) { return blocks_[i / kChunk].get()[i % kChunk]; }
    const Folder& operator[](Index i) const { return blocks_[i / kChunk].get()[i % kChunk]; }
    Index size() const { return size_; }
    std::size_t blocks() const { return blocks_.size(); }
    // Builds one more folder at the end; its index is size() before.
    Index add();
    void clear();

   private:
    static_assert(alignof(Folder) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    struct Release {
      void operator()(Folder* p) const { ::operator delete(p); }
    };
    std::vector<std::unique_ptr<Folder, Release>> blocks_;
    Index size_ = 0;
  };

  Folder& at(Index i) { return folders_[i]; }
  const Folder& at(Index i) const { return folders_[i]; }
  Index make(std::string_view name);
  // Forgets the folder and every folder below it.
  void drop(Index i);
  void drop_below(Folder& f);
  // Calls `f` with each folder in the tree.
  void each(const std::function<void(Folder&)>& f);
  void set_listed(Folder& f, bool listed);
  void forget_key(Folder& f);

  Folders folders_;
  Index free_ = kNone, root_ = kNone;
  std::size_t remembered_ = 0, marked_ = 0;
  // Keys reported since the last walk that went through every folder.
  std::unordered_set<std::uint64_t> reported_;
  MakeNotices make_notices_;
  std::unique_ptr<FolderNotices> notices_;
};

struct WalkOptions {
  // Links below the root (the root itself is always followed). NoFollow:
  // left out, as FIFOs, sockets and devices always are. Follow: a link to a
  // file is visited under its own name and a link to a folder is entered,
  // but only once the rest of the tree is done, so that one link to a big
  // folder elsewhere cannot spend the file budget before the files beside
  // it; each folder (by device and inode) is then entered once, so a link
  // back up the tree ends instead of looping.
  Links links = Links::NoFollow;
  // The subfolders of a folder at this depth or less are entered (the root
  // is depth 0; -1: the root's own files only).
  int max_depth = std::numeric_limits<int>::max();
  // The walk ends once this many visits have counted.
  std::size_t max_files = std::numeric_limits<std::size_t>::max();
  // Names of folders never entered; none when empty.
  std::function<bool(std::string_view name)> skip_folder;
  // Asked before each folder and each entry; false ends the walk.
  std::function<bool()> keep_going;
  // Folders listed by an earlier walk of this root, for a walk that follows
  // no link (ignored otherwise); none: every folder is listed.
  FolderMemo* memo = nullptr;
};

// A regular file met by the walk; valid during its visit only.
class WalkedFile {
 public:
  // The root's path joined with the names below it (native bytes).
  const std::string& path() const { return path_; }
  // The last component, as the folder listed it.
  std::string_view name() const { return name_; }
  // Its size, from one stat relative to its open folder (by its path where
  // the folder came from the memo; the listing gives none) taken at the
  // first call; none when it has gone or is no longer a regular file.
  std::optional<std::uint64_t> size();

 private:
  friend class FolderWalk;
  const Dir* dir_ = nullptr;
  std::string path_;
  std::string_view name_;
  Links links_ = Links::NoFollow;
  bool looked_ = false;
  std::optional<std::uint64_t> size_;
};

// What a walk could not look through.
struct WalkSummary {
  // Folders that could not be opened or listed (no permission, gone since
  // their folder was listed); those skipped by the options are not counted.
  std::size_t folders_left_out = 0;
  // Folders listed, and those taken from the memo instead; of those, the
  // ones taken on the kernel's word without a look.
  std::size_t folders_listed = 0, folders_remembered = 0, folders_trusted = 0;
};

// Walks `root` depth first: each folder's files in the listing's order as
// it is listed, then its subfolders, the last listed first, each with its
// whole tree, however deep. `visit` is called for each regular file and
// returns whether it counts toward `max_files`. A folder that cannot be
// opened or listed is left out (and counted); only a root that cannot be
// opened is an error.
[[nodiscard]] Result<WalkSummary> walk_files(const std::filesystem::path& root, const WalkOptions& options,
                                             const std::function<bool(WalkedFile&)>& visit);

}  // namespace tovali
