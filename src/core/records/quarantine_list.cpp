/*
 * Holds quarantined items as JSON texts plus an index of pointers into shared buffers, so loading,
 * copying and saving work on text rather than parsed items. Texts come from the file's own bytes,
 * read in parts and merged, or are printed from items and taken over by keep(). Reads go from an
 * index entry to its text and parse the item only where a field cannot be found by position.
 * Changes go through own() before they touch the index, so copies sharing the data do not see
 * them, and removals end in compact(), which lets go of dead text.
 */
#include "core/records/quarantine_list.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <stdexcept>

#include "util/json.h"
#include "util/text.h"

namespace tovali {
namespace {

// Where the writer puts the id and the path in an item's text: the id is
// its first field, the path its second, the time its last but for the
// path's bytes, which are written only when present.
constexpr std::string_view kIdStart = "{\n    \"id\": \"";
constexpr std::string_view kPathStart = "\",\n    \"originalPath\": \"";
constexpr std::string_view kTextEnd = "\n  }";

// The end of the JSON string that starts at `from`, none when it holds an
// escape (its text is then not its value).
std::optional<std::size_t> plain_string_end(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '"') return i;
    if (text[i] == '\\') return std::nullopt;
  }
  return std::nullopt;
}

// The last field's value ends just before the closing brace; a digit there
// is quarantinedAtSecs, so the item keeps no path bytes.
bool ends_with_time(std::string_view text) {
  // The size test keeps the index below in range: the text must hold at least one byte before the
  // closing brace.
  if (text.size() <= kTextEnd.size() || !text.ends_with(kTextEnd)) return false;
  char c = text[text.size() - kTextEnd.size() - 1];
  return c >= '0' && c <= '9';
}

}  // namespace

// Only the id's length is stored, as its start is fixed: in a text that begins with the 13 bytes
// of kIdStart, an id "q1" ends at 15, so id_size is 2. An empty id gives 0 just as an escaped one
// does, and both make callers read the whole item.
QuarantineList::Entry QuarantineList::entry_of(const char* text, std::size_t size) {
  std::string_view t(text, size);
  std::uint32_t id_size = 0;
  if (t.starts_with(kIdStart))
    if (auto end = plain_string_end(t, kIdStart.size())) id_size = static_cast<std::uint32_t>(*end - kIdStart.size());
  return Entry{text, static_cast<std::uint32_t>(size), id_size};
}

QuarantineList::QuarantineList(const std::vector<QuarantineItem>& items) {
  // An empty list has no data_ at all; size() takes a null pointer as zero.
  if (items.empty()) return;
  data_ = std::make_shared<Data>();
  std::string texts;
  texts.reserve(items.size() * 448);
  std::vector<std::size_t> sizes;
  sizes.reserve(items.size());
  for (const auto& q : items) {
    const std::size_t before = texts.size();
    append_quarantine_item_text(texts, q);
    sizes.push_back(texts.size() - before);
  }
  data_->entries = keep_items(*data_, std::move(texts), sizes, items);
}

// Decides whether an item can live as its text alone. It has to look at every text field of the
// item: one left out here could come back from the list with replacement characters in it.
bool QuarantineList::reads_back(const QuarantineItem& q) {
  // The writer prints every value exactly but for text that is not UTF-8.
  auto text = [](const std::string& t) { return is_valid_utf8(t); };
  if (!text(q.id) || !text(q.original_path) || !text(q.file_name)) return false;
  if ((q.sha256 && !text(*q.sha256)) || (q.original_path_bytes && !text(*q.original_path_bytes))) return false;
  return std::all_of(q.flags.begin(), q.flags.end(), text);
}

std::vector<QuarantineList::Entry> QuarantineList::keep_items(Data& d, std::string texts,
                                                              const std::vector<std::size_t>& sizes,
                                                              const std::vector<QuarantineItem>& items) {
  // `out` runs parallel to `items`, one entry for each size. keep() has set id_size from the
  // printed text; the loop overwrites it with the flag where that text is not the item's true
  // value.
  std::vector<Entry> out = keep(d, std::move(texts), sizes);
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (reads_back(items[k])) continue;
    out[k].id_size = kWhole;
    d.whole.emplace_back(out[k].text, items[k]);
  }
  return out;
}

// Matches by the text's address, not its content, since two different items can print the same
// text. The flag is tested first, so the scan costs nothing for ordinary entries.
const QuarantineItem* QuarantineList::whole(const Entry& e) const {
  if (!(e.id_size & kWhole)) return nullptr;
  for (const auto& [text, item] : data_->whole)
    if (text == e.text) return &item;
  return nullptr;
}

namespace {

// A long list is read in parts of at least this size, at most this many.
constexpr std::size_t kPartBytes = std::size_t{8} << 20;
constexpr std::size_t kMaxParts = 8;

// Where the parts of `all` begin, and its size: each later part begins at
// the comma between two elements as the writer prints them. The line feeds
// around it can be in no JSON string, so the cut is between elements of
// every text that reads at all.
std::vector<std::size_t> part_starts(std::string_view all) {
  constexpr std::string_view kBetween = "\n  },\n  {\n";
  std::vector<std::size_t> starts = {0};
  // One part for each full 8 MiB, from 1 to 8: a 20 MiB text gives 2 parts and looks for its cut
  // from 10 MiB on, a 100 MiB text is held to 8 parts of about 12.5 MiB.
  const std::size_t n = std::clamp<std::size_t>(all.size() / kPartBytes, 1, kMaxParts);
  for (std::size_t k = 1; k < n; ++k) {
    std::size_t at = all.find(kBetween, k * (all.size() / n));
    if (at == std::string_view::npos) break;
    // The offset 4 skips the line feed, two spaces and brace, landing on the comma. Two searches
    // can meet the same cut when one element spans a whole step; the test then drops the repeat,
    // so no part is empty.
    if (at + 4 > starts.back()) starts.push_back(at + 4);
  }
  starts.push_back(all.size());
  return starts;
}

}  // namespace

// One part of the file as read: its entries, and the writer's texts of its
// elements printed otherwise (at their places among the entries).
struct QuarantineList::Part {
  bool plain = false;
  std::vector<Entry> entries;
  std::vector<std::size_t> odd_at, odd_sizes;
  std::string odd;
  std::size_t kept = 0;
};

// Sorts the part's elements into two kinds. One that equals its own reprint is indexed where it
// stands in the file; any other has its reprint gathered in `odd` and leaves a null placeholder,
// so that the order of the entries holds until from_file_text fills the gap.
QuarantineList::Part QuarantineList::read_part(std::string_view part, bool first, bool last) {
  Part out;
  std::string canonical;
  out.plain =
      for_each_plain_quarantine_item_in(part, first, last, [&](const QuarantineItem& q, std::string_view element) {
        canonical.clear();
        append_quarantine_item_text(canonical, q);
        if (canonical == element) {
          out.entries.push_back(entry_of(element.data(), element.size()));
          out.kept += element.size();
          return;
        }
        out.odd_at.push_back(out.entries.size());
        out.odd_sizes.push_back(canonical.size());
        out.odd += canonical;
        out.entries.push_back(Entry{nullptr, 0, 0});
      });
  return out;
}

std::optional<QuarantineList> QuarantineList::from_file_text(std::string& text, const RunParts& run) {
  auto file = std::make_shared<std::string>();
  // The swap comes before any view is taken: entries point into this shared string, which stays at
  // its address for as long as a list holds it.
  file->swap(text);
  const std::string_view all(*file);
  const std::vector<std::size_t> starts = part_starts(all);
  const std::size_t n = starts.size() - 1;
  std::vector<Part> parts(n);
  // Each call writes only its own slot of `parts` and otherwise just reads, so the calls may run
  // at the same time without a lock.
  auto read = [&](std::size_t k) {
    parts[k] = read_part(all.substr(starts[k], starts[k + 1] - starts[k]), k == 0, k + 1 == n);
  };
  if (run && n > 1) run(n, read);
  else
    for (std::size_t k = 0; k < n; ++k) read(k);
  // One part that is not plain rejects the whole text. The entries gathered so far point into it
  // and are dropped along with `parts`.
  if (!std::all_of(parts.begin(), parts.end(), [](const Part& p) { return p.plain; })) {
    text.swap(*file);
    return std::nullopt;
  }
  std::vector<Entry> entries;
  std::vector<std::size_t> odd_at, odd_sizes;
  std::string odd;
  std::size_t kept = 0, total = 0;
  for (const Part& p : parts) total += p.entries.size();
  entries.reserve(total);
  for (Part& p : parts) {
    // Positions in a part count from its own start, so this must run before the part's entries are
    // appended: after 100 merged entries, an odd one at 3 belongs at 103.
    for (std::size_t at : p.odd_at) odd_at.push_back(entries.size() + at);
    odd_sizes.insert(odd_sizes.end(), p.odd_sizes.begin(), p.odd_sizes.end());
    odd += p.odd;
    kept += p.kept;
    entries.insert(entries.end(), p.entries.begin(), p.entries.end());
    p = Part{};
  }
  QuarantineList list;
  if (entries.empty()) return list;
  list.data_ = std::make_shared<Data>();
  Data& d = *list.data_;
  // When no element could be used as it stands, nothing points into the file's text and it is let
  // go. Otherwise the brackets, separators and odd elements count as dead bytes from the start.
  if (kept > 0) {
    d.texts.push_back(file);
    d.live_bytes = kept;
    d.dead_bytes = all.size() - kept;
  }
  // Has to follow the block above, which assigns live_bytes, while keep() adds to it.
  auto fixed = keep(d, std::move(odd), odd_sizes);
  for (std::size_t k = 0; k < odd_at.size(); ++k) entries[odd_at[k]] = fixed[k];
  d.entries = std::move(entries);
  return list;
}

// Takes over one buffer and cuts it into entries by running through `sizes`, which must add up to
// the buffer's length. It adds to the texts and the live count but leaves d.entries to the caller.
std::vector<QuarantineList::Entry> QuarantineList::keep(Data& d, std::string texts,
                                                        const std::vector<std::size_t>& sizes) {
  std::vector<Entry> out;
  if (sizes.empty()) return out;
  // Callers reserve 448 bytes an item, and kept texts no longer grow. A 300-byte text in that
  // space is over the quarter allowed (375) and is shrunk; a 400-byte one (500) stays as it is.
  if (texts.capacity() > texts.size() + texts.size() / 4) texts.shrink_to_fit();
  auto kept = std::make_shared<const std::string>(std::move(texts));
  out.reserve(sizes.size());
  // The pointer is taken only after the move into its final place, since moving a short string
  // changes where its bytes are.
  const char* at = kept->data();
  for (std::size_t size : sizes) {
    out.push_back(entry_of(at, size));
    at += size;
  }
  d.live_bytes += kept->size();
  d.texts.push_back(std::move(kept));
  return out;
}

std::string QuarantineList::item_text(const QuarantineItem& q) {
  std::string text;
  text.reserve(448);
  append_quarantine_item_text(text, q);
  return text;
}

// Gives data that no other list shares, copying the index if needed. Call it before any change,
// and take references into the entries only from its result, as a copy leaves older ones on the
// shared data.
QuarantineList::Data& QuarantineList::own() {
  if (!data_) {
    data_ = std::make_shared<Data>();
  } else if (data_.use_count() != 1) {
    data_ = std::make_shared<Data>(*data_);
  } else {
    // Alone: the last other holder's reads happened before its release.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *data_;
}

// Only moves the bytes from live to dead and drops the item kept beside them; the text stays until
// compact(). Call it while the entry is still intact, before its slot is overwritten.
void QuarantineList::forget(Data& d, const Entry& e) {
  d.live_bytes -= e.size;
  d.dead_bytes += e.size;
  if (e.id_size & kWhole) std::erase_if(d.whole, [&](const auto& w) { return w.first == e.text; });
}

std::string_view QuarantineList::text(std::size_t i) const {
  const Entry& e = data_->entries.at(i);
  return {e.text, e.size};
}

QuarantineItem QuarantineList::operator[](std::size_t i) const {
  // An item kept whole must be answered first: its text would parse, but to replacement characters
  // instead of its real bytes.
  if (const QuarantineItem* kept = whole(data_->entries.at(i))) return *kept;
  const std::string_view t = text(i);
  if (auto item = read_plain_quarantine_item(t)) return std::move(*item);
  // Every kept text is the writer's, which the plain reader takes; the
  // strict reader stands behind it all the same.
  auto j = parse_json(t);
  auto item = j.ok() ? read_quarantine_item(*j) : Result<QuarantineItem>(std::move(j).error());
  if (!item.ok()) throw std::logic_error("a kept quarantine item text does not read back");
  return std::move(item).value();
}

std::vector<QuarantineItem> QuarantineList::items() const {
  std::vector<QuarantineItem> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

bool QuarantineList::operator==(const QuarantineList& o) const {
  if (size() != o.size()) return false;
  for (std::size_t i = 0; i < size(); ++i) {
    if (text(i) != o.text(i)) return false;
    // Equal texts prove equal items except where one is kept whole, as different broken bytes can
    // print alike; only then are the items themselves compared.
    if ((data_->entries[i].id_size | o.data_->entries[i].id_size) & kWhole && (*this)[i] != o[i]) return false;
  }
  return true;
}

std::optional<std::string_view> QuarantineList::plain_id(std::size_t i) const {
  const Entry& e = data_->entries.at(i);
  if (e.id_size == 0 || (e.id_size & kWhole)) return std::nullopt;
  return std::string_view(e.text + kIdStart.size(), e.id_size);
}

std::optional<std::string_view> QuarantineList::plain_original_path(std::size_t i) const {
  const Entry& e = data_->entries.at(i);
  const std::string_view t(e.text, e.size);
  if (e.id_size == 0 || (e.id_size & kWhole) || !ends_with_time(t)) return std::nullopt;
  // This is the id's closing quote, where kPathStart begins. With the id "q1" it is 13 + 2 = 15,
  // and the path starts 24 bytes on, at 39.
  const std::size_t from = kIdStart.size() + e.id_size;
  if (t.substr(from, kPathStart.size()) != kPathStart) return std::nullopt;
  auto end = plain_string_end(t, from + kPathStart.size());
  if (!end) return std::nullopt;
  return t.substr(from + kPathStart.size(), *end - from - kPathStart.size());
}

std::uint64_t QuarantineList::quarantined_at(std::size_t i) const {
  const std::string_view t = text(i);
  // Reads the whole item where the digits are not at the end, as when path bytes follow the time,
  // or where the item is kept whole.
  if ((data_->entries[i].id_size & kWhole) || !ends_with_time(t)) return (*this)[i].quarantined_at_secs;
  const std::size_t end = t.size() - kTextEnd.size();
  std::size_t begin = end;
  while (begin > 0 && t[begin - 1] >= '0' && t[begin - 1] <= '9') --begin;
  std::uint64_t secs = 0;
  std::from_chars(t.data() + begin, t.data() + end, secs);
  return secs;
}

std::optional<std::size_t> QuarantineList::find(std::string_view id) const {
  for (std::size_t i = 0; i < size(); ++i) {
    auto plain = plain_id(i);
    // An id that is empty or escaped in the text has no plain form, so the item is read to compare
    // its true value.
    if (plain ? *plain == id : (*this)[i].id == id) return i;
  }
  return std::nullopt;
}

void QuarantineList::insert(std::size_t at, QuarantineItem item) {
  std::string t = item_text(item);
  const std::size_t size = t.size();
  Data& d = own();
  Entry e = keep_items(d, std::move(t), {size}, {item}).front();
  at = std::min(at, d.entries.size());
  d.entries.insert(d.entries.begin() + static_cast<std::ptrdiff_t>(at), e);
}

void QuarantineList::insert_all(const std::vector<std::size_t>& at, const std::vector<QuarantineItem>& items) {
  if (items.empty()) return;
  std::string texts;
  std::vector<std::size_t> sizes;
  for (const auto& q : items) {
    const std::size_t before = texts.size();
    append_quarantine_item_text(texts, q);
    sizes.push_back(texts.size() - before);
  }
  Data& d = own();
  std::vector<Entry> added = keep_items(d, std::move(texts), sizes, items);
  std::vector<Entry> merged;
  merged.reserve(d.entries.size() + added.size());
  std::size_t k = 0;
  // Runs one step past the last entry so that additions at the end are placed too. With entries A
  // B C, positions 0 0 3 and items x y z the result is x y A B C z. `k` only moves forward, which
  // is why the positions must ascend.
  for (std::size_t j = 0; j <= d.entries.size(); ++j) {
    for (; k < added.size() && (at[k] <= j || j == d.entries.size()); ++k) merged.push_back(added[k]);
    if (j < d.entries.size()) merged.push_back(d.entries[j]);
  }
  d.entries = std::move(merged);
}

std::optional<std::size_t> QuarantineList::erase(std::string_view id) {
  // Looked up before own(), so an absent id does not cost a shared list a copy of its index.
  auto first = find(id);
  if (!first) return std::nullopt;
  Data& d = own();
  auto is_id = [&](std::size_t i) {
    auto plain = plain_id(i);
    return plain ? *plain == id : (*this)[i].id == id;
  };
  std::size_t kept = *first;
  for (std::size_t i = *first; i < d.entries.size(); ++i) {
    if (is_id(i)) {
      forget(d, d.entries[i]);
      continue;
    }
    // `kept` never passes `i`, so entries slide down in order and is_id() still reads an untouched
    // one.
    d.entries[kept++] = d.entries[i];
  }
  d.entries.resize(kept);
  // Runs last because it may release the old buffers, and `id` may itself be a view into one of
  // them.
  compact(d);
  return first;
}

// `dropped` must have one flag for each entry, in index order.
void QuarantineList::erase_marked(const std::vector<bool>& dropped) {
  Data& d = own();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < d.entries.size(); ++i) {
    if (dropped[i]) forget(d, d.entries[i]);
    else d.entries[kept++] = d.entries[i];
  }
  d.entries.resize(kept);
  compact(d);
}

void QuarantineList::replace(std::size_t i, const QuarantineItem& item) {
  std::string t = item_text(item);
  const std::size_t size = t.size();
  Data& d = own();
  // The old entry is given up before its slot is reused; otherwise its bytes would count as live
  // for good.
  forget(d, d.entries.at(i));
  Entry e = keep_items(d, std::move(t), {size}, {item}).front();
  d.entries[i] = e;
  compact(d);
}

void QuarantineList::compact(Data& d) {
  // Texts of removed items stay until they outweigh the live ones.
  if (d.dead_bytes < kCompactAfterBytes || d.dead_bytes < d.live_bytes) return;
  std::string texts;
  texts.reserve(d.live_bytes);
  std::vector<std::size_t> sizes;
  sizes.reserve(d.entries.size());
  for (const Entry& e : d.entries) {
    texts.append(e.text, e.size);
    sizes.push_back(e.size);
  }
  Data fresh;
  fresh.entries = keep(fresh, std::move(texts), sizes);
  for (std::size_t k = 0; k < d.entries.size(); ++k) {
    if (!(d.entries[k].id_size & kWhole)) continue;
    // keep() worked out an ordinary id_size from the text, so the flag is set again and the item
    // is filed under its text's new address.
    fresh.entries[k].id_size = kWhole;
    for (auto& [text, item] : d.whole)
      if (text == d.entries[k].text) fresh.whole.emplace_back(fresh.entries[k].text, std::move(item));
  }
  d = std::move(fresh);
}

std::string QuarantineList::file_text() const {
  // The sum is exact: 2 for the opening, 4 an item for indent, comma and line feed, and the comma
  // the last item lacks pays for the closing bracket. An empty list needs just the 2 of "[]".
  std::size_t total = 2;
  for (std::size_t i = 0; i < size(); ++i) total += data_->entries[i].size + 4;
  std::string out;
  out.reserve(total);
  file_pieces([&](std::string_view piece) { out += piece; });
  return out;
}

}  // namespace tovali
