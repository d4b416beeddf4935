/*
 * Holds a private anonymous mapping that grows in whole steps and is kept when the size shrinks;
 * whichever object holds data_ unmaps capacity_ bytes, and a moved-from one is left empty.
 */
#include "util/page_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <utility>

namespace orvanta {
namespace {

constexpr std::size_t kStep = std::size_t{2} << 20;

}  // namespace

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

PageBuffer::~PageBuffer() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

bool PageBuffer::resize(std::size_t n) {
  if (n <= capacity_) {
    size_ = n;
    return true;
  }
  if (n > SIZE_MAX - kStep) return false;
  // Rounds up past n: 1 byte maps 2 MiB, and exactly 2 MiB maps 4 MiB. The check above keeps this
  // from overflowing.
  const std::size_t wanted = (n / kStep + 1) * kStep;
  void* p = data_ == nullptr ? ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                             : ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
  // A failed mremap leaves the old mapping intact, and no field has changed yet.
  if (p == MAP_FAILED) return false;
  data_ = static_cast<char*>(p);
  capacity_ = wanted;
  size_ = n;
  return true;
}

}  // namespace orvanta
