// The WAV reader and writer: the layouts the parser accepts, a table of damaged or foreign
// headers it refuses without reading outside the bytes it has, files cut short, and what the
// writer writes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "byte_reader.h"
#include "testsupport.h"
#include "wav_file.h"

namespace {

using cehost::ByteWriter;
using cehost::MemoryByteSource;
using cehost::ParseWav;
using cehost::WavInfo;

// A WAV file written field by field.
struct Bytes : ByteWriter {
  // Exactly four characters are appended. The casts keep the derived type, so the chained helpers
  // remain callable.
  Bytes& Text(const char* t) { return static_cast<Bytes&>(Tag(std::string_view(t, 4))); }
  Bytes& U16(uint16_t v) { return static_cast<Bytes&>(Le(v)); }
  Bytes& U32(uint32_t v) { return static_cast<Bytes&>(Le(v)); }
  Bytes& U64(uint64_t v) { return static_cast<Bytes&>(Le(v)); }
  Bytes& Zeros(size_t n) { return static_cast<Bytes&>(ByteWriter::Zeros(n)); }
  Bytes& Raw(std::initializer_list<uint8_t> bytes) {
    for (uint8_t v : bytes) Le(v);
    return *this;
  }
  // Block align and byte rate are derived so that they agree. For example, 2 channels of 16 bits
  // at 44100 Hz give 4 and 176400. Any size above 16 is zero-filled.
  Bytes& Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t size = 16) {
    const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
    Text("fmt ").U32(size).U16(tag).U16(channels).U32(rate).U32(rate * block).U16(block).U16(bits);
    return Zeros(size - 16);
  }
};

// The RIFF size is left at 0, since the parser skips that field unread.
Bytes Riff() {
  Bytes b;
  b.Text("RIFF").U32(0).Text("WAVE");
  return b;
}

// The source spans exactly the bytes built, so the parser's file size is the writer's size.
HRESULT Parse(const Bytes& bytes, WavInfo* info, std::string* why = nullptr) {
  MemoryByteSource source(bytes.bytes().data(), bytes.size());
  return ParseWav(source, info, why);
}

TEST(WavParser, PlainFileWithOtherChunksAround) {
  Bytes b = Riff();
  b.Text("LIST").U32(3).Zeros(4);  // odd size: one pad byte follows
  b.Fmt(1, 2, 44100, 16);
  b.Text("data").U32(10).Zeros(10);  // 2.5 frames: the partial one is not counted
  b.Text("junk").U32(4).Zeros(4);
  WavInfo info;
  ASSERT_EQ(Parse(b, &info), S_OK);
  EXPECT_EQ(info.format.nChannels, 2);
  EXPECT_EQ(info.format.nSamplesPerSec, 44100u);
  // The offset is 12 for the header, 8 + 4 for LIST (3 bytes plus the pad), 24 for fmt and 8 for
  // the data header, which makes 56. The junk chunk after data is never reached.
  EXPECT_EQ(info.dataOffset, 12u + 8 + 4 + 24 + 8);
  EXPECT_EQ(info.dataBytes, 8u);
  EXPECT_EQ(info.Frames(), 2u);
}

TEST(WavParser, DataBeforeFormatAndExtensiblePcm) {
  Bytes b = Riff();
  // Data comes first with its body at 20, and the walk goes on until fmt appears after it.
  b.Text("data").U32(6).Zeros(6);
  // A 40-byte extensible fmt: extension size 22, 24 valid bits and channel mask 7, followed by the
  // sub-format that must equal the PCM one for S_OK.
  b.Text("fmt ").U32(40).U16(0xFFFE).U16(3).U32(48000).U32(48000 * 9).U16(9).U16(24).U16(22).U16(24).U32(7);
  b.U32(0x00000001).U16(0x0000).U16(0x0010).Raw({0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
  WavInfo info;
  ASSERT_EQ(Parse(b, &info), S_OK);
  EXPECT_EQ(info.format.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(info.format.nChannels, 3);
  EXPECT_EQ(info.format.wBitsPerSample, 24);
  EXPECT_EQ(info.dataOffset, 20u);
  EXPECT_EQ(info.dataBytes, 0u);  // 6 bytes: less than one 9-byte frame
}

TEST(WavParser, AnUnknownSizeRunsToTheEndAndAnyOtherSizeBeyondItIsACutFile) {
  Bytes b = Riff();
  b.Fmt(1, 1, 8000, 16);
  b.Text("data").U32(0xFFFFFFFF).Zeros(100);
  WavInfo info;
  ASSERT_EQ(Parse(b, &info), S_OK);
  EXPECT_EQ(info.dataBytes, 100u);
  EXPECT_FALSE(info.truncated);

  // A download that stopped: 1000 bytes declared, 101 there (the last frame cut in half).
  Bytes cut = Riff();
  cut.Fmt(1, 1, 8000, 16);
  // 101 bytes remain against 1000 declared, so truncated is set and the odd byte is dropped. 1000
  // bytes at block 2 declare 500 frames.
  cut.Text("data").U32(1000).Zeros(101);
  ASSERT_EQ(Parse(cut, &info), S_OK);
  EXPECT_EQ(info.dataBytes, 100u);
  EXPECT_TRUE(info.truncated);
  EXPECT_EQ(info.DeclaredFrames(), 500u);

  // RF64: the data size comes from ds64.
  Bytes r;
  r.Text("RF64").U32(0xFFFFFFFF).Text("WAVE");
  // ds64 declares 64 data bytes, and the 100 bytes present cover them, so nothing is cut.
  r.Text("ds64").U32(28).U64(0).U64(64).U64(0).U32(0);
  r.Fmt(1, 2, 48000, 16);
  r.Text("data").U32(0xFFFFFFFF).Zeros(100);
  ASSERT_EQ(Parse(r, &info), S_OK);
  EXPECT_EQ(info.dataBytes, 64u);
  EXPECT_FALSE(info.truncated);
}

TEST(WavParser, RefusesDamagedAndForeignFiles) {
  struct Case {
    const char* name;
    Bytes bytes;
    HRESULT hr;
    const char* why;
  };
  auto withFmt = [](uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    Bytes b = Riff();
    b.Fmt(tag, channels, rate, bits);
    b.Text("data").U32(4).Zeros(4);
    return b;
  };
  Bytes shortFmt = Riff();
  shortFmt.Text("fmt ").U32(14).Zeros(14).Text("data").U32(0);
  Bytes truncatedFmt = Riff();
  // The chunk declares 16 bytes but holds 8, so reading its body fails.
  truncatedFmt.Text("fmt ").U32(16).Zeros(8);
  Bytes noData = Riff();
  noData.Fmt(1, 1, 8000, 16);
  Bytes badBlock = withFmt(1, 2, 8000, 16);
  std::vector<uint8_t> badBlockBytes = badBlock.Take();
  // Byte 32 (12 of header, 8 of chunk header, 12 into the body) is the low byte of nBlockAlign.
  // The value 3 disagrees with 2 x 2 = 4.
  badBlockBytes[12 + 8 + 12] = 3;  // nBlockAlign
  // Take emptied the writer, so this puts the edited copy back as its only content.
  badBlock.ByteWriter::Bytes(badBlockBytes.data(), badBlockBytes.size());
  Bytes rf64NoDs64;
  rf64NoDs64.Text("RF64").U32(0xFFFFFFFF).Text("WAVE").Fmt(1, 1, 8000, 16).Text("data").U32(0xFFFFFFFF);
  Bytes extensibleFloat = Riff();
  extensibleFloat.Text("fmt ").U32(40).U16(0xFFFE).U16(1).U32(8000).U32(32000).U16(4).U16(32).U16(22).U16(32);
  // Matches the extensible PCM chunk above except for the sub-format's first field, which is 3
  // instead of 1, so the GUID comparison fails.
  extensibleFloat.U32(4).U32(3).U16(0).U16(0x10).Raw({0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});
  extensibleFloat.Text("data").U32(0);
  Bytes hugeChunk = Riff();
  // The skip of 0xFFFFFFF0 bytes moves the next header past the end, so the walk ends before any
  // fmt chunk.
  hugeChunk.Text("LIST").U32(0xFFFFFFF0);

  const Case cases[] = {
      {"empty", Bytes{}, VFW_E_INVALID_FILE_FORMAT, "shorter than a WAV header"},
      {"not RIFF", Bytes{}.Text("RIFX").U32(0).Text("WAVE"), VFW_E_INVALID_FILE_FORMAT, "not a RIFF WAVE file"},
      {"not WAVE", Bytes{}.Text("RIFF").U32(0).Text("AVI "), VFW_E_INVALID_FILE_FORMAT, "not a RIFF WAVE file"},
      {"no chunks", Riff(), VFW_E_INVALID_FILE_FORMAT, "no fmt chunk"},
      {"fmt under 16 bytes", shortFmt, VFW_E_INVALID_FILE_FORMAT, "fmt chunk shorter than 16 bytes"},
      {"fmt cut off", truncatedFmt, VFW_E_INVALID_FILE_FORMAT, "truncated fmt chunk"},
      {"no data", noData, VFW_E_INVALID_FILE_FORMAT, "no data chunk"},
      {"chunk past the end", hugeChunk, VFW_E_INVALID_FILE_FORMAT, "no fmt chunk"},
      {"IEEE float", withFmt(3, 1, 8000, 32), VFW_E_UNSUPPORTED_STREAM, "not PCM"},
      {"extensible float", extensibleFloat, VFW_E_UNSUPPORTED_STREAM, "not PCM"},
      {"no channels", withFmt(1, 0, 8000, 16), VFW_E_INVALID_FILE_FORMAT, "inconsistent PCM format"},
      {"rate 0", withFmt(1, 1, 0, 16), VFW_E_INVALID_FILE_FORMAT, "inconsistent PCM format"},
      {"12 bits", withFmt(1, 1, 8000, 12), VFW_E_INVALID_FILE_FORMAT, "inconsistent PCM format"},
      {"block align", badBlock, VFW_E_INVALID_FILE_FORMAT, "inconsistent PCM format"},
      {"RF64 without ds64", rf64NoDs64, VFW_E_INVALID_FILE_FORMAT, "RF64 without ds64 chunk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WavInfo info;
    std::string why;
    EXPECT_EQ(Parse(c.bytes, &info, &why), c.hr);
    // The reasons are compared exactly, so the strings in ParseWav are part of what these cases
    // fix.
    EXPECT_EQ(why, c.why);
  }
}

TEST(WavWriter, HeaderLayoutAndARoundTripThroughTheReader) {
  const WAVEFORMATEX format = cehost::PcmWaveFormat(44100, 2, 16);
  // For ten bytes of data the RIFF size is 36 + 10 = 46, with no pad.
  const auto header = cehost::WavHeader(format, 10);
  Bytes expected;
  expected.Text("RIFF").U32(36 + 10).Text("WAVE").Fmt(1, 2, 44100, 16).Text("data").U32(10);
  EXPECT_EQ(std::vector<uint8_t>(header.begin(), header.end()), expected.bytes());

  // A stream of unknown length declares "to the end" in both sizes.
  const auto streamed = cehost::WavHeader(format, cehost::kWavSizeUnknown);
  // Offsets 4 and 40 hold the RIFF size and the data size.
  EXPECT_EQ(cehost::LoadLe<uint32_t>(streamed.data() + 4), 0xFFFFFFFFu);
  EXPECT_EQ(cehost::LoadLe<uint32_t>(streamed.data() + 40), 0xFFFFFFFFu);

  // Odd data sizes get their pad byte; the reader gives back the format and the samples.
  cehost::test::TempDir dir;
  for (const WAVEFORMATEX& f : {format, cehost::PcmWaveFormat(8000, 1, 8), cehost::PcmWaveFormat(48000, 3, 24)}) {
    SCOPED_TRACE(f.nChannels);
    // Seven frames make 28, 7 and 63 bytes, so two of the three files get the pad byte.
    std::vector<uint8_t> samples(size_t{f.nBlockAlign} * 7);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 37);
    std::string why;
    ASSERT_TRUE(cehost::WriteWavFile(dir / "x.wav", f, samples.data(), samples.size(), &why)) << why;
    EXPECT_EQ(std::filesystem::file_size(dir / "x.wav"), 44 + samples.size() + (samples.size() & 1));
    WavInfo info;
    std::vector<uint8_t> back;
    ASSERT_TRUE(cehost::ReadWavFile(dir / "x.wav", &info, &back, &why)) << why;
    // The whole struct must match, including cbSize, which PcmWaveFormat and ParseWav both set to
    // 0.
    EXPECT_EQ(std::memcmp(&info.format, &f, sizeof(f)), 0);
    EXPECT_EQ(info.dataOffset, 44u);
    EXPECT_EQ(back, samples);
  }
  std::string why;
  WavInfo info;
  std::vector<uint8_t> back;
  EXPECT_FALSE(cehost::ReadWavFile(dir / "missing.wav", &info, &back, &why));
  EXPECT_EQ(why, "cannot open it: No such file or directory");
  // The directory does not exist, so fopen fails before anything is written.
  EXPECT_FALSE(cehost::WriteWavFile(dir / "no" / "x.wav", format, nullptr, 0, &why));
  EXPECT_EQ(why, "cannot create it: No such file or directory");
}

}  // namespace
