// The LosslessReader deliverable as the player and a user meet it: registered by its own
// DllRegisterServer and created by CLSID, and found by "mediahost play" for M4A files, which
// it plays into WAV files that must hold the encoder's source PCM bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cehost/text.h"
#include "byte_reader.h"
#include "filter_registration.h"
#include "lossless_reader_clsid.h"
#include "objbase.h"
#include "strmif.h"
#include "test_registry.h"
#include "testsupport.h"
#include "wav_file.h"

namespace {

using cehost::test::ReadFileBytes;
using cehost::test::SourcePath;
using cehost::test::TempDir;

// Resolves through SourcePath, so the fixtures are found under CEHOST_SOURCE_DIR when it is set
// and under the current directory otherwise.
std::filesystem::path Fixture(const std::string& name) { return SourcePath("tests/fixtures/alac/" + name); }

// Runs the library's whole life in one process: load it, register it through its own export, read
// the registration back, create and use an object by CLSID, check that the library can unload,
// then unregister and free it.
TEST(LosslessReaderServer, RegistersItsFilterAndIsCreatedByClsid) {
  cehost::test::ScopedTestRegistry registry;
  HMODULE library = LoadLibraryW(cehost::FromUtf8(LOSSLESS_READER_LIBRARY).c_str());
  ASSERT_NE(library, nullptr);
  // Each call looks the export up again and casts it to a function with no arguments that returns
  // an HRESULT; a missing export gives null, which is why the register export is asserted non-null
  // before it is called.
  auto entry = [library](const char* name) { return reinterpret_cast<HRESULT (*)()>(GetProcAddress(library, name)); };
  ASSERT_NE(entry("DllRegisterServer"), nullptr);
  ASSERT_EQ(entry("DllRegisterServer")(), S_OK);

  cehost::dshow::RegisteredFilter filter;
  ASSERT_EQ(cehost::dshow::ReadFilterRegistration(CLSID_LosslessReader, &filter), S_OK);
  EXPECT_EQ(filter.name, u"Lossless Reader Filter");
  EXPECT_EQ(filter.merit, 0x200000u);
  // equivalent compares the files themselves, so the registered module path matches even when it
  // is spelled differently from LOSSLESS_READER_LIBRARY, for example relative or with other
  // separators.
  EXPECT_TRUE(std::filesystem::equivalent(cehost::ToUtf8(filter.modulePath), LOSSLESS_READER_LIBRARY));
  EXPECT_EQ(filter.threadingModel, u"Both");
  ASSERT_EQ(filter.pins.size(), 1u);
  const cehost::dshow::RegisteredPin& pin = filter.pins[0];
  EXPECT_EQ(pin.name, u"Output");
  EXPECT_TRUE(pin.output);
  EXPECT_FALSE(pin.rendered);
  EXPECT_FALSE(pin.zero);
  EXPECT_FALSE(pin.many);
  EXPECT_EQ(pin.connectsToFilter, GUID_NULL);
  EXPECT_EQ(pin.connectsToPin, u"Input");
  ASSERT_EQ(pin.types.size(), 1u);
  EXPECT_EQ(pin.types[0].majorType, GUID_NULL);
  EXPECT_EQ(pin.types[0].subType, GUID_NULL);

  IFileSourceFilter* source = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_LosslessReader, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSourceFilter,
                             reinterpret_cast<void**>(&source)),
            S_OK);
  // The path goes through FromUtf8 because Load takes a wide string; the file must be loaded
  // before the output pin can report the duration checked below.
  EXPECT_EQ(source->Load(cehost::FromUtf8(Fixture("stereo44.m4a").string()).c_str(), nullptr), S_OK);
  IBaseFilter* base = nullptr;
  ASSERT_EQ(source->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base)), S_OK);
  CLSID clsid{};
  EXPECT_EQ(base->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_LosslessReader);
  IPin* output = nullptr;
  ASSERT_EQ(base->FindPin(u"Output", &output), S_OK);
  IMediaSeeking* seeking = nullptr;
  EXPECT_EQ(output->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
  LONGLONG duration = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  // IMediaSeeking reports durations in 100-nanosecond units by default, so 6000000 is 0.6 s, the
  // same length that the null-sink test expects to see printed as 0:00.60.
  EXPECT_EQ(duration, 6000000);
  // The references are released in the reverse order to the one they were taken in; all of them
  // must be gone before DllCanUnloadNow can answer S_OK.
  seeking->Release();
  output->Release();
  base->Release();
  source->Release();
  EXPECT_EQ(entry("DllCanUnloadNow")(), S_OK) << "no object of the library is left";

  // After unregistering, both the COM class and the filter entry must be gone; reading the filter
  // back then fails with the Win32 "file not found" code.
  ASSERT_EQ(entry("DllUnregisterServer")(), S_OK);
  EXPECT_FALSE(cehost::dshow::IsComClassRegistered(CLSID_LosslessReader));
  EXPECT_EQ(cehost::dshow::ReadFilterRegistration(CLSID_LosslessReader, &filter),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // The library is freed only after the last export call, because entry returns pointers into the
  // loaded module.
  FreeLibrary(library);
}

using Outcome = cehost::test::CommandOutcome;

// The arguments are shell text, so every path in them goes through Quoted.
Outcome Mediahost(const std::string& args) { return cehost::test::RunProgram(MEDIAHOST, args); }

// Single quotes keep spaces and other shell characters in the path literal.
std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Reads two bytes at byte offset `at` as little-endian and reinterprets them as signed, so the
// bytes FF FF give -1.
int16_t Sample16(const std::vector<unsigned char>& b, size_t at) { return int16_t(cehost::LoadLe<uint16_t>(&b[at])); }

// The PCM of a WAV file as mediahost writes it (the plain 44-byte form), after checking the
// header against the format.
std::vector<unsigned char> WavData(const std::filesystem::path& wav, uint16_t channels, uint32_t rate) {
  cehost::WavInfo info;
  std::vector<uint8_t> data;
  std::string why;
  if (!cehost::ReadWavFile(wav, &info, &data, &why)) {
    ADD_FAILURE() << wav << ": " << why;
    // Returns empty after recording the failure, so the caller's comparison with the expected PCM
    // fails as well.
    return {};
  }
  // The whole WAVEFORMATEX is compared byte for byte, so every field, not only the rate and the
  // channel count, must match 16-bit PCM.
  const WAVEFORMATEX expected = cehost::PcmWaveFormat(rate, channels, 16);
  EXPECT_EQ(std::memcmp(&info.format, &expected, sizeof(expected)), 0);
  EXPECT_EQ(info.dataOffset, 44u);
  // A 44-byte header, then the data, then one pad byte when the data length is odd: 9 data bytes
  // give a 54-byte file.
  EXPECT_EQ(std::filesystem::file_size(wav), 44 + data.size() + (data.size() & 1));
  EXPECT_FALSE(info.truncated);
  return data;
}

// Every test gets a new, empty registry and its own temporary directory, both shared by all the
// runs within that test.
class MediahostPlay : public testing::Test {
 protected:
  cehost::test::ScopedTestRegistry registry_;  // inherited by mediahost
  TempDir dir_;
};

TEST_F(MediahostPlay, EveryFixtureBecomesItsSourcePcm) {
  struct Case {
    const char* name;
    uint16_t channels;
    uint32_t rate;
  };
  // Each case has a matching .pcm fixture, and each is played in two layouts that must give the
  // same PCM.
  const Case cases[] = {{"stereo44", 2, 44100},   {"mono44", 1, 44100},  {"stereo48", 2, 48000},
                        {"same_lr", 2, 44100},    {"one_silent", 2, 44100}, {"clipped", 2, 44100},
                        {"silence", 2, 44100},    {"short", 2, 44100},   {"surround6", 6, 44100}};
  // The flag is kept across every case and layout, because they all share the one registry and
  // only the first run of the test finds it empty.
  bool first = true;
  for (const Case& c : cases) {
    std::vector<unsigned char> expected = ReadFileBytes(Fixture(std::string(c.name) + ".pcm"));
    if (c.channels == 6) {
      // Only the first element (the centre channel) is decoded; the other channels are silent.
      std::vector<unsigned char> centre(expected.size(), 0);
      // Six 16-bit channels make 12 bytes per frame; the bytes at offsets 4 and 5 (the third
      // channel) are moved to offsets 0 and 1 of the same frame, so frame 1's bytes 16 and 17 go
      // to bytes 12 and 13.
      for (size_t i = 0; i < expected.size() / 12; ++i) {
        centre[i * 12] = expected[i * 12 + 4];
        centre[i * 12 + 1] = expected[i * 12 + 5];
      }
      expected = centre;
    }
    for (const std::string layout : {".m4a", "_faststart.m4a"}) {
      SCOPED_TRACE(c.name + layout);
      const std::filesystem::path wav = dir_ / (c.name + layout + ".wav");
      const Outcome run = Mediahost("play " + Quoted(Fixture(c.name + layout)) + " --out " + Quoted(wav));
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.err, "");
      // The first run registers the library in the empty registry; later runs find it.
      EXPECT_EQ(run.out.find("registered "), first ? 0u : std::string::npos) << run.out;
      first = false;
      // The "(" after the path makes sure the whole path was printed, not just a prefix of it.
      EXPECT_NE(run.out.find("wrote " + wav.string() + " ("), std::string::npos) << run.out;
      EXPECT_TRUE(WavData(wav, c.channels, c.rate) == expected);
      // After a successful run there must be no .part file next to the output.
      EXPECT_FALSE(std::filesystem::exists(wav.string() + ".part"));
    }
  }
}

TEST_F(MediahostPlay, StartPlaysFromTheFrameHoldingTheWholeSecondToTheEnd) {
  const std::filesystem::path wav = dir_ / "from12.wav";
  // 12.7 s falls within second 12, which starts at sound sample 12 x 44100 = 529200; 528384 = 129
  // x 4096 is where the frame holding that sample starts.
  const Outcome run = Mediahost("play " + Quoted(Fixture("bursts14.m4a")) + " --start 12.7 --out " + Quoted(wav));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<unsigned char> data = WavData(wav, 2, 44100);
  // From sound sample 528384 (frame 129, which holds 12 x 44100) to the end at 617400: the
  // formula of the burst file, one burst at the start of every second.
  ASSERT_EQ(data.size(), (617400u - 528384u) * 4);
  for (uint32_t n = 528384; n < 617400; ++n) {
    // Each burst is a triangle wave with a period of 100 samples, lasting the first 2205 samples
    // of a second and growing with each second: n = 529210 gives second 12, t 10, tri 10, so left
    // = (10-25) x 13 x 40 = -7800.
    const int64_t second = n / 44100, within = n % 44100, t = within % 100;
    const int64_t tri = t < 50 ? t : 100 - t;
    const int16_t left = int16_t(within < 2205 ? (tri - 25) * (second + 1) * 40 : 0);
    const size_t at = size_t(n - 528384) * 4;
    // Only the left channel is checked: it is the first 16-bit value of each 4-byte stereo frame.
    ASSERT_EQ(Sample16(data, at), left) << "sound sample " << n;
  }
}

TEST_F(MediahostPlay, NullSinkPlaysInRealTime) {
  const auto begin = std::chrono::steady_clock::now();
  const Outcome run = Mediahost("play " + Quoted(Fixture("stereo44.m4a")) + " --null");
  // The time covers the whole process, start-up included, so only a lower bound is checked.
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("played " + Fixture("stereo44.m4a").string() + " (0:00.60, 44100 Hz, 2 channels, 16-bit)"),
            std::string::npos)
      << run.out;
  // The null audio sink keeps the pace of the clock: 0.6 s of audio takes at least that long.
  EXPECT_GE(elapsed, std::chrono::milliseconds(600));
}

// Files the filter refuses: the reason is the filter's own message, in one line.
TEST_F(MediahostPlay, RefusedFilesAreRefusedInTheFiltersOwnWords) {
  const std::filesystem::path wav = dir_ / "out.wav";
  struct Case {
    const char* file;
    std::string words;
  };
  // Each refused file has its own message from the filter, naming the value it refuses.
  const Case cases[] = {
      {"bits24.m4a", "CLosslessReaderFilter::ReadTheFile - m_demux_res.sound_sample_size = 24"},
      {"rate96.m4a", "CLosslessReaderFilter::ReadTheFile - m_demux_res.sound_sample_rate = 96000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Outcome run = Mediahost("play " + Quoted(Fixture(c.file)) + " --out " + Quoted(wav));
    EXPECT_EQ(run.exitCode, 1);
    // Exactly one line: the program prefix, the file, then the filter's text after
    // "LOSSLESSREADER:".
    EXPECT_EQ(run.err, "mediahost play: " + Fixture(c.file).string() +
                           ": the Lossless Reader Filter cannot play it: LOSSLESSREADER:" + c.words + "\n");
    // One output path is reused for every case, since a refused file must leave neither the output
    // nor its .part behind.
    EXPECT_FALSE(std::filesystem::exists(wav));
    EXPECT_FALSE(std::filesystem::exists(wav.string() + ".part"));
  }
}

}  // namespace
