#pragma once
// ByteBuffer: bytes in one heap block that is never zero-filled and grows with realloc, which
// moves a large block by remapping its pages rather than copying them. A body of many megabytes
// is written once, where it is read into, and its untouched spare room costs no memory.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace qorva {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  // A copy of `bytes`. Throws std::bad_alloc when memory runs out, as a vector's copy would.
  explicit ByteBuffer(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    auto* block = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, bytes.data(), bytes.size());
    data_ = block;
    size_ = capacity_ = bytes.size();
  }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~ByteBuffer() { std::free(data_); }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data_), size_}; }
  std::vector<std::uint8_t> to_vector() const { return {data_, data_ + size_}; }

  // The room after the bytes held, to be written and then taken in with `commit`.
  std::uint8_t* spare() { return data_ + size_; }
  std::size_t spare_size() const { return capacity_ - size_; }
  void commit(std::size_t written) { size_ += written < spare_size() ? written : spare_size(); }

  // Makes at least `extra` bytes of spare room, at least doubling the block when it must grow.
  // False (the bytes held unchanged) when memory runs out or the size would overflow.
  bool reserve_more(std::size_t extra) {
    if (capacity_ - size_ >= extra) return true;
    if (extra > SIZE_MAX - size_) return false;
    std::size_t want = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
    if (want < size_ + extra) want = size_ + extra;
    void* grown = std::realloc(data_, want);
    if (grown == nullptr) return false;
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = want;
    return true;
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace qorva
