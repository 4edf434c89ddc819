#include "util/walk.h"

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
  std::shared_ptr<const Node> up;        // none: the root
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
};

EntryKind kind_of(const FileIdentity& id) {
  return id.regular ? EntryKind::Regular : id.folder ? EntryKind::Folder : EntryKind::Other;
}

}  // namespace

std::optional<std::uint64_t> WalkedFile::size() {
  if (!looked_) {
    looked_ = true;
    auto st = stat_at(*dir_, name_, links_);
    if (st.ok() && st->regular) size_ = st->size;
  }
  return size_;
}

class FolderWalk {
 public:
  FolderWalk(const WalkOptions& options, const std::function<bool(WalkedFile&)>& visit)
      : o_(options), visit_(visit), follow_(options.links == Links::Follow) {}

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
    list(root_, top);
    while ((!stack_.empty() || !linked_.empty()) && !stopped()) {
      std::vector<Pending>& from = stack_.empty() ? linked_ : stack_;
      Pending cur = std::move(from.back());
      from.pop_back();
      auto dir = open(cur);
      if (!dir.ok()) {
        ++summary_.folders_left_out;
        continue;
      }
      list(std::make_shared<const Dir>(std::move(dir).value()), cur);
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

  void list(const std::shared_ptr<const Dir>& dir, Pending& cur) {
    auto node = std::make_shared<const Node>(
        Node{std::move(cur.parent), std::move(cur.name), cur.through_link ? Links::Follow : Links::NoFollow, dir});
    // The folder listed last stays open: the next one entered is most often
    // one of its own, which then opens from it in one step.
    last_ = dir;
    std::string& prefix = cur.path;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    auto listed = list_dir(*dir, [&](std::string_view name, EntryKind kind) {
      if (stopped()) return false;
      entry(dir, node, cur, name, kind);
      return true;
    });
    if (!listed.ok()) ++summary_.folders_left_out;
  }

  void entry(const std::shared_ptr<const Dir>& dir, const std::shared_ptr<const Node>& node, const Pending& cur,
             std::string_view name, EntryKind kind) {
    std::optional<FileIdentity> looked;  // a stat the kind needed
    bool link = false;
    if (kind == EntryKind::Unknown || (kind == EntryKind::Other && follow_)) {
      auto st = stat_at(*dir, name);
      if (!st.ok()) return;  // gone since the listing
      if (st->link && follow_) {
        st = stat_at(*dir, name, Links::Follow);
        if (!st.ok()) return;  // a broken link
        link = true;
      }
      kind = kind_of(*st);
      looked = *st;
    }
    if (kind == EntryKind::Folder) {
      add_folder(dir, node, cur, name, looked, link);
    } else if (kind == EntryKind::Regular) {
      file_.dir_ = dir.get();
      file_.path_.assign(cur.path).append(name);
      file_.name_ = name;
      file_.links_ = link ? Links::Follow : Links::NoFollow;
      file_.looked_ = looked.has_value();
      file_.size_ = looked ? std::optional(looked->size) : std::nullopt;
      if (visit_(file_)) ++counted_;
    }
  }

  void add_folder(const std::shared_ptr<const Dir>& dir, const std::shared_ptr<const Node>& node, const Pending& cur,
                  std::string_view name, std::optional<FileIdentity> looked, bool link) {
    if (cur.depth > o_.max_depth || (o_.skip_folder && o_.skip_folder(name))) return;
    if (follow_) {
      if (!looked) {
        auto st = stat_at(*dir, name, Links::Follow);
        if (!st.ok()) return;
        looked = *st;
      }
      if (!seen_.insert({looked->dev, looked->ino}).second) return;
    }
    // A link waits for the rest of the tree, holding no descriptor while it
    // waits; it is then followed from the folder it is in.
    const bool hold = !link && cur.depth < kHeldDepth;
    Pending next{node, hold ? dir : nullptr, std::string(name), cur.path, cur.depth + 1, link};
    next.path += name;
    (link ? linked_ : stack_).push_back(std::move(next));
  }

  const WalkOptions& o_;
  const std::function<bool(WalkedFile&)>& visit_;
  const bool follow_;
  std::shared_ptr<const Dir> root_, last_;
  std::vector<std::shared_ptr<const Dir>> trail_;
  std::vector<Pending> stack_, linked_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen_;
  std::size_t counted_ = 0;
  WalkSummary summary_;
  WalkedFile file_;
};

Result<WalkSummary> walk_files(const fs::path& root, const WalkOptions& options,
                               const std::function<bool(WalkedFile&)>& visit) {
  return FolderWalk(options, visit).run(root);
}

}  // namespace tovali
