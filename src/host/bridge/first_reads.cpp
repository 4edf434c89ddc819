/*
 * Turns replies from the router into a data block inside the served HTML: the object read_first
 * collects is what with_first_reads escapes through json_for_html and splices in.
 */
#include "host/bridge/first_reads.h"

#include "util/text.h"

namespace tovali::bridge {

Json read_first(Router& router, const Caller& caller) {
  Json reads = Json::object();
  for (std::string_view cmd : kFirstReadCommands) {
    auto reply = router.read_now(caller, std::string(cmd), Json::object());
    if (reply.ok()) reads[std::string(cmd)] = std::move(reply).value();
  }
  return reads;
}

std::string json_for_html(const Json& value) {
  const std::string text = to_compact_json(value);
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
    else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
             (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips two bytes here and the third by the loop's ++i: from 5 to 7, then 8.
      i += 2;
    } else out += c;
  }
  return out;
}

std::string with_first_reads(std::string html, const Json& reads) {
  // Searching a lowered copy also finds "</HEAD>"; the offset is then used on the original, so
  // lowering must keep byte positions.
  const std::size_t at = ascii_lower(html).find("</head>");
  if (at == std::string::npos) return html;
  html.insert(at, "<script type=\"application/json\" id=\"" + std::string(kFirstReadsId) + "\">" +
                      json_for_html(reads) + "</script>");
  return html;
}

}  // namespace tovali::bridge
