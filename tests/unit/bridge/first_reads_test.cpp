#include "host/bridge/first_reads.h"

#include <gtest/gtest.h>

#include "util/json.h"
#include "util/text.h"

namespace tovali::bridge {
namespace {

// The data block's text as the page gets it: what lies between the block's
// opening tag and the first "</script" the HTML parser would end it at.
std::string block_text(const std::string& html) {
  const std::string open = "<script type=\"application/json\" id=\"" + std::string(kFirstReadsId) + "\">";
  std::size_t at = html.find(open);
  if (at == std::string::npos) return "";
  at += open.size();
  return html.substr(at, html.find("</script", at) - at);
}

TEST(FirstReads, StringsThatWouldEndOrChangeTheElementStayInside) {
  const std::vector<std::string> hostile = {
      "</script><script>alert(1)</script>",
      "</SCRIPT >",
      "<!--<script>",
      "a & b &amp; <b>",
      "line\xE2\x80\xA8separator and paragraph\xE2\x80\xA9separator",
      "plain \xE2\x80\x94 dash and \xE2\x82\xAC sign",
      // Not UTF-8: given as the reply to the call would give it.
      "/home/\xFF\xFE</script>",
  };
  for (const auto& s : hostile) {
    SCOPED_TRACE(s);
    Json reads = {{"get_status", {{"watchingPath", s}, {"version", "1.0"}}}};
    const std::string html = with_first_reads("<html><head><title>t</title></head><body></body></html>", reads);
    const std::string text = block_text(html);
    for (const char* bad : {"<", ">", "&", "\xE2\x80\xA8", "\xE2\x80\xA9"})
      EXPECT_EQ(text.find(bad), std::string::npos) << bad;
    auto back = parse_json(text);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, *parse_json(to_compact_json(reads)));
    // Nothing after the block but the rest of the page.
    EXPECT_TRUE(html.ends_with("</script></head><body></body></html>"));
  }
}

TEST(FirstReads, GoesJustBeforeTheHeadsEndOrNowhere) {
  const Json reads = {{"get_status", {{"version", "1.0"}}}};
  struct Row {
    std::string html;
    bool placed;
  };
  std::vector<Row> rows = {
      {"<html><head><meta charset=\"utf-8\"></head><body>x</body></html>", true},
      {"<html><HEAD></HEAD><body>x</body></html>", true},
      {"<html><body>no head</body></html>", false},
      {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.html);
    const std::string out = with_first_reads(row.html, reads);
    if (!row.placed) {
      EXPECT_EQ(out, row.html);
      continue;
    }
    const std::size_t block = out.find("<script type=\"application/json\"");
    ASSERT_NE(block, std::string::npos);
    EXPECT_EQ(ascii_lower(out).find("</head>"), out.find("</script>", block) + 9);
    EXPECT_EQ(out.substr(0, block) + out.substr(out.find("</script>", block) + 9), row.html);
  }
}

}  // namespace
}  // namespace tovali::bridge
