#include "core/records/quarantine_list.h"

#include <algorithm>
#include <atomic>

namespace tovali {

QuarantineList::QuarantineList(std::vector<QuarantineItem> items) {
  if (items.empty()) return;
  data_ = std::make_shared<Data>();
  data_->texts.reserve(items.size());
  for (const auto& q : items) data_->texts.push_back(item_text(q));
  data_->items = std::move(items);
}

const std::vector<QuarantineItem>& QuarantineList::empty_items() {
  static const std::vector<QuarantineItem> none;
  return none;
}

std::string QuarantineList::item_text(const QuarantineItem& q) {
  std::string text;
  text.reserve(448);
  append_quarantine_item_text(text, q);
  return text;
}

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

std::optional<std::size_t> QuarantineList::find(std::string_view id) const {
  const auto& items = this->items();
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].id == id) return i;
  return std::nullopt;
}

void QuarantineList::insert(std::size_t at, QuarantineItem item) {
  std::string text = item_text(item);
  Data& d = own();
  at = std::min(at, d.items.size());
  d.items.insert(d.items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
  d.texts.insert(d.texts.begin() + static_cast<std::ptrdiff_t>(at), std::move(text));
}

std::optional<std::size_t> QuarantineList::erase(std::string_view id) {
  auto first = find(id);
  if (!first) return std::nullopt;
  Data& d = own();
  std::size_t kept = *first;
  for (std::size_t i = *first; i < d.items.size(); ++i) {
    if (d.items[i].id == id) continue;
    if (kept != i) {
      d.items[kept] = std::move(d.items[i]);
      d.texts[kept] = std::move(d.texts[i]);
    }
    ++kept;
  }
  d.items.resize(kept);
  d.texts.resize(kept);
  return first;
}

std::string QuarantineList::file_text() const {
  std::size_t total = 2;
  if (data_)
    for (const auto& t : data_->texts) total += t.size() + 4;
  std::string out;
  out.reserve(total);
  file_pieces([&](std::string_view piece) { out += piece; });
  return out;
}

}  // namespace tovali
