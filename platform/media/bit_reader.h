// BitReader: bounds-checked reading of a bit stream, most significant bit first (codec
// frames, packed headers).
//
// The next bits wait in a 64-bit cache that is topped up eight bytes at a time, so that a
// code is read without going back to memory. Reads past the end of the buffer yield zero
// bits and advance the position as usual, so corrupt input cannot make a decoder touch
// memory outside it; Overrun() then tells that what was read was not all in the buffer.
// A decoder reads on and checks Overrun() where it is cheap (once per frame); code that
// needs every read checked checks it after each.
//
//   BitReader bits(frame, size);
//   const uint32_t tag = bits.Read(3);
//   ...
//   if (bits.Overrun()) return kCorrupt;
//
// Codes of their own (an ALAC Rice code, a Huffman table) are read with Refill(), Peek() and
// Consume(): after Refill() at least 56 bits wait, the next one the most significant of
// Peek().
//
// Threads: one thread at a time; the buffer must not change while it is read.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cehost {

static_assert(std::endian::native == std::endian::little, "Refill() loads big-endian words by swapping");

class BitReader {
 public:
  // `data` is borrowed for the reader's life.
  BitReader(const uint8_t* data, size_t size)
      : data_(data), size_(size), next_(data), loadable_end_(data + (size >= 8 ? size - 7 : 0)) {}

  // The next n bits (0 <= n <= 32) as an unsigned value; 0 for n = 0.
  [[nodiscard, gnu::always_inline]] uint32_t Read(unsigned n) {
    Refill();
    const uint32_t v = n ? uint32_t(cache_ >> (64 - n)) : 0;
    Consume(n);
    return v;
  }

  // Makes at least 56 bits wait in the cache (zeros past the end of the buffer). The bits
  // below count_ are always either zero or the buffer's own, so loading a byte twice is
  // harmless.
  [[gnu::always_inline]] void Refill() {
    if (next_ < loadable_end_) [[likely]] {
      uint64_t w;
      std::memcpy(&w, next_, 8);
      cache_ |= __builtin_bswap64(w) >> count_;
      next_ += 7 - (count_ >> 3);  // the whole bytes that fitted
      count_ |= 56;
      return;
    }
    RefillNearEnd();
  }

  // Drops n bits (n <= 32, and at most the bits waiting).
  [[gnu::always_inline]] void Consume(unsigned n) {
    cache_ <<= n;
    count_ -= n;
  }

  // The waiting bits, the next one most significant: after Refill(), at least 56 of them.
  [[nodiscard]] uint64_t Peek() const { return cache_; }

  // True once the position lies beyond the buffer's last bit.
  [[nodiscard]] bool Overrun() const { return Position() > uint64_t{size_} * 8; }

  // Bits read so far (past the end included).
  [[nodiscard]] uint64_t Position() const { return (uint64_t(next_ - data_) + zeros_past_end_) * 8 - count_; }
  // The position as a byte (at most the size) and the bits of it already read.
  [[nodiscard]] size_t BytePosition() const {
    const uint64_t byte = Position() >> 3;
    return byte < size_ ? size_t(byte) : size_;
  }
  [[nodiscard]] int BitPosition() const { return int(Position() & 7); }

 private:
  // Byte by byte, then zeros past the end of the buffer.
  [[gnu::always_inline]] void RefillNearEnd() {
    const uint8_t* end = data_ + size_;
    while (count_ <= 56) {
      if (next_ < end) {
        cache_ |= uint64_t{*next_++} << (56 - count_);
      } else {
        ++zeros_past_end_;
      }
      count_ += 8;
    }
  }

  const uint8_t* data_;  // borrowed
  size_t size_;
  const uint8_t* next_;          // the next byte to enter the cache
  const uint8_t* loadable_end_;  // eight bytes can be loaded from below here
  uint64_t zeros_past_end_ = 0;  // zero bytes that entered the cache after the last one
  uint64_t cache_ = 0;           // waiting bits, the next one most significant
  unsigned count_ = 0;           // how many bits of cache_ are waiting
};

}  // namespace cehost
