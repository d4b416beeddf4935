#pragma once
// Dates in file names (IMG_20230615_143022.jpg, 2023-06-15 photo.jpg) as EXIF date-times.
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::date_parse {

// The file name (last path component with its extension, UTF-8; invalid bytes count as one
// character each) -> "YYYY:MM:DD HH:MM:SS", or none. Positions count characters, not bytes.
std::optional<std::string> parse_date_from_filename(std::string_view name);

// Year, month and day texts plus the characters after the date -> the EXIF date-time, or none.
// The year begins with 19 or 20; 1 <= month <= 12 and 1 <= day <= 31 (no month-length rule).
// An unusable time of day gives 00:00:00 and never rejects the date.
std::optional<std::string> build_exif_datetime(std::u32string_view year, std::u32string_view month,
                                               std::u32string_view day, std::u32string_view rest);

// "%Y:%m:%d %H:%M:%S" read strictly (a four-digit year, one or two digits for the other fields,
// no blanks around) as a valid calendar date and time of day, written back zero-padded; none
// for anything else ("2023:02:30 10:00:00", a leading blank, a second of 60).
std::optional<std::string> parse_exif_datetime_strict(std::string_view text);

}  // namespace orvanta::date_parse
