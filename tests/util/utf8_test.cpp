/*
 * Tests UTF-8 handling from the bottom up: the validity check, one decoding step, whole-string
 * conversion and the cut at a byte limit. The conversions are also checked against each other:
 * repaired text must be valid, and encoding the decoded text must give the repaired text.
 * Ill-formed input becomes U+FFFD, and the tables fix how many bytes each replacement covers.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

namespace orvanta::utf8 {
namespace {

// The escaped good values sit on boundaries: U+0080 is the first two-byte character, U+D7FF the
// last before the surrogates, U+10FFFF the last code point.
TEST(Utf8, StrictCheck) {
  for (const char* good : {"", "abc", "南昌 Nanchang ナ 😀", "\xc2\x80", "\xed\x9f\xbf", "\xf4\x8f\xbf\xbf"}) {
    EXPECT_TRUE(is_valid(good)) << good;
  }
  // a stray byte, overlong forms, a surrogate, above U+10FFFF, a cut sequence, a lone continuation
  for (const char* bad : {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xf0\x80\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "\xf5\x80\x80\x80", "\xe5\x8d", "a\x80"}) {
    EXPECT_FALSE(is_valid(bad)) << "bad sequence accepted";
  }
}

// An ill-formed part is the longest start of a possible character, or one byte: E5 8D could begin
// one and counts 2, while ED A0 could not, so only ED is taken.
TEST(Utf8, DecodeStepTakesTheSequenceOrItsIllFormedPart) {
  struct Case {
    const char* text;
    char32_t code_point;
    std::size_t length;
    bool valid;
  } cases[] = {
      {"a", U'a', 1, true},
      {"\xc3\xa9", 0xE9, 2, true},
      {"\xe5\x8d\x97", 0x5357, 3, true},
      {"\xf0\x9f\x98\x80", 0x1F600, 4, true},
      {"\xff", kReplacement, 1, false},
      {"\x80", kReplacement, 1, false},
      {"\xe5\x8d", kReplacement, 2, false},  // cut at the end
      {"\xe5\x8d"
       "a",
       kReplacement, 2, false},                  // cut by an ASCII byte
      {"\xed\xa0\x80", kReplacement, 1, false},  // surrogate: the second byte is out of range
      {"\xf0\x9f\x98", kReplacement, 3, false},
  };
  for (const auto& c : cases) {
    const Step s = decode_at(c.text, 0);
    EXPECT_EQ(s.code_point, c.code_point) << c.text;
    EXPECT_EQ(s.length, c.length) << c.text;
    EXPECT_EQ(s.valid, c.valid) << c.text;
  }
}

TEST(Utf8, RepairAndDecodeReplaceInvalidSequences) {
  struct Case {
    // A view with an explicit length lets the row with an embedded NUL keep all three bytes.
    std::string_view in;
    std::string repaired;
    // The cut sequence F0 9F 98 gives one U+FFFD here but three in per_byte.
    std::u32string per_sequence;
    std::u32string per_byte;
  } cases[] = {
      {"南a", "南a", U"南a", U"南a"},
      {"\xe5\x8d"
       "a",
       "\uFFFD"
       "a",
       U"\uFFFDa", U"\uFFFD\uFFFDa"},
      {"\xc0\xaf", "\uFFFD\uFFFD", U"\uFFFD\uFFFD", U"\uFFFD\uFFFD"},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD", U"\uFFFD\uFFFD\uFFFD", U"\uFFFD\uFFFD\uFFFD"},
      {"x\xf0\x9f\x98", "x\uFFFD", U"x\uFFFD", U"x\uFFFD\uFFFD\uFFFD"},
      {std::string_view("a\0b", 3), std::string("a\0b", 3), std::u32string(U"a\0b", 3), std::u32string(U"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repair(c.in), c.repaired) << c.in;
    EXPECT_TRUE(is_valid(repair(c.in))) << c.in;
    EXPECT_EQ(decode(c.in), c.per_sequence) << c.in;
    EXPECT_EQ(decode(c.in, Invalid::PerByte), c.per_byte) << c.in;
    EXPECT_EQ(encode(decode(c.in)), c.repaired) << c.in;
  }
}

// The limit counts bytes, and 南 and 昌 take three each: a limit of 5 keeps only the first, a limit
// of 2 keeps nothing.
TEST(Utf8, PrefixNeverSplitsACharacter) {
  struct Case {
    std::string_view text;
    std::size_t max;
    std::string_view out;
  } cases[] = {
      {"南昌", 10, "南昌"}, {"南昌", 6, "南昌"}, {"南昌", 5, "南"}, {"南昌", 3, "南"},
      {"南昌", 2, ""},      {"a😀", 4, "a"},      {"abc", 0, ""},    {"", 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(prefix(c.text, c.max), c.out) << c.text << " " << c.max;
}

}  // namespace
}  // namespace orvanta::utf8
