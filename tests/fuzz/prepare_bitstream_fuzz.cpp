// Fuzz target for the decoder's sample rewriting (VideoCodec::PrepareBitstream): random
// standards, flags, sequence headers, lengths, length prefixes and buffer sizes. The sample
// buffer is allocated to its exact size with the input allocator's 8 bytes in front, so any
// read or write outside it is caught by the address sanitizer.
//   +0 standard (low 3 bits), length-prefixed (bit 3), VC-1 advanced (bit 4), open (bit 5)
//   +1 sequence header length (0..63), then the header
//   +  spare bytes behind the data (0..255), then the data
#include <cstdint>
#include <cstring>
#include <memory>

#include "video_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const size_t headerLength = data[1] & 63;
  if (size < 3 + headerLength) return 0;
  vpu_decoder::VideoCodec codec;
  codec.SetStandard(static_cast<VpuStandard>(flags & 7), 176, 144);
  codec.SetLengthPrefixed(flags & 8);
  codec.SetVc1Advanced(flags & 16);
  codec.SetSequenceHeader(data + 2, static_cast<LONG>(headerLength));
  const size_t spare = data[2 + headerLength];
  const uint8_t* sample = data + 3 + headerLength;
  const size_t length = size - 3 - headerLength;

  const size_t capacity = length + spare;
  std::unique_ptr<BYTE[]> buffer(new BYTE[8 + capacity]);
  std::memcpy(buffer.get() + 8, sample, length);
  std::memset(buffer.get() + 8 + length, 0xEE, spare);
  DWORD p = 0x20000008;
  BYTE* v = buffer.get() + 8;
  LONG n = static_cast<LONG>(length);
  if (codec.PrepareBitstream(&p, &v, &n, static_cast<LONG>(capacity))) {
    // The prepared data lies inside the buffer, its room in front included.
    if (v < buffer.get() || n < 0 || v + n > buffer.get() + 8 + capacity) __builtin_trap();
    if (p != 0x20000008u - static_cast<DWORD>(buffer.get() + 8 - v)) __builtin_trap();
  }
  return 0;
}
