// The page keeps its own lists of action ids (the labels it shows and the
// ones it asks approval for); they must name exactly the catalogue's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/technician/actions.h"
#include "util/files.h"

namespace tovali {
namespace {

// The text from just after `open` (which follows `name =`) to its matching
// close, or none when the script does not assign `name` that way.
std::optional<std::string> assigned_literal(const std::string& script, std::string_view name, char open, char close) {
  const std::string head = std::string(name) + " = " + open;
  const auto at = script.find(head);
  if (at == std::string::npos) return std::nullopt;
  int depth = 1;
  char quote = 0;
  for (std::size_t i = at + head.size(); i < script.size(); ++i) {
    const char c = script[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    else if (c == open) ++depth;
    else if (c == close && --depth == 0) return script.substr(at + head.size(), i - at - head.size());
  }
  return std::nullopt;
}

// Quoted strings of a literal's top level, in order; with `keys_only`, only
// those (or bare names) that stand before a ':'.
std::vector<std::string> literal_words(std::string_view body, bool keys_only) {
  std::vector<std::string> words;
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i]))) ++i;
  };
  while (i < body.size()) {
    skip_blanks();
    if (i >= body.size()) break;
    std::string word;
    if (body[i] == '"' || body[i] == '\'') {
      const char q = body[i++];
      while (i < body.size() && body[i] != q) word += body[i++];
      ++i;
    } else if (std::isalpha(static_cast<unsigned char>(body[i])) || body[i] == '_') {
      while (i < body.size() && (std::isalnum(static_cast<unsigned char>(body[i])) || body[i] == '_'))
        word += body[i++];
    } else {
      ++i;
      continue;
    }
    skip_blanks();
    const bool is_key = i < body.size() && body[i] == ':';
    if (!keys_only || is_key) words.push_back(word);
  }
  return words;
}

struct PageIds {
  std::vector<std::string> labelled;
  std::vector<std::string> mutating;
};

// The two lists from whichever page script assigns them.
std::optional<PageIds> page_ids(const std::vector<std::string>& scripts) {
  PageIds ids;
  bool labels = false, mutating = false;
  for (const auto& s : scripts) {
    if (auto body = assigned_literal(s, "TECH_ACTION_LABELS", '{', '}')) {
      ids.labelled = literal_words(*body, true);
      labels = true;
    }
    if (auto body = assigned_literal(s, "TECH_MUTATING", '[', ']')) {
      ids.mutating = literal_words(*body, false);
      mutating = true;
    }
  }
  if (!labels || !mutating) return std::nullopt;
  return ids;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(PageIds, ReadsBothListsFromAScript) {
  const std::string script = R"(
  var TECH_ACTION_LABELS = {
    flush_dns: "Flush DNS: now",
    "set_volume": 'Set {volume}',
    open_app: "Open app"
  };
  var TECH_MUTATING = ["flush_dns", "set_volume"];
)";
  auto ids = page_ids({"var other = {a: 1};", script});
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->labelled, (std::vector<std::string>{"flush_dns", "set_volume", "open_app"}));
  EXPECT_EQ(ids->mutating, (std::vector<std::string>{"flush_dns", "set_volume"}));
  EXPECT_FALSE(page_ids({"var TECH_MUTATING = [];"}));
}

TEST(PageIds, ThePageNamesExactlyTheCatalogue) {
  std::vector<std::string> scripts;
  for (const auto& e : std::filesystem::directory_iterator(TOVALI_WEB_DIR)) {
    if (e.path().extension() != ".js") continue;
    auto text = read_file(e.path());
    ASSERT_TRUE(text) << e.path();
    scripts.push_back(std::move(*text));
  }
  auto ids = page_ids(scripts);
  ASSERT_TRUE(ids) << "no page script under " << TOVALI_WEB_DIR << " assigns TECH_ACTION_LABELS and TECH_MUTATING";

  std::vector<std::string> all, changing;
  for (const auto& row : ACTION_ALLOWLIST) {
    all.emplace_back(row.id);
    if (row.changes_computer) changing.emplace_back(row.id);
  }
  EXPECT_EQ(sorted(ids->labelled), sorted(all));
  EXPECT_EQ(sorted(ids->mutating), sorted(changing));
  EXPECT_EQ(std::set<std::string>(ids->labelled.begin(), ids->labelled.end()).size(), ids->labelled.size());
  EXPECT_EQ(std::set<std::string>(ids->mutating.begin(), ids->mutating.end()).size(), ids->mutating.size());
}

}  // namespace
}  // namespace tovali
