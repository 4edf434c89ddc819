// The start-up pass of the vault: the temporary files of killed writes go,
// and every vault file that the list does not name is listed again. Every
// folder is listed once through its descriptor, and the audit log is read
// through twice and only the lines of the unlisted files' paths are kept
// and indexed, so the pass costs time in proportion to the list, the vault
// and the log, whatever the number of unlisted files.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/app/app.h"
#include "core/shield/vault/vault.h"
#include "util/dir_fd.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"

namespace tovali {
namespace fs = std::filesystem;
namespace {

void log_line(const std::string& line) {
  std::fprintf(stderr, "tovali: %s\n", line.c_str());
  std::fflush(stderr);
}

void log_removed(std::size_t n) {
  log_line("removed " + std::to_string(n) + " temporary file(s) left by interrupted writes");
}

// How long after an item's quarantine time its audit line can be written
// (the line follows the move, the time is taken before it).
constexpr std::uint64_t kAuditMatchWindowSecs = 10;

// Some window of the unlisted files' times (sorted) holds `ts`.
bool in_a_window(const std::vector<std::uint64_t>& times, std::uint64_t ts) {
  auto after = std::upper_bound(times.begin(), times.end(), ts);
  return after != times.begin() && ts <= *std::prev(after) + kAuditMatchWindowSecs;
}

// The audit lines that AuditClaims below can use, oldest first: every line
// of the paths that a quarantine line within some window names. The log is
// read twice, a piece at a time, and only these lines are kept: a long log
// is never held whole for the few lines of the unlisted files.
std::vector<AuditLine> lines_near(const fs::path& data_dir, std::vector<std::uint64_t> times) {
  std::sort(times.begin(), times.end());
  auto openers = read_audit_log_where(
      data_dir, [&](const AuditLineView& line) { return line.is_quarantine() && in_a_window(times, line.ts); });
  if (openers.empty()) return {};
  std::unordered_set<std::string_view> paths;
  for (const auto& line : openers) paths.insert(line.detail);
  return read_audit_log_where(data_dir, [&](const AuditLineView& line) { return paths.count(line.detail) > 0; });
}

// The audit lines of the start-up pass and which of them have an owner.
// Only a line written within the window of an unlisted file can become
// its origin, and only the lines of the same paths can take those lines'
// owners; so just the lines of those few paths are indexed, by path and by
// time, and each question below looks only at the lines of its window.
class AuditClaims {
 public:
  // `times`: the quarantine times of the unlisted files. A later restore
  // or delete of a path owns the latest quarantine line of that path
  // before it; those lines are claimed while the index is built.
  AuditClaims(std::vector<AuditLine> lines, std::vector<std::uint64_t> times)
      : lines_(std::move(lines)), claimed_(lines_.size(), false), times_(std::move(times)) {
    std::sort(times_.begin(), times_.end());
    std::unordered_set<std::string_view> paths;
    for (const auto& line : lines_)
      if (line.is_quarantine() && in_a_window(times_, line.ts)) paths.insert(line.detail);
    for (std::size_t i = 0; i < lines_.size() && !paths.empty(); ++i) {
      const AuditLine& line = lines_[i];
      if (!paths.count(line.detail)) continue;
      if (line.is_quarantine()) {
        by_path_[line.detail].push_back(i);
      } else if (line.is(AuditAction::Restore) || line.is(AuditAction::DeleteQuarantined)) {
        auto at = by_path_.find(line.detail);
        if (at == by_path_.end() || at->second.empty()) continue;
        claimed_[at->second.back()] = true;
        at->second.pop_back();
      }
    }
    for (auto& [path, indices] : by_path_) {
      by_time(indices);
      for (std::size_t i : indices) by_time_.push_back(i);
    }
    by_time(by_time_);
  }

  // Whether any line of `path` is indexed: only then can claim_for change
  // anything for an item of that path.
  bool knows(std::string_view path) const { return by_path_.count(path) > 0; }

  // The first open quarantine line of `item`'s path written within the
  // window after its quarantine time becomes its own.
  void claim_for(const QuarantineItem& item) {
    auto at = by_path_.find(item.original_path);
    if (at == by_path_.end()) return;
    if (auto i = first_open(at->second, item.quarantined_at_secs, [](std::size_t) { return true; }))
      claimed_[*i] = true;
  }

  // The open quarantine line an unlisted vault file of time `secs` came
  // from: the first in the window whose path no longer holds a file (a
  // path where the file still lies was not moved by that line), else the
  // first in the window. Claimed; none when no line fits.
  const AuditLine* take_origin(std::uint64_t secs) {
    auto origin = first_open(by_time_, secs, [&](std::size_t i) { return !anything_at(lines_[i].detail); });
    if (!origin) origin = first_open(by_time_, secs, [](std::size_t) { return true; });
    if (!origin) return nullptr;
    claimed_[*origin] = true;
    return &lines_[*origin];
  }

 private:
  // Sorted by time, then by place in the log.
  void by_time(std::vector<std::size_t>& indices) const {
    std::sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
      return lines_[a].ts != lines_[b].ts ? lines_[a].ts < lines_[b].ts : a < b;
    });
  }

  // Of the unclaimed lines of `indices` (sorted by time) written within the
  // window after `secs`, the earliest in the log that `fits`.
  template <class Fits>
  std::optional<std::size_t> first_open(const std::vector<std::size_t>& indices, std::uint64_t secs, Fits fits) const {
    auto from = std::lower_bound(indices.begin(), indices.end(), secs,
                                 [&](std::size_t i, std::uint64_t t) { return lines_[i].ts < t; });
    std::optional<std::size_t> best;
    for (auto it = from; it != indices.end() && lines_[*it].ts <= secs + kAuditMatchWindowSecs; ++it)
      if (!claimed_[*it] && (!best || *it < *best) && fits(*it)) best = *it;
    return best;
  }

  std::vector<AuditLine> lines_;
  std::vector<bool> claimed_;
  std::vector<std::uint64_t> times_;
  // The open quarantine lines of the paths that matter.
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_path_;
  std::vector<std::size_t> by_time_;
};

// The seconds and the "-N" suffix of a vault id, for ordering and matching.
std::pair<std::uint64_t, int> id_time(const std::string& id) {
  std::uint64_t secs = 0;
  auto [p, ec] = std::from_chars(id.data(), id.data() + id.size(), secs);
  if (ec != std::errc()) return {0, 0};
  int suffix = 1;
  std::size_t last = id.rfind('-');
  std::size_t first = id.find('-');
  if (last != std::string::npos && last != first) {
    int n = 0;
    auto [q, ec2] = std::from_chars(id.data() + last + 1, id.data() + id.size(), n);
    if (ec2 == std::errc() && q == id.data() + id.size()) suffix = n;
  }
  return {secs, suffix};
}

bool is_regular(const Dir& dir, std::string_view name, EntryKind kind) {
  if (kind != EntryKind::Unknown) return kind == EntryKind::Regular;
  auto st = stat_at(dir, name);
  return st.ok() && st->regular;
}

// The names in `dir` that `wanted` picks, as one listing.
template <class Wanted>
std::vector<std::string> names_in(const Dir& dir, Wanted wanted) {
  std::vector<std::string> out;
  (void)list_dir(dir, [&](std::string_view name, EntryKind kind) {
    if (wanted(name, kind)) out.emplace_back(name);
    return true;
  });
  return out;
}

void remove_names(const Dir& dir, const std::vector<std::string>& names, std::vector<fs::path>& removed) {
  for (const auto& name : names)
    if (remove_file_at(dir, name, false).ok()) removed.push_back(dir.path_of(name));
  if (!names.empty()) (void)sync_dir_fd(dir);
}

void remove_temp_files(const Dir& folder, std::vector<fs::path>& removed) {
  remove_names(
      folder,
      names_in(folder, [&](std::string_view name,
                           EntryKind kind) { return is_temp_file_name(name) && is_regular(folder, name, kind); }),
      removed);
}

std::optional<std::string> read_at(const Dir& dir, std::string_view name) {
  auto held = open_file_at(dir, name);
  if (!held.ok()) return std::nullopt;
  std::string text;
  char buf[8192];
  for (;;) {
    auto n = read_some(*held, buf, sizeof buf);
    if (!n.ok()) return std::nullopt;
    if (*n == 0) return text;
    text.append(buf, *n);
  }
}

// The name a temporary copy beside `name` had before copies took the short
// name: ".<name>.tmp-<pid>-<n>" gives "<name>".
std::string_view older_temp_target(std::string_view temp) {
  if (temp.size() < 2 || temp.front() != '.') return {};
  return temp.substr(1, temp.rfind(kTempFileMarker) - 1);
}

// How much of the file `name` in `folder` the vault file `vault_name`
// holds: all of it (the same bytes), a prefix (a copy cut short), or not.
enum class Holds { All, Prefix, No };
Holds vault_holds(const Dir& folder, const std::string& name, const Dir& vault, std::string_view vault_name) {
  auto a = open_file_at(folder, name);
  auto b = open_file_at(vault, vault_name);
  if (!a.ok() || !b.ok() || a->seen().size > b->seen().size) return Holds::No;
  std::vector<char> x(1 << 16), y(1 << 16);
  for (std::uint64_t left = a->seen().size; left > 0;) {
    auto n = read_some(*a, x.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, x.size())));
    if (!n.ok() || *n == 0) return Holds::No;
    for (std::size_t got = 0; got < *n;) {
      auto m = read_some(*b, y.data() + got, *n - got);
      if (!m.ok() || *m == 0) return Holds::No;
      got += *m;
    }
    if (std::memcmp(x.data(), y.data(), *n) != 0) return Holds::No;
    left -= *n;
  }
  char more;
  auto n = read_some(*a, &more, 1);
  if (!n.ok() || *n != 0) return Holds::No;  // grew meanwhile
  return a->seen().size == b->seen().size ? Holds::All : Holds::Prefix;
}

// Gives the hidden file `name` a visible free name beside `own_name`.
std::optional<fs::path> bring_back(const Dir& folder, const std::string& name, const std::string& own_name) {
  const std::size_t max = name_max(folder);
  for (int n = 1; n <= kMaxKeptBesideNames; ++n) {
    const std::string visible = kept_beside_name(own_name, n, max);
    auto renamed = rename_noreplace_at(folder, name, folder, visible);
    if (!renamed.ok() && renamed.error().code == error_code::kUnsupported) {
      renamed = link_at(folder, name, folder, visible);
      if (renamed.ok()) (void)remove_file_at(folder, name, false);
    }
    if (renamed.ok()) {
      (void)sync_dir_fd(folder);
      return folder.path_of(visible);
    }
    if (renamed.error().code != error_code::kExists) return std::nullopt;
  }
  return std::nullopt;
}

// A hidden name an interrupted move left in `folder`: removed only when a
// vault file of `vaulted` holds its bytes (all of them; for Tovali's own
// copy out of the vault, a prefix too), else given back a visible name.
void settle_hidden(const Dir& folder, const std::string& name, bool copy, const std::string& own_name, const Dir& vault,
                   const std::vector<std::string_view>& vaulted, VaultRecovery& out) {
  auto st = stat_at(folder, name, Links::NoFollow);
  if (!st.ok() || !st->regular) return;
  for (std::string_view id : vaulted) {
    // Only a vault file of a size that can hold it is read.
    auto held = stat_at(vault, id, Links::NoFollow);
    if (!held.ok() || held->size < st->size || (!copy && held->size != st->size)) continue;
    const Holds h = vault_holds(folder, name, vault, id);
    if ((h == Holds::All || (copy && h == Holds::Prefix)) && remove_file_at(folder, name).ok()) {
      out.removed.push_back(folder.path_of(name));
      return;
    }
  }
  if (auto back = bring_back(folder, name, own_name)) {
    log_line("an interrupted move had left a file under a hidden name; it is back as " + path_to_text(*back));
    out.kept.push_back(std::move(*back));
  } else {
    log_line("an interrupted move left a file under a hidden name, and no free name beside it could be had: " +
             path_to_text(folder.path_of(name)));
  }
}

// A noted aside name that is gone: a kill after the file took its side
// name (the first free one, so the names are tried in order) leaves it
// unsaid; it is said now.
void tell_kept_beside(const Dir& folder, const HiddenNameNote& note, VaultRecovery& out) {
  if (note.kind != HiddenNameNote::Kind::Aside || note.ino == 0) return;
  const std::size_t max = name_max(folder);
  for (int n = 1; n <= kMaxKeptBesideNames; ++n) {
    const std::string name = kept_beside_name(note.own_name, n, max);
    auto st = stat_at(folder, name, Links::NoFollow);
    if (!st.ok()) return;
    if (st->dev != note.dev || st->ino != note.ino) continue;
    log_line("an interrupted move had kept a file under a new name: it is at " + path_to_text(folder.path_of(name)));
    out.kept.push_back(folder.path_of(name));
    return;
  }
}

// Each hidden name the vault's notes name is settled, and the note goes
// (kept while its folder cannot be reached: a disk not mounted yet).
void settle_noted_names(const Dir& vault, VaultRecovery& out) {
  auto notes = names_in(vault, [](std::string_view name, EntryKind) {
    return name.starts_with(kHiddenNotePrefix) && !is_temp_file_name(name);
  });
  for (const auto& file : notes) {
    auto text = read_at(vault, file);
    auto note = text ? read_hidden_note(*text) : std::nullopt;
    if (note) {
      auto parts = absolute_components(fs::path(note->folder));
      auto folder = parts.ok() ? open_dir_beneath("/", *parts, false) : Result<Dir>(std::move(parts).error());
      if (!folder.ok() && folder.error().code != error_code::kMissing) continue;
      std::vector<std::string_view> vaulted;
      if (is_valid_vault_id(note->vault_name)) vaulted.push_back(note->vault_name);
      if (folder.ok() && !stat_at(*folder, note->name, Links::NoFollow).ok()) tell_kept_beside(*folder, *note, out);
      else if (folder.ok())
        settle_hidden(*folder, note->name, note->kind == HiddenNameNote::Kind::Copy, note->own_name, vault, vaulted,
                      out);
    }
    (void)remove_file_at(vault, file, false);
  }
}

// A vault from a build that noted no hidden names: a killed move's hidden
// name lies beside the name it was leaving or going to take, the short
// move name or, from older builds, ".<name>.tmp-<pid>-<n>" for the item's
// name or its restore sibling. So every folder an item came from is looked
// through, once; then the vault is marked and later starts read the notes.
void settle_unnoted_names(const QuarantineList& listed, const std::vector<QuarantineItem>& recovered, const Dir& vault,
                          VaultRecovery& out) {
  // The paths as bytes, each with its vault id, newest first.
  std::vector<std::string> decoded;
  decoded.reserve(listed.size() + recovered.size());
  std::vector<std::pair<std::string_view, std::string_view>> paths;  // path, id
  std::vector<QuarantineItem> read;
  read.reserve(listed.size());
  for (const auto& q : recovered) decoded.push_back(original_native(q));
  for (std::size_t i = 0; i < recovered.size(); ++i) paths.emplace_back(decoded[i], recovered[i].id);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    auto p = listed.plain_original_path(i);
    auto id = listed.plain_id(i);
    if (p && id) {
      paths.emplace_back(*p, *id);
      continue;
    }
    read.push_back(listed[i]);
    decoded.push_back(original_native(read.back()));
  }
  for (std::size_t i = 0; i < read.size(); ++i) paths.emplace_back(decoded[recovered.size() + i], read[i].id);
  // Paths that share the text before their last "/" share a folder.
  auto folder_of = [](std::string_view p) { return p.substr(0, p.rfind('/')); };
  auto usable = [](std::string_view p) { return !p.empty() && p.front() == '/' && p.back() != '/'; };
  std::unordered_map<std::string_view, std::vector<std::size_t>> folders;
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (usable(paths[i].first)) folders[folder_of(paths[i].first)].push_back(i);
  for (const auto& [prefix, members] : folders) {
    auto folder = open_dir_path(prefix.empty() ? fs::path("/") : fs::path(std::string(prefix)), Links::Follow);
    if (!folder.ok()) continue;
    auto temps = names_in(*folder, [](std::string_view name, EntryKind) { return is_temp_file_name(name); });
    if (temps.empty()) continue;
    // The name an older copy was to take: the item's own name, and ids.
    std::unordered_map<std::string, std::pair<std::string, std::vector<std::string_view>>> older;
    std::vector<std::string_view> ids;
    for (std::size_t i : members) {
      std::string_view p = paths[i].first;
      std::string name(p.substr(p.rfind('/') + 1));
      ids.push_back(paths[i].second);
      for (const std::string& target : {restored_sibling_name(name), name}) {
        auto& [own, of] = older[target];
        own = name;
        of.push_back(paths[i].second);
      }
    }
    const std::string_view newest = paths[members.front()].first;
    for (const auto& temp : temps) {
      if (temp.starts_with(kMoveTempPrefix)) {
        settle_hidden(*folder, temp, false, std::string(newest.substr(newest.rfind('/') + 1)), vault, ids, out);
      } else if (auto at = older.find(std::string(older_temp_target(temp))); at != older.end()) {
        // An older build's copy out of the vault, beside the name it was to take.
        settle_hidden(*folder, temp, true, at->second.first, vault, at->second.second, out);
      }
    }
  }
}

// Hidden names of interrupted moves outside the vault: where the notes say,
// and once, in a vault without the mark, everywhere an item came from.
void settle_hidden_names(const fs::path& data_dir, const Dir& vault, const QuarantineList& listed,
                         const std::vector<QuarantineItem>& recovered, VaultRecovery& out) {
  settle_noted_names(vault, out);
  const fs::path marker = data_dir / kHiddenNamesNotedMarker;
  if (anything_at(marker)) return;
  settle_unnoted_names(listed, recovered, vault, out);
  (void)write_text_file(marker, "the vault notes every hidden name its moves make\n", 0600);
}

// The listed ids that can name a vault file, as one flat table: a look-up
// costs one probe of the table and one look at the id's text, and building
// it allocates once, where a node-based set allocates per id and misses
// the cache a second time per look-up.
class ListedIds {
 public:
  explicit ListedIds(const QuarantineList& listed) {
    // At most two thirds full; 16 bytes a slot keep the table small.
    std::size_t cap = 16;
    while (cap < listed.size() + listed.size() / 2) cap *= 2;
    slots_.resize(cap);
    mask_ = cap - 1;
    for (std::size_t i = 0; i < listed.size(); ++i)
      if (auto id = listed.plain_id(i); id && is_valid_vault_id(*id)) add(*id);
  }
  bool contains(std::string_view id) const {
    const std::size_t h = std::hash<std::string_view>()(id);
    for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
      const Slot& s = slots_[at];
      if (!s.text) return false;
      if (s.hash == static_cast<std::uint32_t>(h >> 32) && std::string_view(s.text, s.size) == id) return true;
    }
  }

 private:
  struct Slot {
    const char* text = nullptr;
    std::uint32_t size = 0;
    std::uint32_t hash = 0;  // the high half: the low bits chose the slot
  };
  void add(std::string_view id) {
    const std::size_t h = std::hash<std::string_view>()(id);
    std::size_t at = h & mask_;
    while (slots_[at].text) at = (at + 1) & mask_;
    slots_[at] = Slot{id.data(), static_cast<std::uint32_t>(id.size()), static_cast<std::uint32_t>(h >> 32)};
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// The regular files of the vault folder with a vault id that the list does
// not name, oldest first. (An id escaped in its text is no vault id.)
std::vector<std::string> unlisted_vault_files(const Dir& vault, const QuarantineList& listed) {
  std::optional<ListedIds> named;
  auto orphans = names_in(vault, [&](std::string_view name, EntryKind kind) {
    if (!is_valid_vault_id(name)) return false;
    // The ids are looked up only once the vault holds a file.
    if (!named) named.emplace(listed);
    return !named->contains(name) && is_regular(vault, name, kind);
  });
  std::sort(orphans.begin(), orphans.end(),
            [](const std::string& a, const std::string& b) { return id_time(a) < id_time(b); });
  return orphans;
}

// The notes of quarantines that a kill interrupted, by id; every note file
// is added to `pending`, readable or not.
std::unordered_map<std::string, QuarantineItem> read_pending_notes(const fs::path& data_dir,
                                                                   std::vector<fs::path>& pending) {
  std::unordered_map<std::string, QuarantineItem> notes;
  auto folder = open_dir_beneath(data_dir, {std::string(kPendingFolderName)}, false);
  if (!folder.ok()) return notes;
  for (const auto& name : names_in(*folder, [](std::string_view, EntryKind) { return true; })) {
    pending.push_back(folder->path_of(name));
    auto text = read_at(*folder, name);
    auto j = text ? parse_json(*text) : Result<Json>(fail("unreadable"));
    if (!j.ok()) continue;
    auto item = read_quarantine_item(*j);
    if (item.ok() && name == item->id + ".json") notes[item->id] = std::move(item).value();
  }
  return notes;
}

void hash_into(const FileHasher* hasher, const fs::path& file, QuarantineItem& item) {
  if (!hasher) return;
  auto h = hasher->sha256(file);
  if (h.ok()) item.sha256 = std::move(h).value();
}

std::uint64_t size_at(const Dir& dir, std::string_view name) {
  auto st = stat_at(dir, name);
  return st.ok() ? st->size : 0;
}

// A move that was killed after its copy had taken the new name: the same
// bytes lie at the original place (or its restore sibling), so the move is
// finished (the vault copy removed) instead of keeping two copies.
bool finish_interrupted_move(const QuarantineItem& item, const Dir& vault, const FileHasher* hasher) {
  if (!item.sha256 || !hasher) return false;
  fs::path original = original_native(item);
  if (!original.is_absolute()) return false;
  const std::uint64_t size = size_at(vault, item.id);
  for (const fs::path& there :
       {original, original.parent_path() / restored_sibling_name(path_to_text(original.filename()))}) {
    auto st = stat_path(there, Links::NoFollow);
    if (!st.ok() || !st->regular || st->size != size) continue;
    auto h = hasher->sha256(there);
    if (h.ok() && *h == *item.sha256 && remove_file_at(vault, item.id).ok()) {
      log_line("finished an interrupted move: " + path_to_text(there) + " is whole, its vault copy was removed");
      return true;
    }
  }
  return false;
}

// An unlisted vault file without a note: its origin from its audit line,
// else a name in the fallback folder.
QuarantineItem item_from_audit(const Dir& vault, const std::string& id, AuditClaims& audit, const FileHasher* hasher,
                               const fs::path& fallback_folder) {
  QuarantineItem item;
  item.id = id;
  item.quarantined_at_secs = id_time(id).first;
  item.score = 0;
  item.flags = {std::string(kRecoveredFlag)};
  item.size_bytes = size_at(vault, id);
  hash_into(hasher, vault.path_of(id), item);
  if (const AuditLine* origin = audit.take_origin(item.quarantined_at_secs)) {
    item.original_path = origin->detail;
    fs::path p = origin->detail;
    item.file_name = p.has_filename() ? path_to_text(p.filename()) : std::string("file");
  } else {
    item.original_path = path_to_text(fallback_folder / id);
    item.file_name = id;
  }
  return item;
}

void finish_recovery(VaultRecovery& out, const fs::path& data_dir, const Dir& vault, const QuarantineList& listed) {
  settle_hidden_names(data_dir, vault, listed, out.recovered, out);
  if (!out.removed.empty()) log_removed(out.removed.size());
}

// The items for the unlisted vault files, newest first.
std::vector<QuarantineItem> items_for(const Dir& vault, const std::vector<std::string>& orphans,
                                      const std::unordered_map<std::string, QuarantineItem>& notes, AuditClaims& audit,
                                      const FileHasher* hasher, const fs::path& fallback_folder) {
  std::vector<QuarantineItem> recovered;
  for (const auto& id : orphans) {
    if (auto note = notes.find(id); note != notes.end()) {
      QuarantineItem item = note->second;
      hash_into(hasher, vault.path_of(id), item);
      if (!finish_interrupted_move(item, vault, hasher)) recovered.push_back(std::move(item));
      continue;
    }
    recovered.push_back(item_from_audit(vault, id, audit, hasher, fallback_folder));
  }
  std::stable_sort(recovered.begin(), recovered.end(),
                   [](const QuarantineItem& a, const QuarantineItem& b) { return id_time(a.id) > id_time(b.id); });
  return recovered;
}

// The texts of the elements of a top-level JSON array, found without
// parsing them, so that one broken element costs only itself. An element
// cut short by the end of the text (a torn tail) is left out.
std::vector<std::string_view> array_elements(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos || text[i] != '[') return out;
  ++i;
  while (i < text.size()) {
    i = text.find_first_not_of(" \t\r\n,", i);
    if (i == std::string_view::npos || text[i] == ']') break;
    const std::size_t start = i;
    int depth = 0;
    bool in_string = false, done = false;
    for (; i < text.size() && !done; ++i) {
      char c = text[i];
      if (in_string) {
        if (c == '\\') ++i;
        else if (c == '"') in_string = false;
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) break;  // the array's own end, after a bare value
        done = --depth == 0;
      } else if (c == ',' && depth == 0) {
        break;
      }
    }
    if (depth != 0 || in_string) break;  // torn
    out.push_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

SalvagedList salvage_quarantine_records(std::string_view text) {
  SalvagedList out;
  for (std::string_view element : array_elements(text)) {
    ++out.seen;
    if (!is_valid_utf8(element)) continue;
    auto j = parse_json(element);
    auto item = j.ok() ? read_quarantine_item(*j) : Result<QuarantineItem>(std::move(j).error());
    if (item.ok()) out.items.push_back(std::move(item).value());
  }
  return out;
}

VaultRecovery recover_vault(const fs::path& data_dir, const QuarantineList& listed, const FileHasher* hasher,
                            const fs::path& fallback_folder) {
  VaultRecovery out;
  // This process holds the data-folder lock, so every temporary file here
  // belongs to a write that will never finish.
  if (auto data = open_dir_path(data_dir, Links::Follow); data.ok()) remove_temp_files(*data, out.removed);
  // A vault folder that is a link (or not a folder) is never entered.
  auto vault = open_dir_beneath(data_dir, {std::string(kVaultFolderName)}, false);
  if (!vault.ok()) {
    if (!out.removed.empty()) log_removed(out.removed.size());
    return out;
  }
  remove_temp_files(*vault, out.removed);

  std::vector<std::string> orphans = unlisted_vault_files(*vault, listed);
  // Every note goes once the list is saved: either its item is listed by
  // now, or its file never reached the vault.
  auto notes = read_pending_notes(data_dir, out.pending);
  if (orphans.empty()) {
    finish_recovery(out, data_dir, *vault, listed);
    return out;
  }

  // Which quarantine lines already have an owner: a later restore or delete
  // of that path, or a listed item. An orphan with a note owns its line
  // too; the rest belong to the orphans without one.
  std::vector<std::uint64_t> times;
  times.reserve(orphans.size());
  for (const auto& id : orphans) times.push_back(id_time(id).first);
  auto lines = lines_near(data_dir, times);
  AuditClaims audit(std::move(lines), std::move(times));
  // Only the items of a path with indexed lines are read whole.
  for (std::size_t i = 0; i < listed.size(); ++i) {
    auto path = listed.plain_original_path(i);
    if (!path || audit.knows(*path)) audit.claim_for(listed[i]);
  }
  for (const auto& id : orphans)
    if (auto note = notes.find(id); note != notes.end()) audit.claim_for(note->second);

  out.recovered = items_for(*vault, orphans, notes, audit, hasher, fallback_folder);
  log_line("listed " + std::to_string(out.recovered.size()) +
           " file(s) again that were in the quarantine folder but not in its list");
  finish_recovery(out, data_dir, *vault, listed);
  return out;
}

// The notes of changes under way, written by the quarantine, the restore
// and the delete for this pass to read.

fs::path pending_path(const fs::path& data_dir, const std::string& id) {
  return data_dir / kPendingFolderName / (id + ".json");
}

Result<void> write_pending_note(App& app, const fs::path& data_dir, const QuarantineItem& item, bool durable) {
  auto path = pending_path(data_dir, item.id);
  auto text = to_compact_json(to_json(item));
  if (!durable) {
    auto made = create_dirs(path.parent_path());
    auto written = made.ok() ? write_file_unsynced(path, text, 0600) : Result<void>(fail(os_error_text(EIO)));
    if (!written.ok()) {
      (void)remove_path(path);
      return fail("Could not prepare the quarantine change: " + written.error().message);
    }
    return ok();
  }
  auto written = app.platform.state_writer ? app.platform.state_writer->replace(path, text, 0600)
                                           : write_text_file(path, text, 0600);
  if (!written.ok()) return fail("Could not prepare the quarantine change: " + written.error().message);
  return ok();
}

void drop_pending_note(const fs::path& data_dir, const std::string& id) {
  (void)remove_path(pending_path(data_dir, id));
}

}  // namespace tovali
