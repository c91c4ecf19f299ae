/*
 * Steps through UTF-8 text one sequence at a time, with one private scanner deciding how long each
 * well-formed sequence is. The validator stops at the first bad sequence and turns its index and
 * length into a message. The trimmer decodes each sequence and keeps the range from the first to
 * the last code point that is not white space.
 */
#include "context/utf8_text.hpp"

#include <cstdint>

namespace quorvin::context {
namespace {

// Length of the sequence starting at `at` when it is well formed; 0 otherwise, with
// `bad_length` set to how many bytes make up the bad sequence (0 when input ends inside it).
std::size_t sequence_length(std::string_view bytes, std::size_t at, std::size_t& bad_length) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const auto first = byte(at);
  if (first < 0x80) return 1;
  std::size_t width = 0;
  // Bounds for the second byte; later bytes take the full 0x80 to 0xBF. Narrowing them keeps out
  // overlong forms (E0, F0), surrogates (ED A0 80 would be U+D800) and values above U+10FFFF (F4).
  std::uint8_t low = 0x80, high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    width = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    width = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    width = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    bad_length = 1;
    return 0;
  }
  for (std::size_t k = 1; k < width; ++k) {
    if (at + k >= bytes.size()) {
      bad_length = 0;
      return 0;
    }
    const auto next = byte(at + k);
    const auto lo = k == 1 ? low : std::uint8_t{0x80};
    const auto hi = k == 1 ? high : std::uint8_t{0xBF};
    if (next < lo || next > hi) {
      // The k bytes before this one fitted, so they make up the bad sequence and this byte is not
      // counted: E2 82 41 gives 2.
      bad_length = k;
      return 0;
    }
  }
  return width;
}

// Checks nothing itself, so the width must come from sequence_length. E2 82 AC gives 0x2000 | 0x80
// | 0x2C = 0x20AC.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t width) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<std::uint8_t>(text[i])); };
  switch (width) {
    case 1:
      return byte(at);
    case 2:
      return ((byte(at) & 0x1F) << 6) | (byte(at + 1) & 0x3F);
    case 3:
      return ((byte(at) & 0x0F) << 12) | ((byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
    default:
      return ((byte(at) & 0x07) << 18) | ((byte(at + 1) & 0x3F) << 12) | ((byte(at + 2) & 0x3F) << 6) |
             (byte(at + 3) & 0x3F);
  }
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t bad = 0;
    auto width = sequence_length(bytes, at, bad);
    if (width == 0) {
      if (bad == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(at);
      return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + std::to_string(at);
    }
    at += width;
  }
  return std::nullopt;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = begin;
  // One pass: remember where the first non-space starts and where the last one ends.
  bool seen = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t bad = 0;
    auto width = sequence_length(text, at, bad);
    if (width == 0) width = 1;  // not reached for valid input; keep going byte by byte
    if (!is_unicode_white_space(decode_at(text, at, width))) {
      if (!seen) begin = at;
      seen = true;
      end = at + width;
    }
    at += width;
  }
  // Text of white space alone gives an empty view. Otherwise the view points into the caller's
  // buffer and must not outlive it.
  return seen ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace quorvin::context
