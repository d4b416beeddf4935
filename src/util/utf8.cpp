/*
 * Decodes, checks, repairs and encodes UTF-8, with decode_at as the shared step for reading. It
 * judges one sequence and reports how far to move on, and the loops in is_valid, decode and repair
 * advance by that. Writing goes through append.
 */
#include "util/utf8.h"

namespace orvanta::utf8 {

// `at` must be below text.size(), because the first byte is read unchecked.
Step decode_at(std::string_view text, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
  const std::size_t left = text.size() - at;
  const unsigned char c = p[0];
  if (c < 0x80) return {c, 1, true};
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82 AC
  // gives 2, then 0x82, then 0x20AC.
  char32_t cp = c & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char lower = i == 1 ? lo : 0x80, upper = i == 1 ? hi : 0xBF;
    // The length covers only the bytes accepted so far, at least one, so callers move forward and
    // the offending byte is decoded afresh.
    if (i >= left || p[i] < lower || p[i] > upper) return {kReplacement, i, false};
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  return {cp, len, true};
}

bool is_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const Step s = decode_at(text, i);
    if (!s.valid) return false;
    i += s.length;
  }
  return true;
}

std::u32string decode(std::string_view text, Invalid invalid) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Step s = decode_at(text, i);
    out.push_back(s.code_point);
    // For E2 82 41, PerSequence gives one replacement and then 'A'; otherwise E2 and 82 each give
    // one.
    i += s.valid || invalid == Invalid::PerSequence ? s.length : 1;
  }
  return out;
}

std::string repair(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const Step s = decode_at(text, i);
    if (s.valid) {
      out.append(text.substr(i, s.length));
    } else {
      append(out, kReplacement);
    }
    i += s.length;
  }
  return out;
}

void append(std::string& out, char32_t cp) {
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

std::string encode(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) append(out, cp);
  return out;
}

std::string_view prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[cut] is in range because the text is longer than max_bytes. For 61 C3 A9 and a limit of
  // 2, cut moves from A9 back to C3, leaving "a".
  std::size_t cut = max_bytes;
  // Step back over continuation bytes to the start of the character that would be cut.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace orvanta::utf8
