#pragma once
// UTF-8 text: decoding, the strict check, repair with U+FFFD and cutting without splitting a
// character. Strict means what the standard allows: no overlong forms, no surrogates, nothing
// above U+10FFFF. Pure functions, safe on any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// One step of decoding at text[at] (at < text.size()).
struct Step {
  char32_t code_point;  // U+FFFD when the bytes there are not a valid sequence
  std::size_t length;   // bytes taken: the sequence, or its maximal ill-formed part (at least 1)
  bool valid;
};
Step decode_at(std::string_view text, std::size_t at);

// True when the whole text is valid UTF-8.
bool is_valid(std::string_view text);

// What an invalid sequence becomes when decoding or repairing.
enum class Invalid {
  PerSequence,  // one U+FFFD for each maximal ill-formed part (the Unicode recommendation)
  PerByte,      // one U+FFFD for each byte of it
};

// The text's code points.
std::u32string decode(std::string_view text, Invalid invalid = Invalid::PerSequence);

// The text as valid UTF-8: valid sequences kept as they are, invalid ones replaced by U+FFFD.
std::string repair(std::string_view text);

// Appends the UTF-8 form of a code point (U+0000 to U+10FFFF).
void append(std::string& out, char32_t code_point);
// The code points as UTF-8.
std::string encode(std::u32string_view code_points);

// The longest prefix of at most `max_bytes` bytes that does not end inside a character.
// Only the cut is looked at: the text is expected to be valid.
std::string_view prefix(std::string_view text, std::size_t max_bytes);

}  // namespace orvanta::utf8
