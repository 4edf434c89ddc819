#pragma once
// The quarantine list as the state holds it: the items, newest first, each
// kept beside its text as "quarantine.json" holds it. A text is made when
// its item enters the list or changes, under the same lock as the item, so
// a save of a long list joins kept texts instead of printing every item.
//
// Copies share the items until one of them changes: the copy a save takes
// costs a pointer, not the list. A change to a shared list copies it first.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/shield_records.h"

namespace tovali {

class QuarantineList {
 public:
  QuarantineList() = default;
  QuarantineList(std::vector<QuarantineItem> items);  // NOLINT(google-explicit-constructor): a list is its items
  QuarantineList(std::initializer_list<QuarantineItem> items) : QuarantineList(std::vector<QuarantineItem>(items)) {}

  const std::vector<QuarantineItem>& items() const { return data_ ? data_->items : empty_items(); }
  operator const std::vector<QuarantineItem>&() const { return items(); }  // NOLINT(google-explicit-constructor)
  std::size_t size() const { return items().size(); }
  bool empty() const { return items().empty(); }
  auto begin() const { return items().begin(); }
  auto end() const { return items().end(); }
  const QuarantineItem& operator[](std::size_t i) const { return items()[i]; }
  const QuarantineItem& front() const { return items().front(); }
  bool operator==(const QuarantineList& o) const { return items() == o.items(); }

  // The position of the first item with `id`.
  std::optional<std::size_t> find(std::string_view id) const;
  // Puts `item` at `at` (the end when past it).
  void insert(std::size_t at, QuarantineItem item);
  // Removes every item with `id`; where the first stood, none when absent.
  std::optional<std::size_t> erase(std::string_view id);
  // Changes item `i` in place; its text is made again.
  template <class F>
  void change(std::size_t i, F&& f) {
    Data& d = own();
    f(d.items.at(i));
    d.texts[i] = item_text(d.items[i]);
  }

  // The text of "quarantine.json": byte for byte the whole list printed
  // through the JSON tree with to_pretty_json.
  std::string file_text() const;
  // The same bytes in pieces, each handed to `put(std::string_view)` in
  // order, so a save can stream a long list instead of joining it.
  template <class Put>
  void file_pieces(Put&& put) const {
    if (empty()) return put(std::string_view("[]"));
    const auto& texts = data_->texts;
    put(std::string_view("[\n"));
    for (std::size_t i = 0; i < texts.size(); ++i) {
      put(std::string_view("  "));
      put(std::string_view(texts[i]));
      put(std::string_view(i + 1 < texts.size() ? ",\n" : "\n"));
    }
    put(std::string_view("]"));
  }

 private:
  struct Data {
    std::vector<QuarantineItem> items;
    std::vector<std::string> texts;  // texts[i] is items[i]'s
  };
  static const std::vector<QuarantineItem>& empty_items();
  static std::string item_text(const QuarantineItem& q);
  Data& own();

  std::shared_ptr<Data> data_;
};

}  // namespace tovali
