#include "util/walk.h"

#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace tovali {
namespace fs = std::filesystem;
namespace {

// A folder waiting to be entered keeps its parent open down to this
// depth, so a deep tree cannot use up the process's descriptors (those
// held are the open folders' parents on the way down). A deeper one holds
// only the names above it and is opened from its nearest ancestor still
// open, one name at a time: never by its whole path, which may be longer
// than the kernel takes.
constexpr int kHeldDepth = 32;
// How many of the folders reopened on the way to a deeper one stay open.
constexpr std::size_t kTrail = 8;

// A folder the walk entered, kept by name while folders below it wait.
struct Node {
  std::shared_ptr<const Node> up;  // none: the root
  std::string name;
  Links links = Links::NoFollow;         // how it was entered from `up`
  mutable std::weak_ptr<const Dir> dir;  // open while something holds it
};

struct Pending {
  std::shared_ptr<const Node> parent;
  std::shared_ptr<const Dir> held;  // the parent, kept open for it
  std::string name;
  std::string path;
  int depth = 0;
  bool through_link = false;
  bool parent_kept = false;  // the parent's names came from the memo in this walk
};

EntryKind kind_of(const FileIdentity& id) {
  return id.regular ? EntryKind::Regular : id.folder ? EntryKind::Folder : EntryKind::Other;
}

std::int64_t now_ns() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The entry `name` of the folder `dir`, or of the folder at `prefix` (a
// path ending in "/") where it is not open.
Result<FileIdentity> look_at(const Dir* dir, const std::string& prefix, std::string_view name, Links links) {
  if (dir) return stat_at(*dir, name, links);
  return stat_path(prefix + std::string(name), links);
}

}  // namespace

std::optional<std::uint64_t> WalkedFile::size() {
  if (!looked_) {
    looked_ = true;
    auto st = dir_ ? stat_at(*dir_, name_, links_) : stat_path(path_, links_);
    if (st.ok() && st->regular) size_ = st->size;
  }
  return size_;
}

class FolderWalk {
 public:
  FolderWalk(const WalkOptions& options, const std::function<bool(WalkedFile&)>& visit)
      : o_(options), visit_(visit), follow_(options.links == Links::Follow), memo_(follow_ ? nullptr : options.memo) {
    if (memo_) {
      walk_ = ++memo_->walks_;
      take_notices();
    }
  }

  Result<WalkSummary> run(const fs::path& root) {
    if (stopped()) return summary_;
    auto opened = open_dir_path(root, Links::Follow);
    if (!opened.ok()) return std::move(opened).error();
    root_ = std::make_shared<const Dir>(std::move(opened).value());
    if (follow_) {
      bool good = false;
      FileIdentity id = identity_of_fd(root_->fd(), &good);
      if (good) seen_.insert({id.dev, id.ino});
    }
    Pending top{nullptr, nullptr, {}, root.native(), 0, true};
    bool good = false;
    FileIdentity root_id = identity_of_fd(root_->fd(), &good);
    if (const auto* known = good ? remembered(top.path, root_id) : nullptr) replay(top, *known, root_);
    else list(root_, top, good ? std::optional(root_id) : std::nullopt);
    while ((!stack_.empty() || !linked_.empty()) && !stopped()) {
      std::vector<Pending>& from = stack_.empty() ? linked_ : stack_;
      Pending cur = std::move(from.back());
      from.pop_back();
      std::shared_ptr<const Dir> looked;
      if (const auto* known = memo_ ? unchanged(cur, looked) : nullptr) {
        replay(cur, *known, looked);
        continue;
      }
      auto dir = open(cur);
      if (!dir.ok()) {
        ++summary_.folders_left_out;
        continue;
      }
      auto opened = std::make_shared<const Dir>(std::move(dir).value());
      auto id = identity_of_fd(opened->fd(), &good);
      list(opened, cur, good ? std::optional(id) : std::nullopt);
    }
    // What this walk no longer met is forgotten; a walk cut short keeps
    // all, as it did not look.
    if (memo_ && !stopped()) {
      for (auto it = memo_->folders_.begin(); it != memo_->folders_.end();)
        it = it->second.walk != walk_ ? forget(it) : std::next(it);
      renew_notices();
    }
    return summary_;
  }

 private:
  bool stopped() const { return counted_ >= o_.max_files || (o_.keep_going && !o_.keep_going()); }

  // From the parent held for it, or else from the nearest ancestor still
  // open (the root always is), one name at a time through the folders
  // between. The deepest of those stay open a while: the folders waiting
  // beside them then open from them in one step, not from far above.
  Result<Dir> open(Pending& cur) {
    std::shared_ptr<const Dir> from = std::move(cur.held);
    std::vector<const Node*> between;  // the deepest first
    for (const Node* n = cur.parent.get(); !from && n; n = n->up.get()) {
      from = n->dir.lock();
      if (!from) between.push_back(n);
    }
    if (!from) from = root_;
    if (!between.empty()) trail_.clear();
    for (std::size_t i = between.size(); i-- > 0;) {
      TOVALI_TRY_ASSIGN(Dir next, open_dir_at(*from, between[i]->name, between[i]->links));
      from = std::make_shared<const Dir>(std::move(next));
      between[i]->dir = from;
      if (i < kTrail) trail_.push_back(from);
    }
    return open_dir_at(*from, cur.name, cur.through_link ? Links::Follow : Links::NoFollow);
  }

  static bool same_times(const FolderMemo::Folder& f, const FileIdentity& id) {
    return id.folder && f.dev == id.dev && f.ino == id.ino && f.mtime_ns == id.mtime_ns && f.ctime_ns == id.ctime_ns;
  }

  // The folder's memo when it is as it was at its listing.
  const FolderMemo::Folder* remembered(const std::string& path, const FileIdentity& id) {
    if (!memo_) return nullptr;
    auto it = memo_->folders_.find(path);
    if (it == memo_->folders_.end() || !same_times(it->second, id)) return nullptr;
    it->second.walk = walk_;
    return &it->second;
  }

  // A folder waiting to be entered, looked at without listing it: its memo
  // when it is as it was then. One with folders in it is held open (for
  // looking only), so those are looked at from it, not by their paths. A
  // folder the kernel has not reported since it was marked, in a folder
  // whose names were not listed again (so the name still leads to the
  // marked folder), is not looked at at all.
  const FolderMemo::Folder* unchanged(const Pending& cur, std::shared_ptr<const Dir>& open) {
    auto it = memo_->folders_.find(cur.path);
    if (it == memo_->folders_.end()) return nullptr;
    FolderMemo::Folder& f = it->second;
    if (f.trusted && cur.parent_kept) {
      f.walk = walk_;
      ++summary_.folders_trusted;
      return &f;
    }
    const bool to_mark = memo_->notices_ && f.key.empty() && !f.unmarkable;
    UniqueFd fd;
    bool good = false;
    FileIdentity id;
    if (f.has_folders || to_mark) {
      constexpr int kLookOnly = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      fd = UniqueFd(cur.held ? ::openat(cur.held->fd(), cur.name.c_str(), kLookOnly)
                             : ::open(cur.path.c_str(), kLookOnly));
      if (fd.valid()) id = identity_of_fd(fd.get(), &good);
    } else {
      auto st = cur.held ? stat_at(*cur.held, cur.name, Links::NoFollow) : stat_path(cur.path, Links::NoFollow);
      if ((good = st.ok())) id = *st;
    }
    if (!good || !same_times(f, id)) return nullptr;
    // A folder still marked since before this look: any change after it
    // is reported.
    if (!f.key.empty()) f.trusted = true;
    else if (to_mark) mark(f, cur.path, fd.get());
    if (f.has_folders) open = std::make_shared<const Dir>(std::move(fd), fs::path(cur.path));
    f.walk = walk_;
    return &f;
  }

  // Reads what the kernel reported since the last walk.
  void take_notices() {
    if (!memo_->make_notices_) return;
    if (!memo_->notices_) memo_->notices_ = memo_->make_notices_();
    if (!memo_->notices_) {
      memo_->make_notices_ = nullptr;  // the kernel refuses: every folder is looked at, as without notices
      return;
    }
    std::vector<std::string> keys;
    if (!memo_->notices_->take(keys)) {
      for (auto& [path, f] : memo_->folders_) f.trusted = false;
      return;
    }
    for (const auto& key : keys)
      for (auto [at, end] = memo_->by_key_.equal_range(key); at != end; ++at)
        if (auto it = memo_->folders_.find(at->second); it != memo_->folders_.end()) it->second.trusted = false;
  }

  // Marks the folder open as `fd`, whose look just matched its memo. Only
  // one still as it was after the mark is taken on the mark's word.
  void mark(FolderMemo::Folder& f, const std::string& path, int fd) {
    auto key = memo_->notices_->mark(fd);
    if (!key) {
      f.unmarkable = true;
      return;
    }
    bool good = false;
    const FileIdentity now = identity_of_fd(fd, &good);
    f.key = std::move(*key);
    f.trusted = good && same_times(f, now);
    memo_->by_key_.emplace(f.key, path);
  }

  void forget_key(const FolderMemo::Folder& f, const std::string& path) {
    if (f.key.empty()) return;
    for (auto [at, end] = memo_->by_key_.equal_range(f.key); at != end; ++at)
      if (at->second == path) {
        memo_->by_key_.erase(at);
        return;
      }
  }

  std::unordered_map<std::string, FolderMemo::Folder>::iterator forget(
      std::unordered_map<std::string, FolderMemo::Folder>::iterator it) {
    forget_key(it->second, it->first);
    return memo_->folders_.erase(it);
  }

  // Marks of folders that have since left the tree (moved elsewhere) stay
  // with the group; once they outnumber the folders still marked, a new
  // group starts over and the folders are marked again as they are met.
  void renew_notices() {
    if (!memo_->notices_ || memo_->notices_->marks() <= 2 * memo_->by_key_.size() + 1'024) return;
    memo_->notices_ = memo_->make_notices_();
    memo_->by_key_.clear();
    for (auto& [path, f] : memo_->folders_) {
      f.key.clear();
      f.trusted = f.unmarkable = false;
    }
  }

  // The folder's names as they were listed, through the same steps as a
  // listing; `dir` is the folder when it is open.
  void replay(Pending& cur, const FolderMemo::Folder& known, const std::shared_ptr<const Dir>& dir) {
    // Only a folder with folders in it is ever gone back through.
    std::shared_ptr<const Node> node;
    if (known.has_folders)
      node = std::make_shared<const Node>(
          Node{std::move(cur.parent), std::move(cur.name), cur.through_link ? Links::Follow : Links::NoFollow, dir});
    if (cur.path.empty() || cur.path.back() != '/') cur.path += '/';
    ++summary_.folders_remembered;
    std::string_view rest = known.entries;
    replaying_ = true;
    while (!rest.empty() && !stopped()) {
      const auto kind = static_cast<EntryKind>(rest[0]);
      const std::size_t end = rest.find('\0', 1);
      entry(dir.get(), node, cur, rest.substr(1, end - 1), kind);
      rest.remove_prefix(end + 1);
    }
    replaying_ = false;
  }

  void list(const std::shared_ptr<const Dir>& dir, Pending& cur, std::optional<FileIdentity> id) {
    const std::string key = memo_ ? cur.path : std::string();
    // Only a folder that had held still before this look is remembered:
    // any change after it moves its times on.
    const bool remember = memo_ && id && std::max(id->mtime_ns, id->ctime_ns) + memo_->settle_ns < now_ns();
    FolderMemo::Folder seen;
    auto node = std::make_shared<const Node>(
        Node{std::move(cur.parent), std::move(cur.name), cur.through_link ? Links::Follow : Links::NoFollow, dir});
    // The folder listed last stays open: the next one entered is most often
    // one of its own, which then opens from it in one step.
    last_ = dir;
    std::string& prefix = cur.path;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    bool whole = true;
    auto listed = list_dir(*dir, [&](std::string_view name, EntryKind kind) {
      if (stopped()) return whole = false;
      if (remember) {
        seen.has_folders = seen.has_folders || kind == EntryKind::Folder || kind == EntryKind::Unknown;
        seen.entries += static_cast<char>(kind);
        seen.entries.append(name);
        seen.entries += '\0';
      }
      entry(dir.get(), node, cur, name, kind);
      return true;
    });
    if (!listed.ok()) ++summary_.folders_left_out;
    else ++summary_.folders_listed;
    if (!memo_) return;
    auto old = memo_->folders_.find(key);
    if (remember && whole && listed.ok()) {
      seen.dev = id->dev, seen.ino = id->ino, seen.mtime_ns = id->mtime_ns, seen.ctime_ns = id->ctime_ns;
      seen.walk = walk_;
      if (old != memo_->folders_.end()) {
        // The same folder is still marked from before this listing's look.
        FolderMemo::Folder& was = old->second;
        if (was.dev == seen.dev && was.ino == seen.ino) {
          seen.key = std::move(was.key);
          seen.trusted = !seen.key.empty();
          seen.unmarkable = was.unmarkable;
        } else {
          forget_key(was, key);
        }
        was = std::move(seen);
      } else {
        old = memo_->folders_.emplace(key, std::move(seen)).first;
      }
      FolderMemo::Folder& f = old->second;
      if (memo_->notices_ && f.key.empty() && !f.unmarkable) mark(f, key, dir->fd());
    } else if (old != memo_->folders_.end()) {
      forget(old);
    }
  }

  // `dir`: the folder when it is open (else it is looked at by path).
  void entry(const Dir* dir, const std::shared_ptr<const Node>& node, const Pending& cur, std::string_view name,
             EntryKind kind) {
    std::optional<FileIdentity> looked;  // a stat the kind needed
    bool link = false;
    if (kind == EntryKind::Unknown || (kind == EntryKind::Other && follow_)) {
      auto st = look_at(dir, cur.path, name, Links::NoFollow);
      if (!st.ok()) return;  // gone since the listing
      if (st->link && follow_) {
        st = look_at(dir, cur.path, name, Links::Follow);
        if (!st.ok()) return;  // a broken link
        link = true;
      }
      kind = kind_of(*st);
      looked = *st;
    }
    if (kind == EntryKind::Folder) {
      add_folder(dir, node, cur, name, looked, link);
    } else if (kind == EntryKind::Regular) {
      file_.dir_ = dir;
      file_.path_.assign(cur.path).append(name);
      file_.name_ = name;
      file_.links_ = link ? Links::Follow : Links::NoFollow;
      file_.looked_ = looked.has_value();
      file_.size_ = looked ? std::optional(looked->size) : std::nullopt;
      if (visit_(file_)) ++counted_;
    }
  }

  void add_folder(const Dir* dir, const std::shared_ptr<const Node>& node, const Pending& cur, std::string_view name,
                  std::optional<FileIdentity> looked, bool link) {
    if (cur.depth > o_.max_depth || (o_.skip_folder && o_.skip_folder(name))) return;
    if (follow_) {
      if (!looked) {
        auto st = look_at(dir, cur.path, name, Links::Follow);
        if (!st.ok()) return;
        looked = *st;
      }
      if (!seen_.insert({looked->dev, looked->ino}).second) return;
    }
    // A link waits for the rest of the tree, holding no descriptor while it
    // waits; it is then followed from the folder it is in.
    const bool hold = dir && !link && cur.depth < kHeldDepth;
    Pending next{node, hold ? node->dir.lock() : nullptr, std::string(name), cur.path, cur.depth + 1, link, replaying_};
    next.path += name;
    (link ? linked_ : stack_).push_back(std::move(next));
  }

  const WalkOptions& o_;
  const std::function<bool(WalkedFile&)>& visit_;
  const bool follow_;
  FolderMemo* const memo_;
  std::uint32_t walk_ = 0;
  std::shared_ptr<const Dir> root_, last_;
  std::vector<std::shared_ptr<const Dir>> trail_;
  std::vector<Pending> stack_, linked_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen_;
  std::size_t counted_ = 0;
  bool replaying_ = false;  // the entries met come from the memo
  WalkSummary summary_;
  WalkedFile file_;
};

Result<WalkSummary> walk_files(const fs::path& root, const WalkOptions& options,
                               const std::function<bool(WalkedFile&)>& visit) {
  return FolderWalk(options, visit).run(root);
}

}  // namespace tovali
