// The byte reader at every position of a buffer: each read either fits and moves by its size
// or fails and moves nothing; values in both byte orders; counts that overflow.
#include "byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace {

using cehost::ByteReader;
using cehost::ByteWriter;
using cehost::CheckedArrayBytes;

const uint8_t kBytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

TEST(ByteReader, ValuesInBothOrders) {
  ByteReader r(kBytes, sizeof(kBytes));
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  ASSERT_TRUE(r.ReadLe(&u16));
  EXPECT_EQ(u16, 0x0201);
  ASSERT_TRUE(r.ReadBe(&u16));
  EXPECT_EQ(u16, 0x0304);
  ASSERT_TRUE(r.ReadLe(&u8));
  EXPECT_EQ(u8, 0x05);
  ASSERT_TRUE(r.ReadBe(&u32));
  EXPECT_EQ(u32, 0x06070809u);
  EXPECT_EQ(r.remaining(), 0u);
  ASSERT_TRUE(r.Seek(0));
  ASSERT_TRUE(r.ReadLe(&u64));
  EXPECT_EQ(u64, 0x0807060504030201u);
  ASSERT_TRUE(r.Seek(1));
  ASSERT_TRUE(r.ReadBe(&u64));
  EXPECT_EQ(u64, 0x0203040506070809u);
  ASSERT_TRUE(r.Seek(3));
  ASSERT_TRUE(r.ReadLe(&u32));
  EXPECT_EQ(u32, 0x07060504u);
}

// Every read at every position: the read fits exactly when its size is what remains or less.
TEST(ByteReader, EveryReadAtAndPastTheEnd) {
  struct Read {
    const char* name;
    size_t size;
    std::function<bool(ByteReader&)> read;
  };
  uint8_t sink[16];
  ByteReader body;
  // A failed read must leave its output as it was: `|| v != sentinel` turns a changed output
  // into a wrong answer.
  const Read reads[] = {
      {"u8", 1, [](ByteReader& r) { uint8_t v = 0xAA; return r.ReadLe(&v) || v != 0xAA; }},
      {"u16 le", 2, [](ByteReader& r) { uint16_t v = 0xAAAA; return r.ReadLe(&v) || v != 0xAAAA; }},
      {"u16 be", 2, [](ByteReader& r) { uint16_t v = 0xAAAA; return r.ReadBe(&v) || v != 0xAAAA; }},
      {"u32 le", 4, [](ByteReader& r) { uint32_t v = 7; return r.ReadLe(&v) || v != 7; }},
      {"u32 be", 4, [](ByteReader& r) { uint32_t v = 7; return r.ReadBe(&v) || v != 7; }},
      {"u64 le", 8, [](ByteReader& r) { uint64_t v = 7; return r.ReadLe(&v) || v != 7; }},
      {"u64 be", 8, [](ByteReader& r) { uint64_t v = 7; return r.ReadBe(&v) || v != 7; }},
      {"5 bytes", 5, [&](ByteReader& r) { return r.ReadBytes(sink, 5); }},
      {"skip 3", 3, [](ByteReader& r) { return r.Skip(3); }},
      {"tag", 2, [](ByteReader& r) {
         // The two bytes that are there (zeros past the end): a match exactly when both fit.
         char tag[2] = {0, 0};
         for (size_t i = 0; i < 2 && r.position() + i < sizeof(kBytes); ++i) tag[i] = char(kBytes[r.position() + i]);
         return r.ReadTag(std::string_view(tag, 2));
       }},
      {"sub 6", 6, [&](ByteReader& r) { return r.Sub(6, &body) && body.size() == 6; }},
  };
  for (const Read& read : reads) {
    for (size_t at = 0; at <= sizeof(kBytes); ++at) {
      SCOPED_TRACE(std::string(read.name) + " at " + std::to_string(at));
      ByteReader r(kBytes, sizeof(kBytes));
      ASSERT_TRUE(r.Seek(at));
      const bool fits = read.size <= sizeof(kBytes) - at;
      EXPECT_EQ(read.read(r), fits);
      EXPECT_EQ(r.position(), fits ? at + read.size : at);
    }
  }
}

TEST(ByteReader, SeekTagAndSubReaderStayInBounds) {
  ByteReader r(kBytes, sizeof(kBytes));
  EXPECT_TRUE(r.Seek(sizeof(kBytes)));
  EXPECT_FALSE(r.Seek(sizeof(kBytes) + 1));
  EXPECT_FALSE(r.Skip(std::numeric_limits<uint64_t>::max()));
  EXPECT_EQ(r.position(), sizeof(kBytes));

  ASSERT_TRUE(r.Seek(0));
  EXPECT_FALSE(r.ReadTag("\x01\x03"));  // no match: nothing moves
  EXPECT_EQ(r.position(), 0u);
  EXPECT_TRUE(r.ReadTag("\x01\x02"));
  ByteReader sub;
  ASSERT_TRUE(r.Sub(3, &sub));
  uint32_t v = 0;
  EXPECT_FALSE(sub.ReadBe(&v)) << "a sub-reader ends where its part ends";
  uint16_t w = 0;
  EXPECT_TRUE(sub.ReadBe(&w));
  EXPECT_EQ(w, 0x0304);
  EXPECT_TRUE(r.ReadBe(&v));
  EXPECT_EQ(v, 0x06070809u);

  ByteReader empty(nullptr, 5);  // no buffer: nothing to read, whatever the size says
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_FALSE(empty.ReadLe(&w));
}

TEST(CheckedArrayBytes, OverflowingAndOversizedCounts) {
  struct Case {
    uint64_t count, size, limit;
    bool ok;
    uint64_t bytes;
  };
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  const Case cases[] = {
      {0, 8, 0, true, 0},
      {3, 4, 12, true, 12},
      {4, 4, 12, false, 0},
      {max, 2, max, false, 0},                  // wraps to max - 1
      {uint64_t{1} << 62, 4, max, false, 0},    // wraps to 0
      {uint64_t{1} << 32, uint64_t{1} << 32, max, false, 0},
      {max, 1, max, true, max},
      {max, 0, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.size) + " <= " + std::to_string(c.limit));
    uint64_t bytes = 12345;
    EXPECT_EQ(CheckedArrayBytes(c.count, c.size, c.limit, &bytes), c.ok);
    EXPECT_EQ(bytes, c.ok ? c.bytes : 12345u);
  }
}

TEST(ByteWriter, WritesWhatTheReaderReads) {
  ByteWriter w;
  w.Tag("RIFF").Le(uint32_t{0x11223344}).Be(uint16_t{0xABCD}).Le(uint8_t{7}).Zeros(2).Be(uint64_t{1});
  const std::vector<uint8_t> bytes = w.Take();
  ASSERT_EQ(bytes.size(), 4u + 4 + 2 + 1 + 2 + 8);
  ByteReader r(bytes);
  uint32_t a = 0;
  uint16_t b = 0;
  uint8_t c = 0;
  uint64_t d = 0;
  EXPECT_TRUE(r.ReadTag("RIFF") && r.ReadLe(&a) && r.ReadBe(&b) && r.ReadLe(&c) && r.Skip(2) && r.ReadBe(&d));
  EXPECT_EQ(a, 0x11223344u);
  EXPECT_EQ(b, 0xABCD);
  EXPECT_EQ(c, 7);
  EXPECT_EQ(d, 1u);
}

}  // namespace
