#include "date_parse/date_parse.h"

#include <fmt/format.h>

#include <chrono>
#include <vector>

namespace orvanta::date_parse {
namespace {

bool digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool separator(char32_t c) { return c == U'-' || c == U'.' || c == U'_'; }

// UTF-8 to code points; a byte that does not start a valid sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0, min = 0;
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, min = 0x10000;
    }
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.push_back(cp);
      i += len;
    } else {
      out.push_back(0xFFFD);
      ++i;
    }
  }
  return out;
}

int number(std::u32string_view s) {
  int v = 0;
  for (char32_t c : s) v = v * 10 + static_cast<int>(c - U'0');
  return v;
}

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
    if (end - start >= 6) {
      const int h = number(rest.substr(start, 2)), mi = number(rest.substr(start + 2, 2)),
                s = number(rest.substr(start + 4, 2));
      if (h <= 23 && mi <= 59 && s <= 59) hh = h, mm = mi, ss = s;
    }
  }
  std::string y;
  for (char32_t c : year) y += static_cast<char>(c);
  return fmt::format("{}:{:02}:{:02} {:02}:{:02}:{:02}", y, m, d, hh, mm, ss);
}

std::optional<std::string> parse_date_from_filename(std::string_view name_utf8) {
  const std::u32string name = decode_utf8(name_utf8);
  const std::u32string_view s(name);
  const std::size_t n = s.size();
  if (n > 7) {
    for (std::size_t i = 0; i + 8 <= n; ++i) {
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
  if (!(field(4, 4, y) && lit(':') && field(1, 2, mo) && lit(':') && field(1, 2, d) && lit(' ') && field(1, 2, h) &&
        lit(':') && field(1, 2, mi) && lit(':') && field(1, 2, s) && pos == t.size())) {
    return std::nullopt;
  }
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", y, mo, d, h, mi, s);
}

}  // namespace orvanta::date_parse
