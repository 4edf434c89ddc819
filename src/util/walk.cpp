#include "util/walk.h"

#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace tovali {
namespace fs = std::filesystem;
namespace {

// A folder waiting to be entered keeps its parent open and is opened
// relative to it, down to this depth; deeper ones are opened by path (a
// link as their last component still refused), so a deep tree cannot use
// up the process's descriptors (those held are the open folders' parents
// on the way down).
constexpr int kHeldDepth = 32;

struct Pending {
  std::shared_ptr<const Dir> parent;  // none: opened by path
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

  Result<void> run(const fs::path& root) {
    stack_.push_back({nullptr, {}, root.native(), 0, true});
    bool first = true;
    while ((!stack_.empty() || !linked_.empty()) && !stopped()) {
      std::vector<Pending>& from = stack_.empty() ? linked_ : stack_;
      Pending cur = std::move(from.back());
      from.pop_back();
      const Links links = cur.through_link ? Links::Follow : Links::NoFollow;
      auto opened = cur.parent ? open_dir_at(*cur.parent, cur.name, links) : open_dir_path(cur.path, links);
      cur.parent.reset();
      if (!opened.ok()) {
        if (first) return std::move(opened).error();
        continue;
      }
      auto dir = std::make_shared<const Dir>(std::move(opened).value());
      if (first && follow_) {
        bool good = false;
        FileIdentity id = identity_of_fd(dir->fd(), &good);
        if (good) seen_.insert({id.dev, id.ino});
      }
      first = false;
      list(dir, cur);
    }
    return ok();
  }

 private:
  bool stopped() const { return counted_ >= o_.max_files || (o_.keep_going && !o_.keep_going()); }

  void list(const std::shared_ptr<const Dir>& dir, Pending& cur) {
    std::string& prefix = cur.path;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    (void)list_dir(*dir, [&](std::string_view name, EntryKind kind) {
      if (stopped()) return false;
      entry(dir, cur, name, kind);
      return true;
    });
  }

  void entry(const std::shared_ptr<const Dir>& dir, const Pending& cur, std::string_view name, EntryKind kind) {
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
      add_folder(dir, cur, name, looked, link);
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

  void add_folder(const std::shared_ptr<const Dir>& dir, const Pending& cur, std::string_view name,
                  std::optional<FileIdentity> looked, bool link) {
    if (cur.depth > o_.max_depth || (o_.skip_folder && o_.skip_folder(name))) return;
    if (follow_) {
      if (!looked) {
        auto st = stat_at(*dir, name, Links::Follow);
        if (!st.ok()) return;
        looked = *st;
      }
      if (!seen_.insert({looked->dev, looked->ino}).second) return;
    }
    // A link waits for the rest of the tree: it is opened by path then, as
    // the link names it, and holds no descriptor while it waits.
    const bool hold = !link && cur.depth < kHeldDepth;
    Pending next{hold ? dir : nullptr, std::string(name), cur.path, cur.depth + 1, link};
    next.path += name;
    (link ? linked_ : stack_).push_back(std::move(next));
  }

  const WalkOptions& o_;
  const std::function<bool(WalkedFile&)>& visit_;
  const bool follow_;
  std::vector<Pending> stack_, linked_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen_;
  std::size_t counted_ = 0;
  WalkedFile file_;
};

Result<void> walk_files(const fs::path& root, const WalkOptions& options, const std::function<bool(WalkedFile&)>& visit) {
  return FolderWalk(options, visit).run(root);
}

}  // namespace tovali
