/*
 * Wraps a C file handle as the container reader's sequential byte source: stream_init binds the
 * handle and clears the sticky eof flag, the fixed-width readers build big-endian values on top of
 * ReadCounted, and skips and positioning go straight to fseeko and ftello. Every read funnels
 * through ReadCounted, which alone sets eof, so stream_skip and stream_set_position never change
 * it.
 */
#include "file_stream.h"

#include <sys/types.h>

#include "byte_reader.h"

namespace lossless_reader {

void stream_init(FileStream* stream, FILE* file) {
  stream->file = file;
  stream->eof = 0;
}

namespace {

// stream_read's work; the bytes obtained in whole units and single bytes (a 4-byte unit cut
// by the end of the file does not count).
uint32_t ReadCounted(FileStream* stream, uint32_t n, void* buffer) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  // n = 6 gives one 4-byte unit and two single bytes; a unit cut short by the end of the file
  // counts as 0, so the count can be lower than the bytes actually copied.
  const size_t units = n / 4;
  const size_t rest = n % 4;
  size_t got_units = 0, got_rest = 0;
  if (units) got_units = std::fread(bytes, 4, units, stream->file);
  if (rest) got_rest = std::fread(bytes + units * 4, 1, rest, stream->file);
  if (got_units + got_rest == 0 && n != 0) stream->eof = 1;
  return uint32_t(got_units * 4 + got_rest);
}

}  // namespace

void stream_read(FileStream* stream, uint32_t n, void* buffer) { (void)ReadCounted(stream, n, buffer); }

int stream_read_full(FileStream* stream, uint32_t n, void* buffer) { return ReadCounted(stream, n, buffer) == n; }

uint32_t stream_read_u32(FileStream* stream) {
  // Zeroed first so that bytes the file lacks read as 0 rather than as leftover stack contents.
  unsigned char b[4] = {0, 0, 0, 0};
  stream_read(stream, 4, b);
  return cehost::LoadBe<uint32_t>(b);
}

uint16_t stream_read_u16(FileStream* stream) {
  unsigned char b[2] = {0, 0};
  stream_read(stream, 2, b);
  return cehost::LoadBe<uint16_t>(b);
}

uint8_t stream_read_u8(FileStream* stream) {
  unsigned char b = 0;
  stream_read(stream, 1, &b);
  return b;
}

void stream_skip(FileStream* stream, int64_t n) {
  if (n == 0) return;
  if (fseeko(stream->file, static_cast<off_t>(n), SEEK_CUR) == 0) return;
  // A failed backward seek has no fallback, since reading cannot move the stream back.
  if (n < 0) return;
  // A pipe cannot seek; reading the bytes moves it forward all the same.
  unsigned char scratch[4096];
  while (n > 0) {
    const size_t chunk = n < static_cast<int64_t>(sizeof(scratch)) ? static_cast<size_t>(n) : sizeof(scratch);
    const size_t got = std::fread(scratch, 1, chunk, stream->file);
    // The end of the file or a read error ends the skip early, and eof is left untouched.
    if (got == 0) return;
    n -= static_cast<int64_t>(got);
  }
}

int64_t stream_tell(FileStream* stream) {
  return static_cast<int64_t>(ftello(stream->file));
}

int stream_set_position(FileStream* stream, int64_t position) {
  if (position < 0) return -1;
  return fseeko(stream->file, static_cast<off_t>(position), SEEK_SET) == 0 ? 0 : -1;
}

int stream_eof(const FileStream* stream) { return stream->eof; }

}  // namespace lossless_reader
