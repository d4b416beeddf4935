#pragma once
// JSON for commands: strict decoding of argument values and compact writing of answers.
// nlohmann's own get<uint64_t>() accepts -1 and 5.0; every decode here goes through Decoder<T>,
// which refuses them with a reader-style error text.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvanta {

using json = nlohmann::json;           // what the front end sends
using ojson = nlohmann::ordered_json;  // what we send back: keys in the order written

// null for none, else the string.
inline ojson opt_string(const std::optional<std::string>& s) { return s ? ojson(*s) : ojson(nullptr); }

// A 32-bit float as the JSON number written with the float's own shortest digits (0.8, not
// 0.800000011920929 as its widening to double would print); null when not finite.
ojson f32_json(float value);

// Compact JSON text. Floats come out in their shortest round-trip form with a fraction or an
// exponent (100.0, 0.5); non-finite floats become null. Throws DecodeError on invalid UTF-8.
std::string to_compact(const ojson& value);

// A value that does not have the expected shape; what() is the reader's error text.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A short description of a JSON value for error texts: `string "abc"`, `integer `-1``, ...
std::string describe_json(const json& v);
[[noreturn]] void throw_invalid_type(const json& v, const char* expected);

template <class T>
struct Decoder;  // specialise with: static T from(const json& v);

template <class T>
T decode(const json& v) {
  return Decoder<T>::from(v);
}

template <>
struct Decoder<std::string> {
  static std::string from(const json& v);
};
template <>
struct Decoder<bool> {
  static bool from(const json& v);
};
template <>
struct Decoder<double> {
  static double from(const json& v);
};
template <>
struct Decoder<float> {
  static float from(const json& v);
};
template <>
struct Decoder<std::uint64_t> {
  static std::uint64_t from(const json& v);
};
template <>
struct Decoder<std::uint32_t> {
  static std::uint32_t from(const json& v);
};
template <class T>
struct Decoder<std::vector<T>> {
  static std::vector<T> from(const json& v) {
    if (!v.is_array()) throw_invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(decode<T>(item));
    return out;
  }
};
template <class T>
struct Decoder<std::optional<T>> {
  static std::optional<T> from(const json& v) {
    if (v.is_null()) return std::nullopt;
    return decode<T>(v);
  }
};

// Reads the members of a nested record: a missing member is "missing field `x`".
class RecordReader {
 public:
  RecordReader(const json& v, const char* record_name);
  template <class T>
  T field(const char* key) const {
    auto it = obj_.find(key);
    if (it == obj_.end()) {
      if constexpr (is_optional<T>::value) return T{};
      throw DecodeError(std::string("missing field `") + key + "`");
    }
    return decode<T>(*it);
  }

 private:
  template <class U>
  struct is_optional : std::false_type {};
  template <class U>
  struct is_optional<std::optional<U>> : std::true_type {};
  const json& obj_;
};

}  // namespace orvanta
