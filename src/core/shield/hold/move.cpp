// The no-replace move of a held file (see vault/vault.h): find the file without
// following a link, hold it, and move exactly it.

#include <atomic>
#include <cerrno>
#include <charconv>
#include <functional>
#include <optional>

#include "core/shield/hold/move.h"
#include "util/dir_fd.h"
#include "util/files.h"
#include "util/text.h"

namespace tovali {
namespace fs = std::filesystem;
namespace {

std::atomic<unsigned> g_move_counter{0};

// A step that failed, with its code kept: "exists" lets a caller pick
// another name. Nothing here knows that another program holds the file
// (that is the busy error), so no text says so.
Error move_error(const Error& e) {
  if (e.code == FileOps::kExists)
    return fail("Could not move file: the destination name is already taken, and Tovali never replaces a file (" +
                    e.message + ")",
                e.code);
  return fail("Could not move file: " + e.message, e.code);
}
Error changed_error() { return fail(std::string(kChangedText), std::string(kChangedCode)); }
// Once a copy has begun the file is no longer waited for: the copy is
// dropped and the quarantine reported as failed.
Error copy_changed_error() {
  return fail(
      "The file changed while it was being copied into quarantine, so the copy was dropped and the file was "
      "left where it is.",
      std::string(kCopyChangedCode));
}
Error busy_error() { return fail(std::string(kBusyText), std::string(kBusyCode)); }
Error gone_error() { return fail("File no longer exists", error_code::kMissing); }

// The held file still lies under its name, unchanged since it was opened.
bool still_in_place(const FileSpot& s) {
  auto at = stat_at(s.folder, s.name);
  auto now = s.file.now();
  return at.ok() && at->same_file(s.file.seen()) && now.ok() && now->unchanged_since(s.file.seen());
}

// The name `name` in `dir` holds the held file.
bool holds(const Dir& dir, const std::string& name, const HeldFile& file) {
  auto at = stat_at(dir, name);
  return at.ok() && at->same_file(file.seen());
}

// Short whatever the file's name, so a name near the file system's limit
// still has room for its copy. The note of a hidden name shares its number.
std::string temp_name(unsigned n) {
  return std::string(kMoveTempPrefix) + std::string(kTempFileMarker) + std::to_string(process_id()) + "-" +
         std::to_string(n);
}
std::string note_name(unsigned n) {
  return std::string(kHiddenNotePrefix) + std::to_string(process_id()) + "-" + std::to_string(n);
}

// A hidden name's note in the vault, written before the name is made and
// removed once the name is gone. Flushed: a note must reach the disk no
// later than the rename it stands for.
class NoteOfHiddenName {
 public:
  NoteOfHiddenName(const Dir* vault, unsigned n) : vault_(vault), file_(note_name(n)) {}
  ~NoteOfHiddenName() { clear(); }
  NoteOfHiddenName(const NoteOfHiddenName&) = delete;
  NoteOfHiddenName& operator=(const NoteOfHiddenName&) = delete;
  Result<void> write(const HiddenNameNote& note) {
    if (!vault_) return ok();
    TOVALI_TRY(write_text_file(vault_->path_of(file_), hidden_note_text(note), 0600));
    written_ = true;
    return ok();
  }
  // The hidden name is gone (or the note is all start-up will have).
  void clear() {
    if (written_) (void)remove_file_at(*vault_, file_, false);
    written_ = false;
  }
  // A hidden name is left: start-up finds it through the note.
  void keep() { written_ = false; }

 private:
  const Dir* vault_;
  std::string file_;
  bool written_ = false;
};

// Releases the lease taken for the move, whatever the outcome.
struct LeaseRelease {
  HeldFile& f;
  ~LeaseRelease() { f.release_lease(); }
};

// A writer that opens the file while the lease is held waits for it, and
// then gets whatever inode its lookup found. Unlinking the original at
// once would hand a waiting writer a file that is in no folder: so the
// name is first moved aside within its folder, the lease looked at again,
// and the name put back for a writer that is waiting. Only a name that no
// writer can still reach is unlinked.
// Gives the name it stands under meanwhile.
std::optional<std::string> set_aside(FileOps& files, const FileSpot& src, const std::string& aside) {
  auto renamed = files.rename_noreplace(src.folder, src.name, src.folder, aside);
  if (renamed.ok()) return aside;
  // Refused (a sticky folder, say): a removal would be refused the same way.
  if (renamed.error().code != FileOps::kUnsupported) return std::nullopt;
  if (files.link(src.folder, src.name, src.folder, aside).ok()) {
    if (files.remove_file(src.folder, src.name).ok()) return aside;
    (void)files.remove_file(src.folder, aside);
  }
  return std::nullopt;
}

// Puts the aside name back as the original one; false when that name was
// taken meanwhile (a writer that created the file anew).
bool put_back(FileOps& files, const FileSpot& src, const std::string& aside) {
  if (files.rename_noreplace(src.folder, aside, src.folder, src.name).ok()) return true;
  if (!files.link(src.folder, aside, src.folder, src.name).ok()) return false;
  (void)files.remove_file(src.folder, aside);
  return true;
}

// The original name was taken while the file stood aside (a second writer
// made the file anew): the file takes a visible free name beside it, never
// left under the hidden one. `hidden_left`: no visible name could be had.
Error keep_beside(FileOps& files, const FileSpot& src, const std::string& aside, bool& hidden_left) {
  std::string kept = aside;
  hidden_left = true;
  const std::size_t max = name_max(src.folder);
  for (int n = 1; n <= kMaxKeptBesideNames && hidden_left; ++n) {
    const std::string name = kept_beside_name(src.name, n, max);
    auto renamed = files.rename_noreplace(src.folder, aside, src.folder, name);
    if (renamed.ok()) {
      kept = name, hidden_left = false;
    } else if (renamed.error().code == FileOps::kUnsupported) {
      auto linked = files.link(src.folder, aside, src.folder, name);
      if (linked.ok()) {
        kept = name;
        hidden_left = !files.remove_file(src.folder, aside).ok();
        break;
      }
      if (linked.error().code != FileOps::kExists) break;
    } else if (renamed.error().code != FileOps::kExists) {
      break;
    }
  }
  return fail(
      "The file changed while it was being moved into quarantine, and a new file took its name meanwhile: "
      "the copy was dropped and the file was kept in its folder as \"" +
          path_to_text(std::filesystem::path(kept)) + "\".",
      std::string(kKeptBesideCode));
}

// The last step of a copy across file systems: the original goes, unless a
// writer asked for it before its name was gone. `drop_copy` undoes the
// vault's copy on every path that keeps the original. `copied` is the file
// as the copy began; the rename aside changes only its change time. With a
// `vault`, the aside name is noted there first (`vault_name`: the copy).
Result<void> remove_original(FileOps& files, FileSpot& src, const FileIdentity& copied, bool leased,
                             const std::function<void()>& drop_copy, const Dir* vault, const std::string& vault_name) {
  auto untouched = [&](const std::string& name) {
    auto now = src.file.now();
    return !(leased && src.file.lease_broken()) && now.ok() && now->same_file(copied) && now->size == copied.size &&
           now->mtime_ns == copied.mtime_ns && holds(src.folder, name, src.file);
  };
  const unsigned n = g_move_counter++;
  const std::string aside_name = temp_name(n);
  NoteOfHiddenName note(vault, n);
  // No hidden name without its note: start-up looks only where notes say.
  const bool noted = note.write({HiddenNameNote::Kind::Aside, src.folder.path().native(), aside_name, src.name,
                                 vault_name, src.file.seen().dev, src.file.seen().ino})
                         .ok();
  auto aside = noted ? set_aside(files, src, aside_name) : std::nullopt;
  if (!aside) {
    note.clear();
    // Neither a rename nor a link in this folder: only the plain unlink is
    // left, right after one more look.
    if (!untouched(src.name)) {
      drop_copy();
      return copy_changed_error();
    }
    auto removed = files.remove_file(src.folder, src.name);
    if (removed.ok()) return ok();
    // Leaving the copy would add a second, unlisted file on every retry.
    drop_copy();
    return fail("Copied to quarantine but could not remove original (close the file and retry): " +
                removed.error().message);
  }
  // The name a writer took meanwhile: the file gets a visible one before
  // the copy goes, so a kill in between leaves two copies, never none.
  auto kept_beside = [&] {
    bool hidden_left = false;
    Error kept = keep_beside(files, src, *aside, hidden_left);
    drop_copy();
    // Until here a kill leaves the note, and start-up says where the file is.
    if (hidden_left) note.keep();
    else note.clear();
    return kept;
  };
  if (!untouched(*aside)) {
    // The name goes back before the copy goes: a kill in between leaves
    // two copies, never none.
    if (!put_back(files, src, *aside)) return kept_beside();
    note.clear();
    drop_copy();
    return copy_changed_error();
  }
  auto removed = files.remove_file(src.folder, *aside);
  if (removed.ok()) return ok();
  if (!put_back(files, src, *aside)) return kept_beside();
  note.clear();
  drop_copy();
  return fail("Copied to quarantine but could not remove original (close the file and retry): " +
              removed.error().message);
}

}  // namespace

Result<void> move_spot(FileOps& files, FileSpot& src, const Dir& to, const std::string& to_name, bool durable,
                       VaultSide vault) {
  // Nobody may write the file from here until it has moved.
  if (src.file.hold_against_writers() == HeldFile::Writers::Busy) return busy_error();
  LeaseRelease release{src.file};
  if (!still_in_place(src)) return changed_error();

  auto renamed = files.rename_noreplace(src.folder, src.name, to, to_name);
  if (renamed.ok()) {
    // Whatever held the name at the moment of the rename moved; if that is
    // not the held file (swapped in just now), it goes back.
    if (holds(to, to_name, src.file)) {
      if (durable) (void)files.sync(to);
      return ok();
    }
    (void)files.rename_noreplace(to, to_name, src.folder, src.name);
    return changed_error();
  }
  if (renamed.error().code == FileOps::kExists) return move_error(renamed.error());
  if (renamed.error().code == FileOps::kUnsupported) {
    auto linked = files.link(src.folder, src.name, to, to_name);
    if (linked.ok()) {
      if (!holds(to, to_name, src.file)) {
        (void)files.remove_file(to, to_name);
        return changed_error();
      }
      if (holds(src.folder, src.name, src.file) && files.remove_file(src.folder, src.name).ok()) {
        if (durable) (void)files.sync(to);
        return ok();
      }
      // Two names for one file would leave it both in and out of place;
      // take the new name back and let the copy path report the failure.
      (void)files.remove_file(to, to_name);
    } else if (linked.error().code == FileOps::kExists) {
      return move_error(linked.error());
    }
  }

  // Another file system: copy from the held descriptor to a hidden name,
  // check, then name it. A writer that asks to open the file breaks the
  // lease, which stops the copy at the next chunk.
  // A link tried and undone above changed the file's change time, not its
  // content: the copy is checked against the file as it is now.
  auto before_copy = src.file.now();
  if (!before_copy.ok() || before_copy->size != src.file.seen().size ||
      before_copy->mtime_ns != src.file.seen().mtime_ns || !holds(src.folder, src.name, src.file))
    return changed_error();
  auto unchanged_since_copy = [&] {
    auto now = src.file.now();
    return now.ok() && now->unchanged_since(*before_copy) && holds(src.folder, src.name, src.file);
  };
  const unsigned n = g_move_counter++;
  const std::string tmp = temp_name(n);
  // A copy out of the vault is noted there first; one into it lies in the
  // vault already, where start-up looks in any case.
  NoteOfHiddenName copy_note(vault == VaultSide::OutOf ? &src.folder : nullptr, n);
  auto noted = copy_note.write({HiddenNameNote::Kind::Copy, to.path().native(), tmp, to_name, src.name});
  if (!noted.ok()) return move_error(noted.error());
  const bool leased = src.file.lease_held();
  auto copied = files.copy_exclusive(src.file, to, tmp, [&] { return !leased || !src.file.lease_broken(); });
  if (!copied.ok()) {
    if (copied.error().code == FileOps::kStopped) return copy_changed_error();
    return move_error(copied.error());
  }
  auto drop_copy = [&] { (void)files.remove_file(to, tmp); };
  if (*copied != src.file.seen().size) {
    drop_copy();
    return fail("Copy size mismatch; original left untouched");
  }
  if ((leased && src.file.lease_broken()) || !unchanged_since_copy()) {
    drop_copy();
    return copy_changed_error();
  }
  auto placed = files.rename_noreplace(to, tmp, to, to_name);
  if (!placed.ok() && placed.error().code == FileOps::kUnsupported) {
    placed = files.link(to, tmp, to, to_name);
    if (placed.ok()) drop_copy();
  }
  if (!placed.ok()) {
    drop_copy();
    return move_error(placed.error());
  }
  copy_note.clear();
  // The copy's real name must be on the disk before the original goes.
  (void)files.sync(to);
  // Only the very file that was copied, unchanged, is removed.
  if ((leased && src.file.lease_broken()) || !unchanged_since_copy()) {
    (void)files.remove_file(to, to_name);
    return copy_changed_error();
  }
  return remove_original(
      files, src, *before_copy, leased, [&] { (void)files.remove_file(to, to_name); },
      vault == VaultSide::Into ? &to : nullptr, to_name);
}

Result<FileSpot> find_file(FileOps& files, const fs::path& base, const std::vector<std::string>& below,
                           const std::string& name) {
  TOVALI_TRY_ASSIGN(const fs::path real, real_path(base));
  TOVALI_TRY_ASSIGN(auto parts, absolute_components(real));
  parts.insert(parts.end(), below.begin(), below.end());
  TOVALI_TRY_ASSIGN(Dir folder, files.open_dir("/", parts, false));
  TOVALI_TRY_ASSIGN(HeldFile file, files.open_file(folder, name));
  return FileSpot{std::move(folder), name, std::move(file)};
}

Result<FileSpot> find_named_file(FileOps& files, const fs::path& path) {
  TOVALI_TRY_ASSIGN(const fs::path real, real_path(path));
  if (!real.has_filename() || real.parent_path() == real) return fail("Not a regular file", error_code::kNotRegular);
  return find_file(files, real.parent_path(), {}, real.filename().native());
}

Result<FileSpot> find_listed_file(FileOps& files, const std::vector<fs::path>& roots, const fs::path& path) {
  const std::string& text = path.native();
  const fs::path* root = nullptr;
  for (const auto& f : roots) {
    std::string prefix = f.native();
    if (prefix.empty()) continue;
    if (prefix.back() != '/') prefix += '/';
    if (text.size() > prefix.size() && text.starts_with(prefix) && (!root || f.native().size() > root->native().size()))
      root = &f;
  }
  std::vector<std::string> below;
  std::string name = path.filename().native();
  fs::path base = path.parent_path();
  if (root) {
    base = *root;
    std::string prefix = root->native();
    if (prefix.back() != '/') prefix += '/';
    std::string_view rest = std::string_view(text).substr(prefix.size());
    for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1))
      below.emplace_back(rest.substr(0, slash));
    name = std::string(rest);
  }
  return find_file(files, base, below, name);
}

Result<FileSpot> hold_for_scan(FileOps* files, const fs::path& path, const HoldRequest& how) {
  if (!files) return fail(std::string(kNoFileMovesText), std::string(kNoFileMovesCode));
  if (!how.listed_below) {
    auto st = stat_path(path, Links::Follow);
    if (!st.ok() || !st->regular) return gone_error();
  }
  auto found = how.listed_below ? find_listed_file(*files, *how.listed_below, path) : find_named_file(*files, path);
  if (!found.ok()) {
    const std::string& code = found.error().code;
    if (code == error_code::kMissing || code == error_code::kNotRegular) return gone_error();
    if (code == error_code::kLink) return changed_error();
    return std::move(found).error();
  }
  if (how.listed_size && found->file.seen().size != *how.listed_size) return busy_error();
  if (how.claim && !how.claim(found->file.seen())) return fail(std::string(kAlreadyMovingText), std::string(kBusyCode));
  if (found->file.hold_against_writers() == HeldFile::Writers::Busy) return busy_error();
  found->file.release_lease();  // not held across the scan: a writer would wait for it
  return found;
}

Result<void> move_file(FileOps& files, const fs::path& src, const fs::path& dst, VaultSide vault) {
  if (dst.has_parent_path()) TOVALI_TRY(files.create_dirs(dst.parent_path()));
  auto from = files.open_dir(src.parent_path(), {}, false);
  if (!from.ok()) return move_error(from.error());
  auto held = files.open_file(*from, src.filename().native());
  if (!held.ok()) return move_error(held.error());
  TOVALI_TRY_ASSIGN(const Dir to, files.open_dir(dst.parent_path(), {}, false));
  FileSpot spot{std::move(from).value(), src.filename().native(), std::move(held).value()};
  return move_spot(files, spot, to, dst.filename().native(), true, vault);
}

namespace {

// The first `n` bytes of `text`, not cutting a UTF-8 character in two.
std::string_view utf8_byte_prefix(std::string_view text, std::size_t n) {
  if (n >= text.size()) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace

namespace {

// `name` with `marker` put at `dot` (the start of what counts as its
// extension), the stem shortened to stay within `max_bytes`.
std::string marked_name(std::string_view name, std::size_t dot, std::string_view marker, std::size_t max_bytes) {
  std::string_view stem = name.substr(0, dot), ext = name.substr(dot);
  // An "extension" that leaves no room for a stem is part of the name.
  if (ext.size() + marker.size() >= max_bytes) stem = name, ext = {};
  std::size_t room = max_bytes > marker.size() + ext.size() ? max_bytes - marker.size() - ext.size() : 0;
  std::string out(utf8_byte_prefix(stem, room));
  out += marker;
  out += ext;
  return out;
}

}  // namespace

std::string restored_sibling_name(std::string_view file_name, std::size_t max_bytes) {
  std::string_view name = file_name.empty() ? std::string_view("file") : file_name;
  std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0) dot = name.size();
  return marked_name(name, dot, kRestoredMarker, max_bytes);
}

std::string kept_beside_name(std::string_view file_name, int n, std::size_t max_bytes) {
  std::string_view name = file_name.empty() ? std::string_view("file") : file_name;
  std::string marker(kRestoredMarker);
  if (n > 1) marker.insert(marker.size() - 1, " " + std::to_string(n));
  std::size_t first = name.find('.', 1), last = name.rfind('.');
  if (first == std::string_view::npos) first = name.size();
  if (last == std::string_view::npos || last == 0) last = name.size();
  // A chain too long to keep whole keeps its last extension.
  if (name.size() - first + marker.size() >= max_bytes) first = last;
  return marked_name(name, first, marker, max_bytes);
}

std::string hidden_note_text(const HiddenNameNote& note) {
  return std::string(note.kind == HiddenNameNote::Kind::Aside ? "aside" : "copy") + "\n" + hex_lower(note.folder) +
         "\n" + hex_lower(note.name) + "\n" + hex_lower(note.own_name) + "\n" + hex_lower(note.vault_name) + "\n" +
         std::to_string(note.dev) + "\n" + std::to_string(note.ino) + "\n";
}

std::optional<HiddenNameNote> read_hidden_note(std::string_view text) {
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;  // torn
    fields.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() != 7 || (fields[0] != "aside" && fields[0] != "copy")) return std::nullopt;
  HiddenNameNote note;
  note.kind = fields[0] == "aside" ? HiddenNameNote::Kind::Aside : HiddenNameNote::Kind::Copy;
  std::string* into[] = {&note.folder, &note.name, &note.own_name, &note.vault_name};
  for (int i = 0; i < 4; ++i) {
    auto bytes = from_hex(fields[i + 1], HexCase::Either);
    if (!bytes) return std::nullopt;
    *into[i] = std::move(*bytes);
  }
  for (auto [text, into] : {std::pair{&fields[5], &note.dev}, std::pair{&fields[6], &note.ino}}) {
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), *into);
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  }
  if (!is_plain_name(note.name) || !is_plain_name(note.own_name) || note.folder.empty() || note.folder[0] != '/')
    return std::nullopt;
  return note;
}

}  // namespace tovali
