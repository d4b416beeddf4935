#pragma once
// Fixtures of the duplicate and low-quality tests: grey PNGs drawn by a function, images whose
// difference hash is chosen bit by bit, files with set modification times, and an event sink
// that records every event and can act on one (a cancel in the middle of a job).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "image_util/image.h"
#include "image_util/test_util.h"
#include "tasks/events.h"
#include "util/json.h"

namespace orvanta::duplicates::testing {

namespace fs = std::filesystem;
using image_util::Image;
using image_util::PixelLayout;

inline Image grey_image(std::uint32_t w, std::uint32_t h,
                        const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& at) {
  Image img;
  img.width = w;
  img.height = h;
  img.layout = PixelLayout::L8;
  img.pixels.resize(std::size_t(w) * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) img.pixels[std::size_t(y) * w + x] = at(x, y);
  return img;
}

// A grey PNG (stored deflate) of an L8 image.
inline std::string png_of(const Image& img) {
  using namespace image_util::testing;
  std::string ihdr;
  be32(ihdr, img.width);
  be32(ihdr, img.height);
  ihdr += static_cast<char>(8);
  ihdr += static_cast<char>(0);
  ihdr += std::string("\0\0\0", 3);
  std::string raw;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(&img.pixels[std::size_t(y) * img.width]), img.width);
  }
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", zlib_stored(raw)) +
         png_chunk("IEND", "");
}

// A 9 x 8 grey image whose difference hash is `hash`: each pixel 12 levels above or below its
// left neighbour as the bit says.
inline Image image_with_hash(std::uint64_t hash) {
  Image img = grey_image(9, 8, [](std::uint32_t, std::uint32_t) { return std::uint8_t(128); });
  for (std::uint32_t y = 0; y < 8; ++y) {
    int v = 128;
    for (std::uint32_t x = 0; x < 8; ++x) {
      const bool up = (hash >> (63 - (y * 8 + x))) & 1u;
      v += up ? 12 : -12;
      img.pixels[std::size_t(y) * 9 + x + 1] = static_cast<std::uint8_t>(v);
    }
  }
  return img;
}

// Sets the file's modification time (seconds since 1970; negative is before).
inline void set_mtime(const fs::path& p, long long seconds) {
  struct timespec t[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), t, 0);
}

struct Event {
  std::string name;
  json payload;
};

class EventLog : public EventSink {
 public:
  std::function<void(const std::string&, const json&)> on_event;
  void emit(std::string_view event, const std::string& payload) override {
    json j = json::parse(payload);
    {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(event), j});
      raw_.emplace_back(std::string(event), payload);
    }
    if (on_event) on_event(std::string(event), j);
  }
  std::vector<Event> named(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<Event> out;
    for (auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::vector<std::string> raw(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (auto& [n, p] : raw_)
      if (n == name) out.push_back(p);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<Event> events_;
  std::vector<std::pair<std::string, std::string>> raw_;
};

// Installs a fresh EventLog for the lifetime of the guard.
class ScopedEventLog {
 public:
  ScopedEventLog() : log_(std::make_shared<EventLog>()) { set_event_sink(log_); }
  ~ScopedEventLog() { set_event_sink(nullptr); }
  EventLog* operator->() { return log_.get(); }
  EventLog& operator*() { return *log_; }

 private:
  std::shared_ptr<EventLog> log_;
};

}  // namespace orvanta::duplicates::testing
