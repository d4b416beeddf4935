/*
 * Trims Unicode white space from both ends of a UTF-8 text, decoding it forwards one character at
 * a time; bytes that do not decode count as text and stay.
 */
#include "faces/text.h"

#include "util/utf8.h"

namespace orvanta::faces {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto step = utf8::decode_at(text, begin);
    if (!step.valid || !is_white_space(step.code_point)) break;
    begin += step.length;
  }
  std::size_t end = begin;  // one past the last character that is not white space
  // White space inside the text is kept because a later character moves `end` past it. For blank
  // text `end` stays at `begin`, giving an empty result.
  for (std::size_t at = begin; at < text.size();) {
    auto step = utf8::decode_at(text, at);
    at += step.length;
    if (!step.valid || !is_white_space(step.code_point)) end = at;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace orvanta::faces
