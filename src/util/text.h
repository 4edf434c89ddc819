#pragma once
// Text helpers shared by every subsystem.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovali {

// Bytes to UTF-8 text; each maximal invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// A path as text: bytes that are not UTF-8 become U+FFFD.
std::string path_to_text(const std::filesystem::path& p);

// A-Z to a-z only; other bytes unchanged.
std::string ascii_lower(std::string_view s);
// Trims ASCII white space (space, \t, \n, \v, \f, \r) from both ends.
std::string_view trim_ascii(std::string_view s);
// Trims Unicode white space (White_Space property) from both ends.
std::string trim_unicode(std::string_view s);
// True for a code point with the Unicode White_Space property.
bool is_unicode_white_space(std::int32_t code_point);
// The byte length of the white-space character (White_Space property) that
// starts at `text[i]`, or 0 for any other character or a malformed sequence.
// `i` must be below text.size().
std::size_t unicode_white_space_at(std::string_view text, std::size_t i);
// The runs of text between Unicode white space, in order; none is empty.
std::vector<std::string_view> split_unicode_white_space(std::string_view text);
// Lines split at LF, with a CR just before an LF dropped; a final LF ends
// the last line instead of starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text);
// The first `max_chars` characters (Unicode scalar values) of valid UTF-8.
std::string utf8_prefix(std::string_view text, std::size_t max_chars);
// Unicode lower-casing of UTF-8 text.
std::string unicode_lower(std::string_view s);

// How many characters (Unicode scalar values) valid UTF-8 text has.
std::size_t char_count(std::string_view s);

// URL form: unreserved ASCII (letters, digits, "-._~") and the bytes of
// `also_keep` kept, every other byte as %XX.
std::string percent_encode(std::string_view text, std::string_view also_keep = {});

// Text as a debugging view shows it: in double quotes, with quotes,
// backslashes and control characters escaped (\n, \0, \u{1b}).
std::string debug_quoted(std::string_view s);

// Bytes as lower-case hex, two digits a byte.
std::string hex_lower(std::string_view bytes);
// Standard Base64 with "=" padding.
std::string base64_encode(std::string_view bytes);
// base64url without padding.
std::string base64url_encode(std::string_view bytes);
// Which hex digits a reader takes for ten to fifteen.
enum class HexCase { LowerOnly, Either };
// One hex digit's value, or -1 for any other character.
int hex_digit(char c, HexCase letters = HexCase::Either);
// Hex back to bytes; none for an odd length or any other character.
std::optional<std::string> from_hex(std::string_view hex, HexCase letters);

}  // namespace tovali
