/*
 * Checks, repairs, trims, splits, folds and encodes UTF-8 text with stateless functions. One
 * strict sequence decoder serves both the validity check and the lossy repair, so the two agree on
 * what is malformed, while ICU decides Unicode white space and lower case. Functions that return
 * string views point into the caller's text, which must outlive them; the others return their own
 * strings.
 */
#include "util/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tovali {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid; on an
// invalid sequence `consumed` is the length of its maximal valid prefix
// (at least 1), which is what a single U+FFFD replaces.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& consumed) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  consumed = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  // Bounds for the second byte only; later bytes may be anything from 0x80 to 0xBF. The narrowed
  // cases refuse overlong forms (after E0 and F0), surrogates (after ED) and code points above
  // U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) {
    need = 2;
    lo = 0xA0;
  } else if (c >= 0xE1 && c <= 0xEC) need = 2;
  else if (c == 0xED) {
    need = 2;
    hi = 0x9F;
  } else if (c >= 0xEE && c <= 0xEF) need = 2;
  else if (c == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) {
    need = 3;
    hi = 0x8F;
  } else return 0;
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char x = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) return 0;
    // Grows only past accepted bytes. For E2 82 41 it stops at 2, so the caller replaces E2 82
    // with one mark and reads 41 afresh as "A".
    consumed = k + 1;
  }
  return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed;
    std::size_t n = utf8_sequence(bytes, i, consumed);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // At least 1, so the loop moves on even when the lead byte itself is bad.
      i += consumed;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII, the bulk of every state file, eight bytes at a time.
    while (i + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      // The mask picks the top bit of each byte, set only in non-ASCII ones. It is the same for
      // every byte, so byte order does not matter; the sequence decoder then takes over at i.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    // The fast loop may end exactly at the end of the input, as with 8 ASCII bytes, and
    // utf8_sequence reads its first byte unchecked.
    if (i >= bytes.size()) break;
    std::size_t consumed;
    std::size_t n = utf8_sequence(bytes, i, consumed);
    if (!n) return false;
    i += n;
  }
  return true;
}

// A file name that is not valid UTF-8 comes out with replacement marks, so the text is for showing
// and may not open the same file again.
std::string path_to_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

// Bytes outside A to Z, including those of multi-byte characters, pass unchanged whatever the
// locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_ascii(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

bool is_unicode_white_space(std::int32_t code_point) {
  // ICU's decoding macros give a negative value for malformed input, which therefore never counts
  // as white space.
  return code_point >= 0 && u_hasBinaryProperty(code_point, UCHAR_WHITE_SPACE);
}

// Gives the byte length of the white space character at `i`, or 0 if there is none; `i` must be
// below text.size().
std::size_t unicode_white_space_at(std::string_view text, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  auto len = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
  auto j = static_cast<std::int32_t>(i);
  UChar32 cp;
  U8_NEXT(p, j, len, cp);
  if (!is_unicode_white_space(cp)) return 0;
  // U8_NEXT has moved j past the character, so the difference is its length: 3 for U+3000.
  return static_cast<std::size_t>(j) - i;
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  // npos in `start` means no word is open, so runs of white space yield no empty pieces: " ab  c"
  // gives "ab" and "c".
  std::size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    std::size_t w = unicode_white_space_at(text, i);
    if (w) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
      i += w;
    } else {
      if (start == std::string_view::npos) start = i;
      // One byte is enough inside a word, since a trail byte decoded on its own is malformed and
      // so not white space.
      ++i;
    }
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Only a "\r" right before a "\n" is dropped; one ending an unterminated last line stays.
    // "a\r\nb\n" gives "a" and "b", with no empty line after the final newline.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string utf8_prefix(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0, n = 0;
  while (i < text.size() && n < max_chars) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the length, without validation. For "aéb" and a limit of 2, i goes
    // 1, then 3, keeping "aé".
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++n;
  }
  // A sequence cut off at the end can push i past the text, hence the clamp.
  return std::string(text.substr(0, std::min(i, text.size())));
}

std::string trim_unicode(std::string_view s) {
  // Repaired first, so malformed bytes inside the result appear as U+FFFD.
  std::string text = utf8_lossy(s);
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  int32_t len = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < len) {
    int32_t i = start;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (!is_unicode_white_space(c)) break;
    start = i;
  }
  int32_t end = len;
  // If everything was white space, start already equals len and the result is empty. U8_PREV uses
  // start as its lower limit, so it cannot step back into the trimmed part.
  while (end > start) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(p, start, i, c);
    if (!is_unicode_white_space(c)) break;
    end = i;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string unicode_lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the user's language, such as Turkish with its
  // dotless i. The byte length may change.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string percent_encode(std::string_view text, std::string_view also_keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Works on bytes, so "é" becomes %C3%A9. They must be unsigned: a negative char would index
  // outside kHex.
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~' || also_keep.find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // Bytes from 0x80 up fall to the else branch, which leaves UTF-8 text readable.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (static_cast<unsigned char>(c) >= 0x10) out += hex[static_cast<unsigned char>(c) >> 4];
          out += hex[static_cast<unsigned char>(c) & 15];
          out += "}";
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Counts the bytes that are not continuation bytes (10xxxxxx), so "é", C3 A9, counts once.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

namespace {

std::string base64_with(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, read off as four 6-bit indexes from the top: "Man" gives "TWFu".
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // The leftover bytes sit at the top of the 24 bits with zeros below. One byte needs two letters,
  // two need three; padding fills up to four: "M" gives "TQ==", "Ma" gives "TWE=".
  unsigned v = at(i) << 16;
  if (rest == 2) v |= at(i + 1) << 8;
  out += alphabet[(v >> 18) & 63];
  out += alphabet[(v >> 12) & 63];
  if (rest == 2) out += alphabet[(v >> 6) & 63];
  if (pad) out.append(3 - rest, '=');
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  return base64_with(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string base64url_encode(std::string_view bytes) {
  // "-" and "_" replace "+" and "/", and padding is left off, so the result can go into a URL
  // without escaping.
  return base64_with(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

// Gives -1 for a non-digit; capitals count as digits only with HexCase::Either.
int hex_digit(char c, HexCase letters) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (letters == HexCase::Either && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> from_hex(std::string_view hex, HexCase letters) {
  // Each byte needs two digits, so an odd length is refused, while empty input gives an empty
  // string, not nullopt.
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_digit(hex[i], letters), lo = hex_digit(hex[i + 1], letters);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "4a" gives 4 * 16 + 10 = 74, the byte for "J".
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace tovali
