#pragma once
// A byte buffer mapped straight from the system rather than taken from the allocator: one that a
// worker reuses for many large files, and that goes back to the system whole when destroyed
// (the allocator would keep the top of each thread's arena). Its new bytes are zero the first
// time and whatever was there afterwards. Not copyable; one thread at a time.
#include <cstddef>
#include <string_view>

namespace orvanta {

class PageBuffer {
 public:
  PageBuffer() = default;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  ~PageBuffer();

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_, size_}; }

  // Sets the size to `n`, keeping the first min(size, n) bytes; the mapping grows in steps of
  // 2 MiB, so files of many sizes remap it a few times only. False (nothing changed) when the
  // system refuses the memory.
  bool resize(std::size_t n);

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace orvanta
