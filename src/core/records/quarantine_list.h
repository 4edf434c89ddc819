#pragma once
// The quarantine list as the state holds it: the items, newest first, each
// kept only as its text as "quarantine.json" holds it, beside a 16-byte
// index entry. An item is read back from its text when it is asked for.
// A list read from the file keeps the file's own bytes: an element in the
// writer's shape is already the text the writer would print, so a long
// list costs about its file size and its load copies nothing. A text is
// made when its item enters the list or changes, under the same lock as
// the list, so a save of a long list joins kept texts instead of printing
// every item.
//
// Every kept text is exactly append_quarantine_item_text of its item, so
// the id, the path and the time can be found in it by position without
// reading the whole item, and the file's bytes are what they were when the
// list held the items themselves. An item whose text does not give it back
// (a text field that is not UTF-8: the text shows U+FFFD) is kept whole
// beside its text, as such items are rare.
//
// Copies share the texts and the index until one of them changes: the
// copy a save takes costs a pointer, not the list. A change to a shared
// list copies the index first, never the texts.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/shield_records.h"

namespace tovali {

class QuarantineList {
 public:
  // Walks the items in order, each read from its text when reached.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = QuarantineItem;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = QuarantineItem;
    Iterator() = default;
    Iterator(const QuarantineList* list, std::size_t i) : list_(list), i_(i) {}
    QuarantineItem operator*() const { return (*list_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++i_;
      return was;
    }
    Iterator operator+(difference_type n) const { return {list_, i_ + static_cast<std::size_t>(n)}; }
    difference_type operator-(const Iterator& o) const { return static_cast<difference_type>(i_ - o.i_); }
    bool operator==(const Iterator& o) const { return i_ == o.i_; }

   private:
    const QuarantineList* list_ = nullptr;
    std::size_t i_ = 0;
  };

  QuarantineList() = default;
  QuarantineList(const std::vector<QuarantineItem>& items);  // NOLINT(google-explicit-constructor): a list is its items
  QuarantineList(std::initializer_list<QuarantineItem> items) : QuarantineList(std::vector<QuarantineItem>(items)) {}

  // Runs part(0) to part(n - 1), at the same time where it can, and
  // returns once every one is done.
  using RunParts = std::function<void(std::size_t n, const std::function<void(std::size_t)>& part)>;

  // The list of a "quarantine.json" text in the writer's shape, taking
  // `text` itself to keep; none, with `text` left as it was, when the
  // strict reader must decide (see util/json_records.h). An element printed
  // otherwise than the writer prints it (spacing, escapes, key order) is
  // kept as the writer's text. A long text is read in parts through `run`
  // (one after the other without it).
  static std::optional<QuarantineList> from_file_text(std::string& text, const RunParts& run = {});

  std::size_t size() const { return data_ ? data_->entries.size() : 0; }
  bool empty() const { return size() == 0; }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }
  // Item `i`, read from its text.
  QuarantineItem operator[](std::size_t i) const;
  QuarantineItem front() const { return (*this)[0]; }
  // Every item, read from the texts: costs the whole list.
  std::vector<QuarantineItem> items() const;
  operator std::vector<QuarantineItem>() const { return items(); }  // NOLINT(google-explicit-constructor)
  bool operator==(const QuarantineList& o) const;

  // Item `i`'s fields found in its text without reading the item. The id
  // and the path are views into the text, valid while this list (or a copy
  // of it) lives; none where the text escapes them (the caller reads the
  // item) or, for the path, where the item keeps its path's bytes.
  std::optional<std::string_view> plain_id(std::size_t i) const;
  std::optional<std::string_view> plain_original_path(std::size_t i) const;
  std::uint64_t quarantined_at(std::size_t i) const;
  // Item `i` as "quarantine.json" holds it, without its leading indent.
  std::string_view text(std::size_t i) const;

  // The position of the first item with `id`.
  std::optional<std::size_t> find(std::string_view id) const;
  // Puts `item` at `at` (the end when past it).
  void insert(std::size_t at, QuarantineItem item);
  // Puts each `items[k]` before the item that stood at `at[k]` (ascending;
  // the size for the end), as one pass over the list.
  void insert_all(const std::vector<std::size_t>& at, const std::vector<QuarantineItem>& items);
  // Removes every item with `id`; where the first stood, none when absent.
  std::optional<std::size_t> erase(std::string_view id);
  // Removes the items at the positions `drop` picks; how many went.
  template <class Drop>
  std::size_t erase_where(Drop&& drop) {
    std::vector<bool> dropped(size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < size(); ++i) n += (dropped[i] = drop(i)) ? 1 : 0;
    if (n > 0) erase_marked(dropped);
    return n;
  }
  // Changes item `i` in place; its text is made again.
  template <class F>
  void change(std::size_t i, F&& f) {
    QuarantineItem item = (*this)[i];
    f(item);
    replace(i, item);
  }

  // The text of "quarantine.json": byte for byte the whole list printed
  // through the JSON tree with to_pretty_json.
  std::string file_text() const;
  // The same bytes in pieces, each handed to `put(std::string_view)` in
  // order, so a save can stream a long list instead of joining it.
  template <class Put>
  void file_pieces(Put&& put) const {
    if (empty()) return put(std::string_view("[]"));
    const auto& entries = data_->entries;
    put(std::string_view("[\n"));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      put(std::string_view("  "));
      put(std::string_view(entries[i].text, entries[i].size));
      put(std::string_view(i + 1 < entries.size() ? ",\n" : "\n"));
    }
    put(std::string_view("]"));
  }

 private:
  // One item: its text, somewhere in one of the list's kept texts.
  struct Entry {
    const char* text;
    std::uint32_t size;
    std::uint32_t id_size;  // 0: the id is escaped (or empty) in the text
  };
  static constexpr std::uint32_t kWhole = std::uint32_t{1} << 31;  // in id_size: the item is kept whole
  struct Data {
    std::vector<Entry> entries;
    // What the entries point into: the file's text, the texts of items
    // added since. Shared by copies; never changed once kept.
    std::vector<std::shared_ptr<const std::string>> texts;
    std::vector<std::pair<const char*, QuarantineItem>> whole;  // by their texts
    std::size_t live_bytes = 0;                                 // the entries' texts
    std::size_t dead_bytes = 0;                                 // kept bytes that no entry names any more
  };
  // Removed items' texts are copied away from once they pass this and the
  // live texts: a few restores never copy a long list.
  static constexpr std::size_t kCompactAfterBytes = std::size_t{1} << 20;
  struct Part;
  static Part read_part(std::string_view part, bool first, bool last);
  static Entry entry_of(const char* text, std::size_t size);
  static std::string item_text(const QuarantineItem& q);
  // Keeps `texts` (the concatenated texts of new items, cut at `sizes`)
  // and returns their entries.
  static std::vector<Entry> keep(Data& d, std::string texts, const std::vector<std::size_t>& sizes);
  // keep() for items that were printed into `texts`, each kept whole where
  // its text does not give it back.
  static std::vector<Entry> keep_items(Data& d, std::string texts, const std::vector<std::size_t>& sizes,
                                       const std::vector<QuarantineItem>& items);
  static bool reads_back(const QuarantineItem& q);
  const QuarantineItem* whole(const Entry& e) const;
  void replace(std::size_t i, const QuarantineItem& item);
  void erase_marked(const std::vector<bool>& dropped);
  static void forget(Data& d, const Entry& e);
  static void compact(Data& d);
  Data& own();

  std::shared_ptr<Data> data_;
};

}  // namespace tovali
