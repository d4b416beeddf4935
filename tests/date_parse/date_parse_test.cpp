/*
 * Runs tables of inputs against three ways of getting a date: searching a file name, assembling
 * digit strings that are already split, and parsing a complete EXIF date-time text. A result is
 * either text in the form "YYYY:MM:DD HH:MM:SS" or an empty optional. The first two check each
 * number only against a fixed range, so 2023:02:31 passes the file name search, while the strict
 * parser also knows how long each month is.
 */
#include "date_parse/date_parse.h"

#include <gtest/gtest.h>

namespace orvanta::date_parse {
namespace {

struct NameCase {
  const char* name;
  const char* date;  // nullptr: none
};

class DateFromFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DateFromFileName, Parses) {
  const auto& c = GetParam();
  auto got = parse_date_from_filename(c.name);
  if (c.date == nullptr) {
    // The streamed *got is evaluated only when the expectation fails, that is when got holds a
    // value, so an empty optional is not dereferenced here.
    EXPECT_FALSE(got.has_value()) << c.name << " -> " << *got;
  } else {
    EXPECT_EQ(got.value_or("<none>"), c.date) << c.name;
  }
}

// A bad time costs only the time: "_0930" has four digits and "_246000" has hour 24, and both keep
// the date at midnight. A bad date start does not end the search: "12345678_20230615" goes on to
// the second number, and "120230615" matches from its second character.
INSTANTIATE_TEST_SUITE_P(
    Names, DateFromFileName,
    ::testing::Values(
        NameCase{"IMG_20230615_143022.jpg", "2023:06:15 14:30:22"},
        NameCase{"20230615143022.jpg", "2023:06:15 14:30:22"}, NameCase{"IMG_20230615.jpg", "2023:06:15 00:00:00"},
        NameCase{"VID_20230615_0930.jpg", "2023:06:15 00:00:00"},
        NameCase{"2023-06-15 14.30.22.jpg", "2023:06:15 00:00:00"},
        NameCase{"photo_1999.12.31_235959.jpg", "1999:12:31 23:59:59"},
        NameCase{"2023_06-15.jpg", "2023:06:15 00:00:00"}, NameCase{"2023-6-15.jpg", nullptr},
        NameCase{"20231301.jpg", nullptr}, NameCase{"18991231.jpg", nullptr},
        NameCase{"20230231.jpg", "2023:02:31 00:00:00"}, NameCase{"12345678_20230615.jpg", "2023:06:15 00:00:00"},
        NameCase{"IMG_20230615_246000.jpg", "2023:06:15 00:00:00"}, NameCase{"120230615.jpg", "2023:06:15 00:00:00"},
        // Positions count characters: the Chinese prefix is two characters, six bytes.
        NameCase{"照片20230615_143022.jpg", "2023:06:15 14:30:22"}, NameCase{"20230615", "2023:06:15 00:00:00"},
        NameCase{"2023061", nullptr}, NameCase{"IMG_20230615_1430221234.jpg", "2023:06:15 14:30:22"},
        NameCase{"IMG_20230615T143022.jpg", "2023:06:15 14:30:22"},
        NameCase{"20230615 - 143022.jpg", "2023:06:15 14:30:22"},    // three characters skipped
        NameCase{"20230615 -- 143022.jpg", "2023:06:15 14:30:22"},   // four
        NameCase{"20230615 --- 143022.jpg", "2023:06:15 00:00:00"},  // five: too far
        NameCase{"2023-06-150.jpg", nullptr},                        // a three-digit day fails the start
        NameCase{"x2023-06-150_2022-01-05.jpg", "2022:01:05 00:00:00"},
        NameCase{"2099-01-01.jpg", "2099:01:01 00:00:00"}, NameCase{"2100-01-01.jpg", nullptr},
        NameCase{"2023-06-1x.jpg", "2023:06:01 00:00:00"},  // one-digit day
        NameCase{"2023-06-00.jpg", nullptr},
        NameCase{"２０２３０６１５.jpg", nullptr},  // full-width digits are not digits
        NameCase{"2023-06-15.jpg", "2023:06:15 00:00:00"}, NameCase{"short.jpg", nullptr}, NameCase{"", nullptr},
        NameCase{"\xff\xfe"
                 "20230615.jpg",
                 "2023:06:15 00:00:00"}));

TEST(BuildExifDatetime, ChecksTheYearAndRanges) {
  // An empty tail is valid and means midnight.
  EXPECT_EQ(build_exif_datetime(U"2023", U"06", U"15", U""), "2023:06:15 00:00:00");
  EXPECT_EQ(build_exif_datetime(U"2023", U"12", U"31", U"_235959"), "2023:12:31 23:59:59");
  // Second 60 is out of range, and the next tail has only five digits. In both cases the date
  // survives with a zero time.
  EXPECT_EQ(build_exif_datetime(U"2023", U"12", U"31", U"_235960"), "2023:12:31 00:00:00");
  EXPECT_EQ(build_exif_datetime(U"2023", U"12", U"31", U"_23596"), "2023:12:31 00:00:00");
  EXPECT_FALSE(build_exif_datetime(U"2", U"06", U"15", U""));
  // Four digits are not enough for a year: 2123 is refused, in line with the file name table,
  // where 2099 passes and 2100 does not.
  EXPECT_FALSE(build_exif_datetime(U"2123", U"06", U"15", U""));
  EXPECT_FALSE(build_exif_datetime(U"20a3", U"06", U"15", U""));
  EXPECT_FALSE(build_exif_datetime(U"2023", U"00", U"15", U""));
  EXPECT_FALSE(build_exif_datetime(U"2023", U"06", U"32", U""));
}

TEST(StrictExifDatetime, AcceptsOnlyRealMoments) {
  // `out` is null where parsing must fail. Short fields are accepted and padded, so "2023:6:5
  // 1:2:3" becomes "2023:06:05 01:02:03", but a three-digit month, a two-digit year or a space at
  // either end is refused.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2023:06:15 14:30:22", "2023:06:15 14:30:22"},
      {"2024:02:29 00:00:00", "2024:02:29 00:00:00"},
      {"2023:6:5 1:2:3", "2023:06:05 01:02:03"},
      {"2023:02:30 10:00:00", nullptr},
      {"2023:02:29 10:00:00", nullptr},
      {"2023:13:01 10:00:00", nullptr},
      {"2023:06:15 24:00:00", nullptr},
      {"2023:06:15 23:60:00", nullptr},
      {"2023:06:15 23:59:60", nullptr},
      {" 2023:06:15 14:30:22", nullptr},
      {"2023:06:15 14:30:22 ", nullptr},
      {"2023-06-15 14:30:22", nullptr},
      {"2023:06:15", nullptr},
      {"23:06:15 14:30:22", nullptr},
      {"2023:006:15 14:30:22", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = parse_exif_datetime_strict(c.in);
    if (c.out) {
      EXPECT_EQ(got.value_or("<none>"), c.out) << c.in;
    } else {
      EXPECT_FALSE(got.has_value()) << c.in;
    }
  }
}

}  // namespace
}  // namespace orvanta::date_parse
