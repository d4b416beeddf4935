#pragma once
// The text of a caught exception, for the places that catch everything at their top (threads,
// command boundaries): what() of a standard exception, "unknown error" for anything else.
#include <exception>
#include <string>

namespace orvanta {

inline std::string exception_text(const std::exception_ptr& p) {
  try {
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace orvanta
