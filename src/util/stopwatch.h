#pragma once
// Elapsed time for the duration lines of the log: a steady-clock start and the time since.
#include <chrono>

namespace orvanta {

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  // The time since construction, never negative.
  std::chrono::nanoseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace orvanta
