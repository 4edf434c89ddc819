// The quarantine list kept as texts: a list read from "quarantine.json"
// keeps the file's own bytes, reads each item back from its text, finds ids,
// paths and times in the texts, and every change leaves the file text the
// one the whole list printed through the JSON tree gives.

#include <gtest/gtest.h>

#include <thread>

#include "core/app/saved_state.h"
#include "core/records/quarantine_list.h"
#include "core/wiring/load_state.h"
#include "util/json.h"
#include "util/record_reader.h"
#include "util/text.h"

namespace tovali {
namespace {

// The old writer: the whole list through the JSON tree.
std::string tree_text(const std::vector<QuarantineItem>& items) {
  Json arr = Json::array();
  for (const auto& q : items) arr.push_back(to_json(q));
  return to_pretty_json(arr);
}

QuarantineItem item(int i) {
  QuarantineItem q;
  q.id = "1790000000-" + std::string(11, '0') + std::to_string(i % 10) + (i >= 10 ? "-" + std::to_string(i) : "");
  q.original_path = "/home/user/Downloads/invoice-" + std::to_string(i) + ".pdf.exe";
  q.file_name = "invoice-" + std::to_string(i) + ".pdf.exe";
  q.sha256 = std::string(64, 'a');
  q.score = 90;
  q.flags = {"Double extension hides the real file type", "Risky file type"};
  q.size_bytes = 4096;
  q.quarantined_at_secs = 1790000000 - static_cast<std::uint64_t>(i);
  return q;
}

// Items whose texts hold what the positions must not be fooled by.
std::vector<QuarantineItem> odd_items() {
  std::vector<QuarantineItem> v = {item(0), item(1), item(2), item(3), item(4), item(5)};
  v[1].original_path = "/h/\"q\"\t\x01 \xC3\xA9";  // escaped path
  v[1].sha256.reset();
  v[2].original_path_bytes = "2f68ff";  // path bytes: the time is not last
  v[3].id = "7-\"x\"";                  // escaped id
  v[4].flags.clear();
  v[4].size_bytes = 18446744073709551615ULL;
  v[4].quarantined_at_secs = 18446744073709551615ULL;
  v[5].id.clear();
  return v;
}

void expect_list(const QuarantineList& list, const std::vector<QuarantineItem>& want) {
  ASSERT_EQ(list.size(), want.size());
  EXPECT_EQ(list.items(), want);
  EXPECT_EQ(list.file_text(), tree_text(want));
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const QuarantineItem& q = want[i];
    EXPECT_EQ(list[i], q);
    EXPECT_EQ(list.quarantined_at(i), q.quarantined_at_secs);
    if (auto id = list.plain_id(i)) {
      EXPECT_EQ(*id, q.id);
    }
    if (auto path = list.plain_original_path(i)) {
      EXPECT_EQ(*path, q.original_path);
      EXPECT_FALSE(q.original_path_bytes);
    }
    EXPECT_EQ(list.find(q.id), std::find(want.begin(), want.end(), q) - want.begin());
  }
}

TEST(QuarantineListText, AListFileIsKeptAsItsTextAndReadsAsTheStrictReaderReadsIt) {
  const std::vector<QuarantineItem> items = odd_items();
  const std::string canonical = tree_text(items);
  struct Row {
    const char* name;
    std::string text;
    bool plain;     // read without the JSON tree (and kept)
    bool verbatim;  // the file text comes back byte for byte
  };
  std::string compact = to_compact_json(*parse_json(canonical));
  std::string spaced = canonical;
  spaced.insert(spaced.find("\"score\""), "  ");  // one element printed otherwise
  const std::vector<Row> rows = {
      {"as the writer writes it", canonical, true, true},
      {"compact", compact, true, false},
      {"one element spaced otherwise", spaced, true, false},
      {"empty", "[]", true, true},
      {"the array form of an item", R"([["2-nohash","/y","y",null,80,[],5,6]])", false, false},
      {"an unknown key",
       R"([{"id":"1-nohash","originalPath":"/x","fileName":"x","score":7,"flags":[],)"
       R"("sizeBytes":3,"quarantinedAtSecs":4,"later":1}])",
       false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto strict = read_record_list<QuarantineItem>(row.text, read_quarantine_item);
    ASSERT_TRUE(strict.ok()) << strict.error().message;
    std::string text = row.text;
    auto kept = QuarantineList::from_file_text(text);
    EXPECT_EQ(kept.has_value(), row.plain);
    // Taken only when kept; otherwise left for the strict reader.
    EXPECT_EQ(text.empty(), row.plain);
    if (!row.plain) {
      EXPECT_EQ(text, row.text);
    }
    auto loaded = read_quarantine_list_file(row.text);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    expect_list(*loaded, *strict);
    if (row.verbatim) {
      EXPECT_EQ(loaded->file_text(), row.text);
    }
  }
  // What the strict reader refuses is refused with its reason.
  for (const std::string& bad : {std::string("[\"\xFF\"]"), std::string("[{\"id\":1}]"), std::string("[{},")}) {
    auto loaded = read_quarantine_list_file(bad);
    auto strict = utf8_text(read_quarantine_file)(bad);
    ASSERT_FALSE(loaded.ok());
    ASSERT_FALSE(strict.ok());
    EXPECT_EQ(loaded.error().message, strict.error().message);
  }
}

TEST(QuarantineListText, ChangesToAListReadFromItsFileKeepEveryTextAndLeaveCopiesAsTheyWere) {
  std::vector<QuarantineItem> want = odd_items();
  auto read = read_quarantine_list_file(tree_text(want));
  ASSERT_TRUE(read.ok());
  QuarantineList list = *read;
  const QuarantineList before = list;

  list.insert(0, item(20));
  want.insert(want.begin(), item(20));
  list.insert(99, item(21));
  want.push_back(item(21));
  // Several at once: before positions of the list as it was, and the end.
  list.insert_all({0, 2, 2, list.size()}, {item(30), item(31), item(32), item(33)});
  want.insert(want.begin() + 2, {item(31), item(32)});
  want.insert(want.begin(), item(30));
  want.push_back(item(33));
  list.change(3, [](QuarantineItem& q) {
    q.score = 99;
    q.flags.push_back("new");
  });
  want[3].score = 99;
  want[3].flags.push_back("new");
  // An item whose text shows U+FFFD where its name is not UTF-8 is kept
  // whole, and its file text is the tree's.
  QuarantineItem not_utf8 = item(40);
  not_utf8.file_name = "\xC3\xA9t\xC3\xA9 \xFF";
  list.insert(1, not_utf8);
  want.insert(want.begin() + 1, not_utf8);
  expect_list(list, want);

  // Every item with an id goes; the items a test picks go.
  list.insert(5, item(20));
  EXPECT_EQ(list.erase(item(20).id), 2u);
  std::erase(want, item(20));
  EXPECT_EQ(list.erase("none"), std::nullopt);
  EXPECT_EQ(list.erase_where([&](std::size_t i) { return list.quarantined_at(i) == item(31).quarantined_at_secs; }),
            1u);
  std::erase_if(want, [](const QuarantineItem& q) { return q.quarantined_at_secs == item(31).quarantined_at_secs; });
  expect_list(list, want);
  EXPECT_EQ(before.items(), odd_items());
  EXPECT_EQ(before.file_text(), tree_text(odd_items()));
}

TEST(QuarantineListText, ManyRemovalsCopyTheLiveTextsAwayFromTheFileAndKeepThem) {
  std::vector<QuarantineItem> want;
  for (int i = 0; i < 6000; ++i) want.push_back(item(i + 10));
  auto read = read_quarantine_list_file(QuarantineList(want).file_text());
  ASSERT_TRUE(read.ok());
  QuarantineList list = *read;
  QuarantineItem not_utf8 = item(9000);
  not_utf8.file_name = "\xFF";  // kept whole, through the copy too
  list.insert(7, not_utf8);
  want.insert(want.begin() + 7, not_utf8);
  // Removing most of the list (more than a megabyte of texts) copies the
  // rest away; what is left reads, prints and changes as before.
  std::vector<QuarantineItem> left;
  for (std::size_t i = 0; i < want.size(); ++i)
    if (i % 5 == 0 || i == 7) left.push_back(want[i]);
  EXPECT_EQ(list.erase_where([](std::size_t i) { return i % 5 != 0 && i != 7; }), want.size() - left.size());
  expect_list(list, left);
  list.erase(left[2].id);
  left.erase(left.begin() + 2);
  list.insert(1, item(9001));
  left.insert(left.begin() + 1, item(9001));
  expect_list(list, left);
}

// A list longer than a part is read in parts, each on a thread of its
// own here; the parts accept exactly what one walk of the whole list does:
// a record that the plain reader leaves to the strict one in a later part
// leaves the whole file to it, as does a cut inside a broken string.
TEST(QuarantineListText, ALongListIsReadInPartsThatAcceptWhatTheWholeListDoes) {
  std::vector<QuarantineItem> items;
  for (int i = 0; i < 45000; ++i) items.push_back(item(i + 10));
  const std::string text = QuarantineList(items).file_text();
  ASSERT_GT(text.size(), std::size_t{16} << 20) << "too short for two parts";
  std::size_t parts = 0;
  QuarantineList::RunParts threads = [&](std::size_t n, const std::function<void(std::size_t)>& part) {
    parts = n;
    std::vector<std::thread> running;
    for (std::size_t k = 0; k < n; ++k) running.emplace_back(part, k);
    for (auto& t : running) t.join();
  };
  auto read = read_quarantine_list_file(text, threads);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_GE(parts, 2u);
  EXPECT_EQ(read->size(), items.size());
  EXPECT_EQ(read->file_text(), text);
  EXPECT_EQ((*read)[items.size() - 1], items.back());
  EXPECT_EQ(read->find(items[40000].id), 40000u);

  // Changed near the end, in the last part.
  const std::size_t late = text.rfind("\"score\": 90");
  struct Row {
    const char* name;
    std::string text;
  };
  std::string unknown_key = text, fraction = text, torn = text, raw_break = text;
  unknown_key.insert(late, "\"later\": [1.5],\n    ");
  fraction.replace(late, 13, "\"score\": 9.5");
  torn.resize(torn.size() - 3);
  // A line feed in a name, right where the parts are cut: no JSON at all.
  const std::size_t cut = text.find("\n  },\n  {\n", text.size() / 2);
  raw_break.insert(text.find("\"fileName\": \"", cut) + 13, "a\n  },\n  {\nb");
  for (const Row& row : {Row{"unchanged", text}, Row{"an unknown key", unknown_key}, Row{"a fraction", fraction},
                         Row{"a torn tail", torn}, Row{"a raw line feed in a name", raw_break}}) {
    SCOPED_TRACE(row.name);
    const bool whole = for_each_plain_quarantine_item(row.text, [](const QuarantineItem&, std::string_view) {});
    EXPECT_EQ(whole, row.text == text);
    std::string taken = row.text;
    EXPECT_EQ(QuarantineList::from_file_text(taken, threads).has_value(), whole);
    if (!whole) {
      EXPECT_EQ(taken, row.text);
    }
  }
}

}  // namespace
}  // namespace tovali
