// WAV files: the one reader and writer of the PCM WAV layout, for the host filters, the
// tools, the tests and the benchmarks.
//
// File layout (all numbers little-endian):
//
//   Offset  Size  Field
//   0       4     "RIFF", or "RF64" for files of 4 GiB and more
//   4       4     bytes after this field (RF64: 0xFFFFFFFF, the real size is in "ds64")
//   8       4     "WAVE"
//   12      ...   chunks, each: id (4 bytes), size n (4 bytes), n bytes, one pad byte if n is odd
//
//   "ds64" (RF64 only, the first chunk):
//   0       8     RIFF size
//   8       8     data chunk size (used when the data chunk's own size is 0xFFFFFFFF)
//   16      8     sample count
//   24      4     table length (entries follow; ignored)
//
//   "fmt " (at least 16 bytes):
//   0       2     format tag: 1 (PCM), or 0xFFFE (extensible) with a PCM sub-format
//   2       2     channels
//   4       4     samples per second
//   8       4     average bytes per second
//   12      2     block align (bytes per frame)
//   14      2     bits per sample
//   16      2     size of the extension (tag 0xFFFE: at least 22)
//   18      2     valid bits per sample (extensible)
//   20      4     channel mask (extensible)
//   24      16    sub-format GUID (extensible: KSDATAFORMAT_SUBTYPE_PCM)
//
//   "data": the frames. A size of 0xFFFFFFFF (a writer that streamed the file and could not
//   come back to fix its sizes) means "to the end of the file". Any other size beyond the
//   end of the file is a file cut short: what it holds is read, and WavInfo says so. A
//   trailing partial frame is not counted.
//
// Other chunks are skipped. Every read is bounds-checked against the source's size.
//
// The writer writes the plain 44-byte form: "RIFF", 36 + data + pad, "WAVE", a 16-byte
// "fmt " chunk (tag 1), "data" and its size, the samples, a zero pad byte after an odd count.
//
// Threads: the functions use only their arguments.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mmreg.h"
#include "vfwmsgs.h"

namespace cehost {

// ---- Formats ----

// A usable PCM format: tag 1, 1..1024 channels, a rate, whole-byte sample widths from 8 to
// 32 bits, nBlockAlign = channels x bytes per sample and nAvgBytesPerSec to match.
bool IsValidPcmFormat(const WAVEFORMATEX& wfx);

// The PCM format with these numbers (cbSize 0); valid when the numbers are.
WAVEFORMATEX PcmWaveFormat(DWORD rate, WORD channels, WORD bits = 16);

// ---- Reading ----

// Random access to the bytes of a file (or of a buffer, for tests and fuzzing).
class WavByteSource {
 public:
  virtual ~WavByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Reads exactly n bytes at offset; false when they are not all there.
  [[nodiscard]] virtual bool ReadAt(uint64_t offset, void* buffer, size_t n) = 0;
};

// Bytes in memory; the size may be declared larger than the bytes held, as for a file whose
// tail was never read.
class MemoryByteSource : public WavByteSource {
 public:
  MemoryByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* buffer, size_t n) override {
    if (offset > size_ || n > size_ - offset) return false;
    if (n) std::memcpy(buffer, data_ + offset, n);
    return true;
  }

 private:
  const uint8_t* data_;  // borrowed
  size_t size_;
};

// An open file (borrowed: its owner closes it) whose size was taken when it was opened.
class FileByteSource : public WavByteSource {
 public:
  explicit FileByteSource(FILE* file);
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* buffer, size_t n) override;

 private:
  FILE* file_;
  uint64_t size_ = 0;
};

struct WavInfo {
  WAVEFORMATEX format{};    // a valid PCM format (tag 1, cbSize 0)
  uint64_t dataOffset = 0;  // file offset of the first frame
  uint64_t dataBytes = 0;   // whole frames only, and only what the file holds
  // The data chunk declares more than the file holds: a file cut short (a download or a copy
  // that stopped). dataBytes is then what is there, declaredBytes what should have been.
  bool truncated = false;
  uint64_t declaredBytes = 0;  // what the data chunk declares (dataBytes when it is all there)
  uint64_t Frames() const { return dataBytes / format.nBlockAlign; }
  uint64_t DeclaredFrames() const { return declaredBytes / format.nBlockAlign; }
};

// S_OK with *info filled; VFW_E_INVALID_FILE_FORMAT for a damaged or foreign file,
// VFW_E_UNSUPPORTED_STREAM for a WAV file that does not hold PCM. *why (when given)
// receives a short reason for a failure.
[[nodiscard]] HRESULT ParseWav(WavByteSource& source, WavInfo* info, std::string* why = nullptr);

// A whole WAV file: its layout and its sample bytes. false with *why on any failure.
[[nodiscard]] bool ReadWavFile(const std::filesystem::path& path, WavInfo* info, std::vector<uint8_t>* data,
                               std::string* why);

// ---- Writing ----

constexpr uint32_t kWavHeaderBytes = 44;
// The data size a streamed file declares: "to the end of the file".
constexpr uint32_t kWavSizeUnknown = 0xFFFFFFFF;
// The largest data size whose RIFF size (36 + data + pad) still fits 32 bits.
constexpr uint64_t kWavMaxDataBytes = 0xFFFFFFFFull - 36 - 1;

// The 44-byte header for `dataBytes` of samples (at most kWavMaxDataBytes), or for a stream
// of unknown length (kWavSizeUnknown: both sizes 0xFFFFFFFF). Only the 16 bytes of the
// PCM format are written (tag 1).
std::array<uint8_t, kWavHeaderBytes> WavHeader(const WAVEFORMATEX& format, uint32_t dataBytes);

// Writes a whole WAV file (replacing one that is there). false with *why on any failure.
[[nodiscard]] bool WriteWavFile(const std::filesystem::path& path, const WAVEFORMATEX& format, const void* data,
                                size_t bytes, std::string* why = nullptr);

}  // namespace cehost
