// ByteReader and ByteWriter: the one way the host, the deliverables, the tests and the
// benchmarks take numbers out of bytes and put them into bytes.
//
// ByteReader reads a buffer it does not own through a cursor. Every read is checked against
// the end of the buffer and says whether it succeeded ([[nodiscard]]); a read that does not
// fit moves nothing and leaves its output alone, so a parser can stop at the first false
// without having touched memory past the end. Integers are read little-endian (ReadLe) or
// big-endian (ReadBe) whatever the machine's order.
//
//   ByteReader r(chunk, size);
//   uint32_t id, bytes;
//   if (!r.ReadBe(&id) || !r.ReadLe(&bytes)) return kTruncated;
//   ByteReader body;
//   if (!r.Sub(bytes, &body)) return kTruncated;   // the next `bytes` bytes, as their own reader
//
// Counts read from a file are multiplied with CheckedArrayBytes before anything is
// allocated for them.
//
// ByteWriter appends the same layouts to a vector (headers written by the host, test files
// built field by field).
//
// Threads: a reader or writer belongs to one thread at a time; the bytes a reader reads must
// not change while it reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace cehost {

// count x elementBytes in *bytes, when it neither overflows 64 bits nor exceeds `limit`
// (the bytes that could hold the array: what is left of a chunk, a sanity bound).
[[nodiscard]] inline bool CheckedArrayBytes(uint64_t count, uint64_t elementBytes, uint64_t limit,
                                            uint64_t* bytes) {
  if (elementBytes != 0 && count > limit / elementBytes) return false;
  *bytes = count * elementBytes;
  return true;
}

// Loads and stores at a place the caller has already checked.
template <typename T>
[[nodiscard]] T LoadLe(const uint8_t* p) {
  static_assert(std::is_unsigned_v<T> && sizeof(T) <= 8);
  uint64_t v = 0;
  for (size_t i = sizeof(T); i-- > 0;) v = v << 8 | p[i];
  return static_cast<T>(v);
}
template <typename T>
[[nodiscard]] T LoadBe(const uint8_t* p) {
  static_assert(std::is_unsigned_v<T> && sizeof(T) <= 8);
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v = v << 8 | p[i];
  return static_cast<T>(v);
}
template <typename T>
void StoreLe(uint8_t* p, T v) {
  static_assert(std::is_unsigned_v<T>);
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
template <typename T>
void StoreBe(uint8_t* p, T v) {
  static_assert(std::is_unsigned_v<T>);
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * (sizeof(T) - 1 - i)));
}

// A four-character code as the big-endian number its bytes spell ('RIFF' = 0x52494646).
constexpr uint32_t FourCC(const char (&code)[5]) {
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
         (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}
  explicit ByteReader(std::span<const uint8_t> bytes) : ByteReader(bytes.data(), bytes.size()) {}

  size_t size() const { return size_; }
  size_t position() const { return position_; }
  size_t remaining() const { return size_ - position_; }
  // The unread bytes (valid while the buffer is).
  const uint8_t* current() const { return data_ + position_; }

  // Unsigned integers of 1, 2, 4 or 8 bytes.
  template <typename T>
  [[nodiscard]] bool ReadLe(T* v) {
    if (remaining() < sizeof(T)) return false;
    *v = LoadLe<T>(current());
    position_ += sizeof(T);
    return true;
  }
  template <typename T>
  [[nodiscard]] bool ReadBe(T* v) {
    if (remaining() < sizeof(T)) return false;
    *v = LoadBe<T>(current());
    position_ += sizeof(T);
    return true;
  }
  [[nodiscard]] bool ReadBytes(void* out, size_t n) {
    if (remaining() < n) return false;
    if (n) std::memcpy(out, current(), n);
    position_ += n;
    return true;
  }
  // Whether the next bytes are `tag` (moving past them when they are; nothing moves when not).
  [[nodiscard]] bool ReadTag(std::string_view tag) {
    if (remaining() < tag.size() || std::memcmp(current(), tag.data(), tag.size()) != 0) return false;
    position_ += tag.size();
    return true;
  }
  [[nodiscard]] bool Skip(uint64_t n) {
    if (remaining() < n) return false;
    position_ += static_cast<size_t>(n);
    return true;
  }
  // Moves to an absolute offset, at most the size.
  [[nodiscard]] bool Seek(uint64_t offset) {
    if (offset > size_) return false;
    position_ = static_cast<size_t>(offset);
    return true;
  }
  // The next n bytes as a reader of their own (a chunk's body), and moves past them.
  [[nodiscard]] bool Sub(uint64_t n, ByteReader* sub) {
    if (remaining() < n) return false;
    *sub = ByteReader(current(), static_cast<size_t>(n));
    position_ += static_cast<size_t>(n);
    return true;
  }

 private:
  const uint8_t* data_ = nullptr;  // borrowed
  size_t size_ = 0;
  size_t position_ = 0;  // never above size_
};

class ByteWriter {
 public:
  template <typename T>
  ByteWriter& Le(T v) {
    uint8_t b[sizeof(T)];
    StoreLe(b, v);
    return Bytes(b, sizeof(T));
  }
  template <typename T>
  ByteWriter& Be(T v) {
    uint8_t b[sizeof(T)];
    StoreBe(b, v);
    return Bytes(b, sizeof(T));
  }
  ByteWriter& Tag(std::string_view tag) { return Bytes(tag.data(), tag.size()); }
  ByteWriter& Bytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + n);
    return *this;
  }
  ByteWriter& Zeros(size_t n) {
    bytes_.resize(bytes_.size() + n, 0);
    return *this;
  }

  size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace cehost
