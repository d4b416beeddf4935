/*
 * Writes ordered JSON values as compact text and turns parsed JSON into checked C++ values.
 * Writing recurses through the tree, laying out objects, arrays and floats itself and leaving
 * other scalars to the library's dump; to_compact turns library exceptions into DecodeError.
 * Decoding runs through the Decoder specialisations, which test the JSON type before reading and
 * throw DecodeError on a mismatch. The unsigned decoders share one range check, so a wrong type
 * and an out-of-range number give different error texts.
 */
#include "util/json.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace orvanta {

namespace {

// The shortest digits that read back to the same double (std::to_chars), laid out as
// JavaScript's number-to-text does: plain decimals from 1e-7 up to 1e21, an exponent beyond
// (without a plus sign or leading zeros), and a fraction always present on plain numbers:
// 100.0, 0.5, 0.000001, 1e-7, 1e21. The library's own printer is not always shortest
// (20.359281437125748 for 20.35928143712575) and writes exponents as 1e-07.
void write_float(double d, std::string& out) {
  char buf[64];
  // std::to_chars would succeed on infinities and NaN with text that is not JSON, so those are
  // given an error code here and leave as null.
  auto [end, ec] = std::isfinite(d) ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific)
                                    : std::to_chars_result{buf, std::errc::invalid_argument};
  if (ec != std::errc()) {
    out += "null";
    return;
  }
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::string_view exp = text.substr(e + 1);
  // from_chars accepts a minus sign but not a plus, and to_chars writes "e+02", so the plus is
  // stepped over.
  std::from_chars(exp.data() + (exp.front() == '+' ? 1 : 0), exp.data() + exp.size(), exp10);
  const int k = static_cast<int>(digits.size());
  // 20.5 arrives as "2.05e+01": digits "205", k = 3, n = 2, so the point goes after two digits.
  // 100 arrives as "1e+02": k = 1, n = 3, so two zeros and ".0" follow.
  const int n = exp10 + 1;  // the value is 0.<digits> x 10^n
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    // 0.05 is "5e-02", so n = -1 and one zero goes between the point and the digits. 1e-7 has n =
    // -6 and falls through to the exponent form.
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(n - 1);
  }
}

void write_string(const std::string& s, std::string& out) {
  // The library's escaping, which also refuses invalid UTF-8.
  out += ojson(s).dump();
}

void write_compact(const ojson& v, std::string& out) {
  switch (v.type()) {
    case ojson::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        write_string(it.key(), out);
        out += ':';
        write_compact(it.value(), out);
      }
      out += '}';
      return;
    }
    case ojson::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        write_compact(item, out);
      }
      out += ']';
      return;
    }
    // Floats must be caught before the default case, whose dump would use the library's own number
    // layout.
    case ojson::value_t::number_float: write_float(v.get<double>(), out); return;
    case ojson::value_t::string: write_string(v.get_ref<const std::string&>(), out); return;
    default:
      // null, booleans, integers, binary: the library writes them exactly.
      out += v.dump();
      return;
  }
}

}  // namespace

ojson f32_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  // The plain widening stays as the fallback if the text step fails. Otherwise 0.8f becomes the
  // text "0.8" and then the double 0.8, which write_float prints as 0.8.
  double widened = value;
  // The double nearest to the float's shortest text prints as that text again.
  if (ec == std::errc()) std::from_chars(buf, end, widened);
  return widened;
}

std::string to_compact(const ojson& value) {
  try {
    std::string out;
    write_compact(value, out);
    return out;
  } catch (const nlohmann::json::exception& e) {
    throw DecodeError(e.what());
  }
}

std::string describe_json(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // The replace handler keeps dump from throwing on invalid UTF-8, so the error text can still
    // be built for a broken string.
    case json::value_t::string: return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

void throw_invalid_type(const json& v, const char* expected) {
  throw DecodeError("invalid type: " + describe_json(v) + ", expected " + expected);
}

namespace {
[[noreturn]] void throw_invalid_value(const json& v, const char* expected) {
  throw DecodeError("invalid value: " + describe_json(v) + ", expected " + expected);
}

// Returns a number in 0..max or throws. A float such as 5.0 matches neither test and ends as an
// invalid type, while -1 is an integer and ends as an invalid value.
std::uint64_t decode_unsigned(const json& v, std::uint64_t max, const char* expected) {
  // This test must come first: is_number_integer is also true for unsigned values, and one above
  // the int64 maximum would not survive the signed read below.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) throw_invalid_value(v, expected);
    return n;
  }
  if (v.is_number_integer()) {
    // Only negative values are stored signed.
    auto n = v.get<std::int64_t>();
    // For u64 the cast value can never exceed max, so n < 0 alone is what refuses -1 there.
    if (n < 0 || static_cast<std::uint64_t>(n) > max) throw_invalid_value(v, expected);
    return static_cast<std::uint64_t>(n);
  }
  throw_invalid_type(v, expected);
}
}  // namespace

std::string Decoder<std::string>::from(const json& v) {
  if (!v.is_string()) throw_invalid_type(v, "a string");
  return v.get<std::string>();
}

bool Decoder<bool>::from(const json& v) {
  if (!v.is_boolean()) throw_invalid_type(v, "a boolean");
  return v.get<bool>();
}

double Decoder<double>::from(const json& v) {
  // Integers pass too, so 5 decodes as 5.0; those beyond 2^53 may be rounded.
  if (!v.is_number()) throw_invalid_type(v, "f64");
  return v.get<double>();
}

float Decoder<float>::from(const json& v) {
  if (!v.is_number()) throw_invalid_type(v, "f32");
  return static_cast<float>(v.get<double>());
}

std::uint64_t Decoder<std::uint64_t>::from(const json& v) {
  return decode_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

std::uint32_t Decoder<std::uint32_t>::from(const json& v) {
  return static_cast<std::uint32_t>(decode_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32"));
}

// Keeps a reference to v, not a copy, so v must outlive the reader. Checking for an object here
// lets field() look up keys without testing again.
RecordReader::RecordReader(const json& v, const char* record_name) : obj_(v) {
  if (!v.is_object()) throw_invalid_type(v, record_name);
}

}  // namespace orvanta
