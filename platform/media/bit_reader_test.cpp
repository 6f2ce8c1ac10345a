// The bit reader against a bit-by-bit reference: every width from every bit position of
// buffers of every small size, up to and past the end, where the bits are zeros and the
// overrun shows.
#include "bit_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using cehost::BitReader;

// Bit i of the buffer, most significant first; 0 past the end.
uint32_t BitAt(const std::vector<uint8_t>& b, uint64_t i) {
  return i / 8 < b.size() ? (b[i / 8] >> (7 - i % 8)) & 1 : 0;
}

uint32_t Reference(const std::vector<uint8_t>& b, uint64_t at, unsigned n) {
  uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = v << 1 | BitAt(b, at + i);
  return v;
}

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> b(size);
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t(0x9D * (i + 1) ^ (i << 5));
  return b;
}

TEST(BitReader, EveryWidthFromEveryPositionAtAndPastTheEnd) {
  for (size_t size : {0, 1, 3, 7, 8, 9, 16, 23}) {
    const std::vector<uint8_t> bytes = Pattern(size);
    const uint64_t bits = uint64_t{size} * 8;
    for (unsigned n = 0; n <= 32; ++n) {
      for (uint64_t at = 0; at <= bits + 8; ++at) {
        SCOPED_TRACE("size " + std::to_string(size) + ", " + std::to_string(n) + " bits at " + std::to_string(at));
        BitReader r(bytes.data(), bytes.size());
        // Reach the position in pieces of at most 32 bits, as a decoder does.
        for (uint64_t done = 0; done < at;) {
          const unsigned step = unsigned(at - done < 32 ? at - done : 32);
          ASSERT_EQ(r.Read(step), Reference(bytes, done, step));
          done += step;
        }
        ASSERT_EQ(r.Read(n), Reference(bytes, at, n));
        EXPECT_EQ(r.Position(), at + n);
        EXPECT_EQ(r.Overrun(), at + n > bits);
        EXPECT_EQ(r.BytePosition(), (at + n) / 8 < size ? (at + n) / 8 : size);
        EXPECT_EQ(r.BitPosition(), int((at + n) % 8));
      }
    }
  }
}

TEST(BitReader, PeekAndConsumeAfterRefill) {
  const std::vector<uint8_t> bytes = {0xF0, 0x0F, 0xAA};
  BitReader r(bytes.data(), bytes.size());
  r.Refill();
  EXPECT_EQ(r.Peek() >> 40, 0xF00FAAu);  // the 24 bits, then zeros past the end
  r.Consume(4);
  r.Refill();
  EXPECT_EQ(r.Peek() >> 44, 0x00FAAu);
  EXPECT_FALSE(r.Overrun());
  r.Consume(21);
  EXPECT_TRUE(r.Overrun());
}

}  // namespace
