#include "util/json_records.h"

#include <cstring>
#include <limits>

#include "util/text.h"

namespace tovali {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Whether any of the eight bytes in `w` is a control byte, a quote or a
// backslash, or (with `high`) at or above 0x80.
bool word_needs_look(std::uint64_t w, bool high) {
  auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
  bool below_space = ((w - kOnes * 0x20) & ~w & kHighs) != 0;
  return below_space || has_zero(w ^ (kOnes * '"')) || has_zero(w ^ (kOnes * '\\')) || (high && (w & kHighs));
}

// The length of the leading run of `s` that a JSON string holds as it is
// (printable ASCII other than quote and backslash; with `high` false, bytes
// at or above 0x80 too).
std::size_t plain_run(std::string_view s, std::size_t from, bool stop_at_high) {
  std::size_t i = from;
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (word_needs_look(w, stop_at_high)) break;
    i += 8;
  }
  for (; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\' || (stop_at_high && c >= 0x80)) break;
  }
  return i - from;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  std::size_t run = plain_run(s, 0, true);
  if (run == s.size()) {
    out += '"';
    out += s;
    out += '"';
    return;
  }
  // Invalid UTF-8 is the tree writer's (it puts U+FFFD in its own way).
  if (!is_valid_utf8(s.substr(run))) {
    out += to_compact_json(Json(std::string(s)));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t plain = plain_run(s, i, false);
    out.append(s.data() + i, plain);
    i += plain;
    if (i >= s.size()) break;
    auto c = static_cast<unsigned char>(s[i++]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out += '"';
}

namespace json_records_detail {
namespace {

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

bool PlainCursor::string(std::string& out) {
  if (!take('"')) return false;
  out.clear();
  const std::size_t start = i_;
  bool high = false;
  std::size_t plain = i_;
  auto four_hex = [&](std::size_t at, std::uint32_t& cp) {
    if (at + 4 > s_.size()) return false;
    cp = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int h = hex_digit(s_[at + k]);
      if (h < 0) return false;
      cp = cp * 16 + static_cast<std::uint32_t>(h);
    }
    return true;
  };
  const std::size_t n = s_.size();
  while (i_ < n) {
    // Plain bytes up to the next quote, escape or control byte.
    while (i_ < n) {
      i_ += plain_run(s_, i_, true);
      if (i_ >= n || static_cast<unsigned char>(s_[i_]) < 0x80) break;
      high = true;
      ++i_;
    }
    if (i_ >= n) return false;
    auto c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      out.append(s_.data() + plain, i_ - plain);
      // The escapes are ASCII, so the raw text is valid UTF-8 exactly when
      // its bytes outside them are.
      if (high && !is_valid_utf8(s_.substr(start, i_ - start))) return false;
      ++i_;
      return true;
    }
    if (c < 0x20) return false;
    out.append(s_.data() + plain, i_ - plain);
    if (i_ + 1 >= s_.size()) return false;
    char e = s_[i_ + 1];
    i_ += 2;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t cp = 0;
        if (!four_hex(i_, cp)) return false;
        i_ += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t lo = 0;
          if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u' || !four_hex(i_ + 2, lo) || lo < 0xDC00 ||
              lo > 0xDFFF)
            return false;
          i_ += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default: return false;
    }
    plain = i_;
  }
  return false;
}

bool PlainCursor::u64(std::uint64_t& out) {
  skip_ws();
  if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return false;
  std::uint64_t v = 0;
  const std::size_t start = i_;
  while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
    auto d = static_cast<std::uint64_t>(s_[i_] - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
    ++i_;
  }
  // A leading zero, a fraction or an exponent: the strict reader's.
  if (s_[start] == '0' && i_ - start > 1) return false;
  if (i_ < s_.size() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) return false;
  out = v;
  return true;
}

bool PlainCursor::u32(std::uint32_t& out) {
  std::uint64_t v = 0;
  if (!u64(v) || v > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool PlainCursor::boolean(bool& out) {
  skip_ws();
  if (s_.substr(i_, 4) == "true") {
    i_ += 4;
    out = true;
    return true;
  }
  if (s_.substr(i_, 5) == "false") {
    i_ += 5;
    out = false;
    return true;
  }
  return false;
}

}  // namespace json_records_detail
}  // namespace tovali
