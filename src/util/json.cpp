#include "util/json.h"

#include <cmath>
#include <limits>

namespace orvanta {

std::string to_compact(const ojson& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    throw DecodeError(e.what());
  }
}

std::string describe_json(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

void throw_invalid_type(const json& v, const char* expected) {
  throw DecodeError("invalid type: " + describe_json(v) + ", expected " + expected);
}

namespace {
[[noreturn]] void throw_invalid_value(const json& v, const char* expected) {
  throw DecodeError("invalid value: " + describe_json(v) + ", expected " + expected);
}

std::uint64_t decode_unsigned(const json& v, std::uint64_t max, const char* expected) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) throw_invalid_value(v, expected);
    return n;
  }
  if (v.is_number_integer()) {
    // Only negative values are stored signed.
    auto n = v.get<std::int64_t>();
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

RecordReader::RecordReader(const json& v, const char* record_name) : obj_(v) {
  if (!v.is_object()) throw_invalid_type(v, record_name);
}

}  // namespace orvanta
