/*
 * Parses RIFF or RF64 WAVE files through a WavByteSource and writes the plain 44-byte PCM form.
 * ParseWav checks the 12-byte header, then walks the chunks by offset until it has seen both a fmt
 * and a data chunk, in either order. It reads only each 8-byte chunk header and the bodies it
 * needs. ParseFormat turns the fmt body into a PCM WAVEFORMATEX that IsValidPcmFormat accepts.
 * ReadWavFile pairs ParseWav with a FileByteSource and then reads the samples at the offset found,
 * while WriteWavFile writes WavHeader's bytes, the samples and a pad byte.
 */
#include "wav_file.h"

#include <sys/types.h>

#include <cerrno>
#include <memory>

#include "byte_reader.h"

namespace cehost {
namespace {

// Bounded so that a file of tiny chunks cannot keep the parser busy for long.
constexpr int kMaxChunks = 100000;

// Stores the reason only when the caller asked for one and passes hr back, so each failure is one
// return statement.
HRESULT Fail(HRESULT hr, std::string* why, const char* reason) {
  if (why) *why = reason;
  return hr;
}

// The "fmt " chunk's body (at least 16 bytes, at most the 40 of the extensible form) as a
// PCM format; false with the reason's code in *hr.
bool ParseFormat(ByteReader fmt, WAVEFORMATEX* format, HRESULT* hr, std::string* why) {
  // Filled in a local copy, so *format is written only after every check has passed.
  WAVEFORMATEX f{};
  uint16_t extension = 0;
  if (!(fmt.ReadLe(&f.wFormatTag) && fmt.ReadLe(&f.nChannels) && fmt.ReadLe(&f.nSamplesPerSec) &&
        fmt.ReadLe(&f.nAvgBytesPerSec) && fmt.ReadLe(&f.nBlockAlign) && fmt.ReadLe(&f.wBitsPerSample))) {
    *hr = Fail(VFW_E_INVALID_FILE_FORMAT, why, "truncated fmt chunk");
    return false;
  }
  if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    GUID sub;
    // After the extension size come 6 skipped bytes (valid bits and channel mask) and then the
    // 16-byte sub-format. An extensible body of 16 or 18 bytes, or an extension size under 22,
    // fails here.
    if (!fmt.ReadLe(&extension) || extension < 22 || !fmt.Skip(6) || !fmt.ReadBytes(&sub, sizeof(sub))) {
      *hr = Fail(VFW_E_INVALID_FILE_FORMAT, why, "truncated extensible fmt chunk");
      return false;
    }
    // The GUID's fields are little-endian in the file as in memory.
    if (sub != KSDATAFORMAT_SUBTYPE_PCM) {
      *hr = Fail(VFW_E_UNSUPPORTED_STREAM, why, "not PCM");
      return false;
    }
    // Extensible PCM continues as plain tag 1, so IsValidPcmFormat and every caller see one tag.
    f.wFormatTag = WAVE_FORMAT_PCM;
  }
  if (f.wFormatTag != WAVE_FORMAT_PCM) {
    *hr = Fail(VFW_E_UNSUPPORTED_STREAM, why, "not PCM");
    return false;
  }
  if (!IsValidPcmFormat(f)) {
    *hr = Fail(VFW_E_INVALID_FILE_FORMAT, why, "inconsistent PCM format");
    return false;
  }
  *format = f;
  return true;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

bool IsValidPcmFormat(const WAVEFORMATEX& wfx) {
  if (wfx.wFormatTag != WAVE_FORMAT_PCM) return false;
  if (wfx.nChannels == 0 || wfx.nChannels > 1024 || wfx.nSamplesPerSec == 0) return false;
  if (wfx.wBitsPerSample % 8 != 0 || wfx.wBitsPerSample < 8 || wfx.wBitsPerSample > 32) return false;
  const uint32_t block = uint32_t{wfx.nChannels} * (wfx.wBitsPerSample / 8);
  if (wfx.nBlockAlign != block) return false;
  // Compared in 64 bits. With at most 1024 channels of 4 bytes, a frame is at most 4096 bytes, and
  // 4096 times a rate near 2^32 would wrap 32 bits.
  return uint64_t{block} * wfx.nSamplesPerSec == wfx.nAvgBytesPerSec;
}

// The values fill WAVEFORMATEX in field order, ending with cbSize 0. For example, 44100 Hz stereo
// 16-bit gives block 4 and 176400 bytes per second.
WAVEFORMATEX PcmWaveFormat(DWORD rate, WORD channels, WORD bits) {
  const WORD block = static_cast<WORD>(channels * (bits / 8));
  return WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, rate * block, block, bits, 0};
}

FileByteSource::FileByteSource(FILE* file) : file_(file) {
  // The size is taken once here. If the seek or ftello fails it stays 0, and every non-empty
  // ReadAt then fails. Leaving the position at the end is harmless, because ReadAt seeks before
  // each read.
  if (fseeko(file, 0, SEEK_END) == 0) {
    const off_t end = ftello(file);
    if (end > 0) size_ = static_cast<uint64_t>(end);
  }
}

bool FileByteSource::ReadAt(uint64_t offset, void* buffer, size_t n) {
  if (offset > size_ || n > size_ - offset) return false;
  if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(buffer, 1, n, file_) == n;
}

HRESULT ParseWav(WavByteSource& source, WavInfo* info, std::string* why) {
  const uint64_t fileSize = source.Size();
  uint8_t header[12];
  if (!source.ReadAt(0, header, sizeof(header))) return Fail(VFW_E_INVALID_FILE_FORMAT, why, "shorter than a WAV header");
  ByteReader top(header, sizeof(header));
  // A failed ReadTag moves nothing, so "RIFF" is tested at offset 0 when "RF64" is not there. The
  // 4-byte RIFF size is skipped unread.
  const bool rf64 = top.ReadTag("RF64");
  if ((!rf64 && !top.ReadTag("RIFF")) || !top.Skip(4) || !top.ReadTag("WAVE"))
    return Fail(VFW_E_INVALID_FILE_FORMAT, why, "not a RIFF WAVE file");

  bool haveFormat = false, haveData = false, haveDs64 = false, truncated = false;
  uint64_t ds64DataSize = 0, dataOffset = 0, dataSize = 0, declaredSize = 0;
  WAVEFORMATEX format{};
  uint64_t offset = 12;
  for (int chunks = 0; !(haveFormat && haveData); chunks++) {
    if (chunks == kMaxChunks) return Fail(VFW_E_INVALID_FILE_FORMAT, why, "too many chunks");
    uint8_t chunk[8];
    // Running off the end of the source is how a missing chunk shows: once a format has been seen,
    // the data chunk is what is missing.
    if (!source.ReadAt(offset, chunk, sizeof(chunk)))
      return Fail(VFW_E_INVALID_FILE_FORMAT, why, haveFormat ? "no data chunk" : "no fmt chunk");
    ByteReader id(chunk, sizeof(chunk));
    const uint32_t size = LoadLe<uint32_t>(chunk + 4);
    const uint64_t body = offset + 8;
    uint64_t skip = size;

    // id never moves on a failed ReadTag, so every test in this chain looks at the same four
    // bytes. In a RIFF file a ds64 chunk is skipped like any unknown chunk.
    if (rf64 && id.ReadTag("ds64")) {
      uint8_t ds64[28];
      if (size < sizeof(ds64) || !source.ReadAt(body, ds64, sizeof(ds64)))
        return Fail(VFW_E_INVALID_FILE_FORMAT, why, "truncated ds64 chunk");
      ds64DataSize = LoadLe<uint64_t>(ds64 + 8);
      haveDs64 = true;
    } else if (id.ReadTag("fmt ")) {
      uint8_t fmt[40] = {};
      if (size < 16) return Fail(VFW_E_INVALID_FILE_FORMAT, why, "fmt chunk shorter than 16 bytes");
      // At most 40 bytes are read, and the rest of a longer body is skipped. The reader spans only
      // those bytes, so a 16-byte body tagged 0xFFFE fails in ParseFormat instead of seeing the
      // zeroed tail.
      const size_t want = size < sizeof(fmt) ? size : sizeof(fmt);
      if (!source.ReadAt(body, fmt, want)) return Fail(VFW_E_INVALID_FILE_FORMAT, why, "truncated fmt chunk");
      HRESULT hr = S_OK;
      if (!ParseFormat(ByteReader(fmt, want), &format, &hr, why)) return hr;
      haveFormat = true;
    } else if (id.ReadTag("data")) {
      dataOffset = body;
      dataSize = size;
      // The size is taken from ds64 only in RF64 and only for 0xFFFFFFFF. In a RIFF file that
      // value is clamped to the end of the file below.
      const bool unknown = size == kWavSizeUnknown;
      if (rf64 && unknown) {
        if (!haveDs64) return Fail(VFW_E_INVALID_FILE_FORMAT, why, "RF64 without ds64 chunk");
        dataSize = ds64DataSize;
      }
      if (dataOffset > fileSize) return Fail(VFW_E_INVALID_FILE_FORMAT, why, "data chunk past the end");
      declaredSize = dataSize;
      // Example: 1000 bytes declared with 101 left gives dataSize 101 and truncated true. A RIFF
      // file declaring 0xFFFFFFFF is clamped the same way but not marked truncated.
      if (dataSize > fileSize - dataOffset) {
        // A streamed file's "unknown" size runs to the end; any other size the file does not
        // hold was cut short.
        truncated = !(unknown && !rf64);
        dataSize = fileSize - dataOffset;
      }
      // The clamped size is used for the skip, so after data the next header offset is at most one
      // byte past the end.
      skip = dataSize;
      haveData = true;
    }
    // Offsets stay below the file size plus 4 GiB per chunk: no overflow.
    offset = body + skip + (skip & 1);
  }
  info->format = format;
  info->format.cbSize = 0;
  info->dataOffset = dataOffset;
  // Only whole frames count; nBlockAlign is non-zero because IsValidPcmFormat passed. For example,
  // 101 bytes at block 2 give 100.
  info->dataBytes = dataSize - dataSize % format.nBlockAlign;
  info->truncated = truncated;
  info->declaredBytes = truncated ? declaredSize : info->dataBytes;
  return S_OK;
}

bool ReadWavFile(const std::filesystem::path& path, WavInfo* info, std::vector<uint8_t>* data, std::string* why) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *why = std::string("cannot open it: ") + std::strerror(errno);
    return false;
  }
  FileByteSource source(file.get());
  if (FAILED(ParseWav(source, info, why))) return false;
  data->resize(static_cast<size_t>(info->dataBytes));
  if (!source.ReadAt(info->dataOffset, data->data(), data->size())) {
    *why = "cannot read its samples";
    return false;
  }
  return true;
}

std::array<uint8_t, kWavHeaderBytes> WavHeader(const WAVEFORMATEX& format, uint32_t dataBytes) {
  const bool unknown = dataBytes == kWavSizeUnknown;
  // The 36 covers "WAVE", the 24-byte fmt chunk and the 8-byte data header, plus the pad for an
  // odd size. So 10 bytes give 46, and 7 bytes give 44.
  const uint32_t riffBytes = unknown ? kWavSizeUnknown : 36 + dataBytes + (dataBytes & 1);
  ByteWriter w;
  // Written in file order, 4 + 4 + 8 + 4 + 16 + 4 + 4 = 44 bytes, exactly what the memcpy below
  // copies. The tag written is always 1.
  w.Tag("RIFF").Le(riffBytes).Tag("WAVEfmt ").Le(uint32_t{16});
  w.Le(uint16_t{WAVE_FORMAT_PCM}).Le(format.nChannels).Le(format.nSamplesPerSec).Le(format.nAvgBytesPerSec);
  w.Le(format.nBlockAlign).Le(format.wBitsPerSample).Tag("data").Le(dataBytes);
  std::array<uint8_t, kWavHeaderBytes> header;
  std::memcpy(header.data(), w.bytes().data(), header.size());
  return header;
}

bool WriteWavFile(const std::filesystem::path& path, const WAVEFORMATEX& format, const void* data, size_t bytes,
                  std::string* why) {
  auto fail = [why](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  // The limit keeps the uint32_t cast exact and below kWavSizeUnknown, so a finished file always
  // declares its real size.
  if (bytes > kWavMaxDataBytes) return fail("too many samples for a WAV file");
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return fail(std::string("cannot create it: ") + std::strerror(errno));
  const auto header = WavHeader(format, static_cast<uint32_t>(bytes));
  const uint8_t pad = 0;
  if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size() ||
      (bytes && std::fwrite(data, 1, bytes, file.get()) != bytes) ||
      ((bytes & 1) && std::fwrite(&pad, 1, 1, file.get()) != 1))
    return fail(std::string("cannot write it: ") + std::strerror(errno));
  // The file is released so the deleter does not close it a second time, and so a failure while
  // flushing at close is reported. The earlier returns close through the deleter.
  if (std::fclose(file.release()) != 0) return fail(std::string("cannot write it: ") + std::strerror(errno));
  return true;
}

}  // namespace cehost
