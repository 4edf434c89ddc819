#include "util/walk.h"

#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>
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
  bool parent_kept = false;                                        // the parent's names came from the memo in this walk
  std::uint32_t memo = std::numeric_limits<std::uint32_t>::max();  // its folder in the memo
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

void FolderMemo::Bytes::assign(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() + b.size();
  if (n <= sizeof here_) {
    char copy[sizeof here_] = {};
    std::copy(a.begin(), a.end(), copy);
    std::copy(b.begin(), b.end(), copy + a.size());
    release();
    std::copy(copy, copy + n, here_);
  } else {
    auto* bytes = new char[n];
    std::copy(a.begin(), a.end(), bytes);
    std::copy(b.begin(), b.end(), bytes + a.size());
    release();
    heap_ = bytes;
  }
  size_ = static_cast<std::uint32_t>(n);
}

void FolderMemo::Bytes::release() {
  if (size_ > sizeof here_) delete[] heap_;
  heap_ = nullptr;
  size_ = 0;
}

std::size_t FolderMemo::bytes() const {
  std::size_t n = folders_.blocks() * (kChunk * sizeof(Folder) + sizeof(void*));
  for (Index i = 0; i < folders_.size(); ++i) n += at(i).bytes.heap();
  return n + reported_.size() * 2 * sizeof(std::uint64_t);
}

void FolderMemo::clear() {
  folders_.clear();
  free_ = root_ = kNone;
  remembered_ = marked_ = 0;
  reported_.clear();
  notices_.reset();
}

FolderMemo::Index FolderMemo::Folders::add() {
  if (size_ == kNone) throw std::length_error("folder memo full");  // far beyond any memory
  if (size_ % kChunk == 0) blocks_.emplace_back(static_cast<Folder*>(::operator new(kChunk * sizeof(Folder))));
  ::new (static_cast<void*>(&(*this)[size_])) Folder();
  return size_++;
}

void FolderMemo::Folders::clear() {
  for (Index i = 0; i < size_; ++i) std::destroy_at(&(*this)[i]);
  size_ = 0;
  blocks_.clear();
}

FolderMemo::Index FolderMemo::make(std::string_view name) {
  Index i = free_;
  if (i != kNone) {
    free_ = at(i).next;
  } else {
    i = folders_.add();
  }
  Folder& f = at(i);
  f.bytes.assign(name, {});
  f.name_size = static_cast<std::uint16_t>(name.size());
  f.next = kNone;
  return i;
}

void FolderMemo::drop(Index top) {
  std::vector<Index> below{top};
  while (!below.empty()) {
    const Index i = below.back();
    below.pop_back();
    Folder& f = at(i);
    for (Index c = f.first; c != kNone; c = at(c).next) below.push_back(c);
    set_listed(f, false);
    forget_key(f);
    f.bytes.release();
    f.dev = f.ino = 0;
    f.mtime_ns = f.ctime_ns = 0;
    f.first = kNone;
    f.name_size = 0;
    f.has_folders = f.unmarkable = false;
    f.next = free_;
    free_ = i;
  }
}

void FolderMemo::drop_below(Folder& f) {
  for (Index i = std::exchange(f.first, kNone), next = kNone; i != kNone; i = next) {
    next = at(i).next;
    drop(i);
  }
}

void FolderMemo::each(const std::function<void(Folder&)>& visit) {
  std::vector<Index> left;
  if (root_ != kNone) left.push_back(root_);
  while (!left.empty()) {
    Folder& f = at(left.back());
    left.pop_back();
    for (Index c = f.first; c != kNone; c = at(c).next) left.push_back(c);
    visit(f);
  }
}

void FolderMemo::set_listed(Folder& f, bool listed) {
  if (f.listed != listed) listed ? ++remembered_ : --remembered_;
  f.listed = listed;
}

void FolderMemo::forget_key(Folder& f) {
  if (f.key) --marked_;
  f.key = 0;
  f.trusted = false;
}

class FolderWalk {
  using Folder = FolderMemo::Folder;
  using Index = FolderMemo::Index;
  static constexpr Index kNone = FolderMemo::kNone;

 public:
  FolderWalk(const WalkOptions& options, const std::function<bool(WalkedFile&)>& visit)
      : o_(options), visit_(visit), follow_(options.links == Links::Follow), memo_(follow_ ? nullptr : options.memo) {
    if (memo_) {
      if (memo_->root_ == kNone) memo_->root_ = memo_->make({});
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
    if (memo_) top.memo = memo_->root_;
    bool good = false;
    FileIdentity root_id = identity_of_fd(root_->fd(), &good);
    if (const auto* known = good ? remembered(top, root_id) : nullptr) replay(top, *known, root_);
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
        // Nothing below it was reached, so their reports were not seen.
        if (memo_) {
          unlisted(memo_->at(cur.memo), std::nullopt);
          memo_->drop_below(memo_->at(cur.memo));
        }
        continue;
      }
      auto opened = std::make_shared<const Dir>(std::move(dir).value());
      auto id = identity_of_fd(opened->fd(), &good);
      list(opened, cur, good ? std::optional(id) : std::nullopt);
    }
    // Every folder of the memo has now been gone through (what the walk no
    // longer met was forgotten on the way), so each report has been seen;
    // a walk cut short keeps them for the next.
    if (memo_ && !stopped()) {
      memo_->reported_.clear();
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

  static bool same_times(const Folder& f, const FileIdentity& id) {
    return id.folder && f.dev == id.dev && f.ino == id.ino && f.mtime_ns == id.mtime_ns && f.ctime_ns == id.ctime_ns;
  }

  // The folder's memo when it is as it was at its listing.
  const Folder* remembered(const Pending& cur, const FileIdentity& id) {
    if (!memo_) return nullptr;
    const Folder& f = memo_->at(cur.memo);
    return f.listed && same_times(f, id) ? &f : nullptr;
  }

  // A folder waiting to be entered, looked at without listing it: its memo
  // when it is as it was then. One with folders in it is held open (for
  // looking only), so those are looked at from it, not by their paths. A
  // folder the kernel has not reported since it was marked, in a folder
  // whose names were not listed again (so the name still leads to the
  // marked folder), is not looked at at all.
  const Folder* unchanged(const Pending& cur, std::shared_ptr<const Dir>& open) {
    Folder& f = memo_->at(cur.memo);
    if (f.trusted && !memo_->reported_.empty() && memo_->reported_.contains(f.key)) f.trusted = false;
    if (!f.listed) return nullptr;
    if (f.trusted && cur.parent_kept) {
      ++summary_.folders_trusted;
      return &f;
    }
    const bool to_mark = memo_->notices_ && !f.key && !f.unmarkable;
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
    if (f.key) f.trusted = true;
    else if (to_mark) mark(f, fd.get());
    if (f.has_folders) open = std::make_shared<const Dir>(std::move(fd), fs::path(cur.path));
    return &f;
  }

  // Reads what the kernel reported since the last walk. The reports are
  // kept until a walk has gone through every folder: a folder is only
  // found through its parent, so its report is seen when it is reached.
  void take_notices() {
    if (!memo_->make_notices_) return;
    if (!memo_->notices_) memo_->notices_ = memo_->make_notices_();
    if (!memo_->notices_) {
      memo_->make_notices_ = nullptr;  // the kernel refuses: every folder is looked at, as without notices
      return;
    }
    std::vector<std::uint64_t> keys;
    // Too many to keep (walks cut short for long): as if lost.
    constexpr std::size_t kMostKept = 65'536;
    if (!memo_->notices_->take(keys) || memo_->reported_.size() + keys.size() > kMostKept) {
      memo_->each([](Folder& f) { f.trusted = false; });
      memo_->reported_.clear();
      return;
    }
    memo_->reported_.insert(keys.begin(), keys.end());
  }

  // Marks the folder open as `fd`, whose look just matched its memo. Only
  // one marked since before that look, or still as it was after the mark,
  // is taken on the mark's word.
  void mark(Folder& f, int fd) {
    auto key = memo_->notices_->mark(fd);
    if (!key) {
      memo_->forget_key(f);
      f.unmarkable = true;
      return;
    }
    if (*key == f.key) {
      f.trusted = true;
      return;
    }
    memo_->forget_key(f);
    f.key = *key;
    ++memo_->marked_;
    bool good = false;
    const FileIdentity now = identity_of_fd(fd, &good);
    f.trusted = good && same_times(f, now);
  }

  // Marks of folders that have since left the tree (moved elsewhere) stay
  // with the group; once they outnumber the folders still marked, a new
  // group starts over and the folders are marked again as they are met.
  void renew_notices() {
    if (!memo_->notices_ || memo_->notices_->marks() <= 2 * memo_->marked_ + 1'024) return;
    memo_->notices_ = memo_->make_notices_();
    memo_->each([](Folder& f) {
      f.key = 0;
      f.trusted = f.unmarkable = false;
    });
    memo_->marked_ = 0;
  }

  // The subfolders of the folder being gone through are matched by name to
  // those its memo had, in the order they are met: the same order as last
  // time unless its names changed, so each is found in one step.
  void begin_subfolders(Index folder) {
    subs_.folder = folder;
    subs_.old = std::exchange(memo_->at(folder).first, kNone);
    subs_.head = subs_.tail = kNone;
    subs_.rest.clear();
  }

  Index subfolder(std::string_view name) {
    Index i = kNone;
    if (subs_.old != kNone && memo_->at(subs_.old).name() == name) {
      i = subs_.old;
      subs_.old = memo_->at(i).next;
    } else {
      for (; subs_.old != kNone; subs_.old = memo_->at(subs_.old).next)
        subs_.rest.emplace(memo_->at(subs_.old).name(), subs_.old);
      if (auto it = subs_.rest.find(name); it != subs_.rest.end()) {
        i = it->second;
        subs_.rest.erase(it);
      } else {
        i = memo_->make(name);
      }
    }
    append(i);
    return i;
  }

  void append(Index i) {
    memo_->at(i).next = kNone;
    if (subs_.tail == kNone) subs_.head = i;
    else memo_->at(subs_.tail).next = i;
    subs_.tail = i;
  }

  // The old subfolders not met again are forgotten, or kept by a walk cut
  // short, which did not look at them all.
  void end_subfolders() {
    std::vector<Index> left;
    for (; subs_.old != kNone; subs_.old = memo_->at(subs_.old).next) left.push_back(subs_.old);
    for (const auto& [name, i] : subs_.rest) left.push_back(i);
    subs_.rest.clear();
    for (Index i : left) stopped() ? append(i) : memo_->drop(i);
    memo_->at(subs_.folder).first = subs_.head;
  }

  // The folder's names as they were listed, through the same steps as a
  // listing; `dir` is the folder when it is open.
  void replay(Pending& cur, const Folder& known, const std::shared_ptr<const Dir>& dir) {
    // Only a folder with folders in it is ever gone back through.
    std::shared_ptr<const Node> node;
    if (known.has_folders)
      node = std::make_shared<const Node>(
          Node{std::move(cur.parent), std::move(cur.name), cur.through_link ? Links::Follow : Links::NoFollow, dir});
    if (cur.path.empty() || cur.path.back() != '/') cur.path += '/';
    ++summary_.folders_remembered;
    begin_subfolders(cur.memo);
    std::string_view rest = known.entries();
    replaying_ = true;
    while (!rest.empty() && !stopped()) {
      const auto kind = static_cast<EntryKind>(rest[0]);
      const std::size_t end = rest.find('\0', 1);
      entry(dir.get(), node, cur, rest.substr(1, end - 1), kind);
      rest.remove_prefix(end + 1);
    }
    replaying_ = false;
    end_subfolders();
  }

  void list(const std::shared_ptr<const Dir>& dir, Pending& cur, std::optional<FileIdentity> id) {
    // Only a folder that had held still before this look is remembered:
    // any change after it moves its times on.
    const bool remember = memo_ && id && std::max(id->mtime_ns, id->ctime_ns) + memo_->settle_ns < now_ns();
    std::string entries;
    bool has_folders = false;
    auto node = std::make_shared<const Node>(
        Node{std::move(cur.parent), std::move(cur.name), cur.through_link ? Links::Follow : Links::NoFollow, dir});
    // The folder listed last stays open: the next one entered is most often
    // one of its own, which then opens from it in one step.
    last_ = dir;
    std::string& prefix = cur.path;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    if (memo_) begin_subfolders(cur.memo);
    bool whole = true;
    auto listed = list_dir(*dir, [&](std::string_view name, EntryKind kind) {
      if (stopped()) return whole = false;
      if (remember) {
        has_folders = has_folders || kind == EntryKind::Folder || kind == EntryKind::Unknown;
        entries += static_cast<char>(kind);
        entries.append(name);
        entries += '\0';
      }
      entry(dir.get(), node, cur, name, kind);
      return true;
    });
    if (!listed.ok()) ++summary_.folders_left_out;
    else ++summary_.folders_listed;
    if (!memo_) return;
    end_subfolders();
    Folder& f = memo_->at(cur.memo);
    if (!remember || !whole || !listed.ok() || entries.size() > std::numeric_limits<std::uint32_t>::max() / 2) {
      unlisted(f, id);
      return;
    }
    if (f.dev != id->dev || f.ino != id->ino) f.unmarkable = false;  // another folder under that name
    f.dev = id->dev, f.ino = id->ino, f.mtime_ns = id->mtime_ns, f.ctime_ns = id->ctime_ns;
    f.bytes.assign(f.name(), entries);
    f.has_folders = has_folders;
    memo_->set_listed(f, true);
    f.trusted = false;
    if (memo_->notices_ && !f.unmarkable) mark(f, dir->fd());
  }

  // A folder whose listing is not remembered keeps only its name and the
  // folders below it (`id`: what it was, when known).
  void unlisted(Folder& f, std::optional<FileIdentity> id) {
    memo_->set_listed(f, false);
    memo_->forget_key(f);
    if (!id || f.dev != id->dev || f.ino != id->ino) f.unmarkable = false;
    if (id) f.dev = id->dev, f.ino = id->ino;
    if (f.bytes.view().size() > f.name_size) f.bytes.assign(f.name(), {});
    f.has_folders = false;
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
    if (memo_) next.memo = subfolder(name);
    (link ? linked_ : stack_).push_back(std::move(next));
  }

  const WalkOptions& o_;
  const std::function<bool(WalkedFile&)>& visit_;
  const bool follow_;
  FolderMemo* memo_;
  std::shared_ptr<const Dir> root_, last_;
  std::vector<std::shared_ptr<const Dir>> trail_;
  std::vector<Pending> stack_, linked_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen_;
  std::size_t counted_ = 0;
  bool replaying_ = false;  // the entries met come from the memo
  struct {
    Index folder = kNone;                              // the folder being gone through
    Index old = kNone;                                 // its next old subfolder, while they are met in their old order
    std::unordered_map<std::string_view, Index> rest;  // the old ones left, once one was met out of order
    Index head = kNone, tail = kNone;                  // those met so far
  } subs_;
  WalkSummary summary_;
  WalkedFile file_;
};

Result<WalkSummary> walk_files(const fs::path& root, const WalkOptions& options,
                               const std::function<bool(WalkedFile&)>& visit) {
  return FolderWalk(options, visit).run(root);
}

}  // namespace tovali
