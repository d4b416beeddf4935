#pragma once
// A value or the user's error text: what every function that can fail in an expected way gives
// back. Expected failures travel as values, worded for the user and prefixed by each layer;
// exceptions are kept for argument decoding. Plain values: safe on any thread as any value is.
//
//   Result<std::string> r = read_regular_file(path);
//   if (!r.ok()) return Status::failure("读取文件失败: " + r.error);
//   use(*r.value);
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace orvanta {

template <class T>
struct Result {
  std::optional<T> value;  // set on success
  std::string error;       // the text when there is no value

  bool ok() const { return value.has_value(); }
  static Result success(T v) { return Result{std::move(v), {}}; }
  static Result failure(std::string text) { return Result{std::nullopt, std::move(text)}; }

  // The value passed through `f`, or the same error text.
  template <class F>
  auto transform(F&& f) const& -> Result<std::decay_t<std::invoke_result_t<F, const T&>>> {
    using U = std::decay_t<std::invoke_result_t<F, const T&>>;
    if (!ok()) return Result<U>::failure(error);
    return Result<U>::success(std::forward<F>(f)(*value));
  }
};

// The valueless form: fine, or the error text.
template <>
struct Result<void> {
  std::string error;  // the text when !ok()

  bool ok() const { return !failed_; }
  static Result success() { return {}; }
  static Result failure(std::string text) {
    Result r;
    r.error = std::move(text);
    r.failed_ = true;
    return r;
  }

 private:
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace orvanta
