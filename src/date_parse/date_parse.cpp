/*
 * Finds a date in a file name and writes it as EXIF text, and separately reads EXIF text strictly.
 * A name is decoded to code points and scanned for eight digits in a row, then for a date with
 * separators. Each hit goes to build_exif_datetime, which checks the ranges and looks for a time;
 * after a refusal the scan moves on by one character, so the first accepted hit wins.
 */
#include "date_parse/date_parse.h"

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "util/utf8.h"

namespace orvanta::date_parse {
namespace {

bool digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool separator(char32_t c) { return c == U'-' || c == U'.' || c == U'_'; }

// Expects digits only and has no overflow check; the callers pass at most two digits.
int number(std::u32string_view s) {
  int v = 0;
  for (char32_t c : s) v = v * 10 + static_cast<int>(c - U'0');
  return v;
}

// True for an empty text, so build_exif_datetime tests for empty fields itself.
bool all_digits(std::u32string_view s) {
  for (char32_t c : s) {
    if (!digit(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> build_exif_datetime(std::u32string_view year, std::u32string_view month,
                                               std::u32string_view day, std::u32string_view rest) {
  if (year.size() < 2 || !all_digits(year) || !(year.substr(0, 2) == U"19" || year.substr(0, 2) == U"20")) {
    return std::nullopt;
  }
  if (month.empty() || day.empty() || !all_digits(month) || !all_digits(day) || month.size() > 2 || day.size() > 2) {
    return std::nullopt;
  }
  const int m = number(month), d = number(day);
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  int hh = 0, mm = 0, ss = 0;
  std::size_t start = 0;
  while (start < rest.size() && start < 5 && !digit(rest[start])) ++start;
  if (start < rest.size() && start < 5) {
    std::size_t end = start;
    while (end < rest.size() && digit(rest[end])) ++end;
    // In "_143022.jpg" the run spans 1 to 7 and gives 14:30:22. A longer run uses its first six
    // digits; a shorter one leaves midnight.
    if (end - start >= 6) {
      const int h = number(rest.substr(start, 2)), mi = number(rest.substr(start + 2, 2)),
                s = number(rest.substr(start + 4, 2));
      // All three parts are taken or none, so 146022 gives 00:00:00 and not 14:00:22.
      if (h <= 23 && mi <= 59 && s <= 59) hh = h, mm = mi, ss = s;
    }
  }
  std::string y;
  for (char32_t c : year) y += static_cast<char>(c);
  return fmt::format("{}:{:02}:{:02} {:02}:{:02}:{:02}", y, m, d, hh, mm, ss);
}

std::optional<std::string> parse_date_from_filename(std::string_view name_utf8) {
  // Each byte that does not start a valid sequence counts as one character (U+FFFD).
  const std::u32string name = utf8::decode(name_utf8, utf8::Invalid::PerByte);
  const std::u32string_view s(name);
  const std::size_t n = s.size();
  if (n > 7) {
    for (std::size_t i = 0; i + 8 <= n; ++i) {
      // In "120230615" the window at 0 has the year 1202 and is refused; the one at 1 gives 2023,
      // 06, 15.
      if (!all_digits(s.substr(i, 8))) continue;
      if (auto r = build_exif_datetime(s.substr(i, 4), s.substr(i + 4, 2), s.substr(i + 6, 2), s.substr(i + 8))) {
        return r;
      }
    }
  }
  if (n >= 10) {
    for (std::size_t i = 0; i + 10 <= n; ++i) {
      if (!all_digits(s.substr(i, 4)) || !separator(s[i + 4]) || !all_digits(s.substr(i + 5, 2)) ||
          !separator(s[i + 7])) {
        continue;
      }
      std::size_t end = i + 8;
      while (end < n && digit(s[end])) ++end;
      const std::size_t run = end - (i + 8);
      // Three or more digits are not a day: "2023-06-155" is skipped rather than read as the 15th.
      if (run < 1 || run > 2) continue;
      if (auto r = build_exif_datetime(s.substr(i, 4), s.substr(i + 5, 2), s.substr(i + 8, run), s.substr(end))) {
        return r;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> parse_exif_datetime_strict(std::string_view t) {
  // year ':' month ':' day ' ' hour ':' minute ':' second; a four-digit year, one or two digits
  // for the other fields, nothing before or after.
  std::size_t pos = 0;
  // Stops at `max_digits`, so a fifth year digit is left for the following `lit(':')` to refuse.
  auto field = [&](std::size_t min_digits, std::size_t max_digits, int& out) {
    std::size_t n = 0;
    out = 0;
    while (pos < t.size() && n < max_digits && t[pos] >= '0' && t[pos] <= '9') {
      out = out * 10 + (t[pos] - '0');
      ++pos, ++n;
    }
    return n >= min_digits;
  };
  auto lit = [&](char c) {
    if (pos >= t.size() || t[pos] != c) return false;
    ++pos;
    return true;
  };
  int y, mo, d, h, mi, s;
  // Each call advances `pos`, so the order is the format itself; the values are used only after
  // every field has matched.
  if (!(field(4, 4, y) && lit(':') && field(1, 2, mo) && lit(':') && field(1, 2, d) && lit(' ') && field(1, 2, h) &&
        lit(':') && field(1, 2, mi) && lit(':') && field(1, 2, s) && pos == t.size())) {
    return std::nullopt;
  }
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  // ok() knows month lengths and leap years: 2024:02:29 passes, 2023:02:29 does not.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", y, mo, d, h, mi, s);
}

}  // namespace orvanta::date_parse
