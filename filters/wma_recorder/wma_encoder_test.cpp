/*
 * Exercises the encoder only through its public entry points and checks the bytes it emits. The
 * Stream helper opens an encoder over an output area exactly one encode's worth in size, and
 * drains it after init and after every encode, so each later call finds the whole area free. Its
 * bytes are then parsed as fixed-size packets and, through the test reader, as superframes. The
 * cases cover the configuration arithmetic, argument and allocation failures, packet fields and
 * times, the sharing of unused bits within a superframe, silence, the other bit rates, the
 * exponent slope and the independence of two encoders.
 */
#include "wma_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cehost/debug_capture.h"
#include "wma_statistics.h"
#include "wma_test_reader.h"

namespace {

// Reads an n-byte little-endian field by walking from the last byte to the first and shifting each
// one in below those before it; the bytes 0x16 0x01 give 0x0116 = 278.
uint32_t Le(const BYTE* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Drives one encoder and collects everything it emits.
struct Stream {
  WMAENC* enc = nullptr;
  // Exactly kWmaMaxOutputPerEncode bytes: the encoder wants that much free before each encode, so
  // any byte left undrained makes the next encode fail.
  std::vector<BYTE> area = std::vector<BYTE>(kWmaMaxOutputPerEncode);
  DWORD count = 0;
  std::vector<BYTE> bytes;

  explicit Stream(DWORD bitrate = kWmaRecorderBitrate) {
    EXPECT_EQ(WMAEncAppInit(&enc, area.data(), static_cast<DWORD>(area.size()), &count, bitrate), 1);
    // Collects whatever the priming frame produced during init, although the init test expects
    // nothing yet.
    Drain();
  }
  // The unfinished last superframe is dropped on close, so the tests only read packets whose bytes
  // have all been emitted.
  ~Stream() { EXPECT_EQ(WMAEncAppClose(enc), 1); }
  void Drain() {
    bytes.insert(bytes.end(), area.begin(), area.begin() + count);
    count = 0;
  }
  void Encode(const std::vector<SHORT>& pcm) {
    ASSERT_EQ(WMAEncAppEncode(enc, pcm.data()), 1);
    Drain();
  }
  // Valid only while enc is open, that is, for the Stream's lifetime.
  const WmaEncConfig& config() const { return *WMAEncGetConfig(enc); }
};

// Makes 4096 values, 2048 interleaved stereo pairs, uniform in [-amplitude, amplitude]. The same
// seed gives the same frames, which the comparing tests rely on.
std::vector<SHORT> NoiseFrame(std::mt19937& rng, int amplitude) {
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<SHORT> pcm(4096);
  for (auto& v : pcm) v = static_cast<SHORT>(d(rng));
  return pcm;
}

TEST(WmaEncoder, ConfigurationFollowsTheBitrate) {
  struct Case {
    DWORD bitrate;
    int channels, rate, frames;
    DWORD blockAlign, actual, budget;
    int headerBits;
    DWORD offsetMs;
  };
  // At 128000, 128000 * 8 * 2048 / 44100 is about 47554.5, rounded up to 47555 superframe bits,
  // which take 5945 bytes; the header is 8 + 13 = 21 bits. At 48000 the rate is 32000 Hz with 6
  // frames: 48000 * 6 * 2048 / 32000 = 18432 bits, exactly 2304 bytes and 3072 per frame. The
  // offsets 1486 and 2048 ms are both 65536 samples at their rates.
  const Case cases[] = {
      {128000, 2, 44100, 8, 5945, 128016, 5944, 21, 1486},
      {48000, 2, 32000, 6, 2304, 48000, 3072, 20, 2048},
      {32000, 1, 44100, 8, 1487, 32024, 1486, 20, 1486},
  };
  for (const auto& c : cases) {
    WmaEncConfig cfg = WmaEncConfigure(c.bitrate);
    SCOPED_TRACE(c.bitrate);
    EXPECT_EQ(cfg.channels, c.channels);
    EXPECT_EQ(cfg.sampleRate, c.rate);
    EXPECT_EQ(cfg.framesPerSuperframe, c.frames);
    EXPECT_EQ(cfg.blockAlign, c.blockAlign);
    EXPECT_EQ(cfg.actualBitrate, c.actual);
    EXPECT_EQ(cfg.frameBudget, c.budget);
    EXPECT_EQ(cfg.headerBits, c.headerBits);
    EXPECT_EQ(cfg.presentationOffsetMs, c.offsetMs);
    EXPECT_EQ(cfg.packetSize, 27 + c.blockAlign + 2);
    // F frames at the search budget, plus a longer gain field each, plus the superframe
    // header, always fit the superframe.
    EXPECT_LE(c.frames * (cfg.searchBudget + 7) + c.headerBits, c.blockAlign * 8);
  }
  // superframeBits is checked for the recorder's rate alone; the loop's last check bounds every
  // case.
  EXPECT_EQ(WmaEncConfigure(128000).superframeBits, 47555u);
}

TEST(WmaEncoder, InitReportsItsConfigurationAndFailsCleanly) {
  std::vector<BYTE> area(kWmaMaxOutputPerEncode);
  DWORD count = 0;
  WMAENC* enc = nullptr;
  {
    // The encoder reports its configuration as debug output during init, so the capture must be
    // alive while init runs.
    cehost::DebugCapture capture;
    ASSERT_EQ(WMAEncAppInit(&enc, area.data(), static_cast<DWORD>(area.size()), &count), 1);
    EXPECT_TRUE(capture.Contains("pWMAENC->extra_codec_info.gnBlockAlign : 5945\n"));
    EXPECT_TRUE(capture.Contains("pWMAENC->codec_open_info.enc_info.bitrate : 128000\n"));
    EXPECT_TRUE(capture.Contains("pWMAENC->extra_codec_info.m_iSamplingRate : 44100\n"));
  }
  EXPECT_EQ(count, 0u);  // the priming frame alone does not fill a 2048-byte piece
  EXPECT_EQ(WMAEncAppClose(enc), 1);

  // Each of the first three allocations is failed in turn; every one must make init return 0 and
  // null *ppEnc.
  for (int n = 1; n <= 3; ++n) {
    WMAEncFailAllocationForTesting(n);
    // A non-null value, so the check below shows that init writes null on failure instead of
    // leaving the old pointer.
    enc = reinterpret_cast<WMAENC*>(&area);
    EXPECT_EQ(WMAEncAppInit(&enc, area.data(), static_cast<DWORD>(area.size()), &count), 0) << n;
    EXPECT_EQ(enc, nullptr) << n;
  }
  EXPECT_EQ(WMAEncAppInit(&enc, nullptr, 0, &count), 0);
  EXPECT_EQ(WMAEncAppInit(&enc, area.data(), 100, &count), 0);  // area below one encode's output
  // Closing null is accepted and reports success.
  EXPECT_EQ(WMAEncAppClose(nullptr), 1);
}

TEST(WmaEncoder, EncodeRefusesAFullOutputArea) {
  std::vector<BYTE> area(kWmaMaxOutputPerEncode);
  DWORD count = 0;
  WMAENC* enc = nullptr;
  ASSERT_EQ(WMAEncAppInit(&enc, area.data(), static_cast<DWORD>(area.size()), &count), 1);
  std::vector<SHORT> pcm(4096, 0);
  // One pending byte leaves 6143 bytes free, one short of kWmaMaxOutputPerEncode, so the encode is
  // refused without coding.
  count = 1;  // caller has not drained the area
  EXPECT_EQ(WMAEncAppEncode(enc, pcm.data()), 0);
  EXPECT_EQ(WMAEncAppEncode(enc, nullptr), 0);
  count = 0;
  EXPECT_EQ(WMAEncAppEncode(enc, pcm.data()), 1);
  WMAEncAppClose(enc);
}

// Parses complete packets at 128000 and checks every header field against the layout in
// wma_encoder.h, the running send and presentation times, and the superframe contents.
TEST(WmaEncoder, PacketsCarryTheirTimesAndWholeSuperframes) {
  std::mt19937 rng(5);
  Stream s;
  const WmaEncConfig& cfg = s.config();
  // Loud noise fills every frame's budget: the superframes are as full as they get.
  const int packets = 18;
  // The priming frame and 7 inputs make the first superframe, and the other 144 inputs fill 18
  // more. The last of these may still be partly held in the encoder, so the checks below read only
  // the first packets - 1.
  for (int f = 0; f < 7 + 8 * packets; ++f) {
    s.Encode(NoiseFrame(rng, 30000));
    if (f == 6) {
      // Priming frame and 7 input frames complete the first packet; the 2048-byte pieces
      // leave its last bytes in the encoder until the next packet's bytes follow.
      EXPECT_EQ(s.bytes.size(), 2u * 2048);
    }
  }
  ASSERT_GE(s.bytes.size(), (packets - 1) * size_t{cfg.packetSize});

  wma_test::StreamFormat format;
  DWORD expectSend = 0;
  for (int p = 0; p < packets - 1; ++p) {
    SCOPED_TRACE(p);
    // Packets follow each other without gaps, at multiples of packetSize (5974 here).
    const BYTE* pk = s.bytes.data() + size_t{cfg.packetSize} * p;
    EXPECT_EQ(pk[0], 0x82);
    EXPECT_EQ(Le(pk + 1, 2), 0u);
    EXPECT_EQ(pk[3], 0x08);
    EXPECT_EQ(pk[4], 0x5D);
    EXPECT_EQ(pk[5], 2);
    const DWORD duration = Le(pk + 10, 2);
    // 16384 samples are 371.5 ms at 44100 Hz, so whole-millisecond durations alternate between 371
    // and 372; the first packet counts 278 ms.
    EXPECT_EQ(duration, p == 0 ? 278u : (p % 2 == 1 ? 371u : 372u));
    // Send time is the sum of the durations of the packets before this one, starting at 0.
    EXPECT_EQ(Le(pk + 6, 4), expectSend);
    expectSend += duration;
    EXPECT_EQ(pk[12], 1);
    EXPECT_EQ(pk[13], (p + 1) & 0xFF);
    EXPECT_EQ(Le(pk + 14, 4), 0u);
    EXPECT_EQ(pk[18], 8);
    EXPECT_EQ(Le(pk + 19, 4), 5945u);
    const DWORD presentation = Le(pk + 23, 4);
    if (p == 0) {
      EXPECT_EQ(presentation, 1486u);
    }
    if (p == 1) {
      EXPECT_EQ(presentation, 1486u + 278);
    }
    if (p >= 1) {
      // Presentation time is the configured 1486 ms plus the samples before the packet in ms, with
      // the first packet counting 12288. For p = 2, (12288 + 16384) * 1000 / 44100 = 650, so the
      // time is 2136.
      EXPECT_EQ(presentation, (12288 + 16384ull * (p - 1)) * 1000 / 44100 + 1486);
    }
    // The two padding bytes follow the 27-byte header and the 5945-byte superframe, at offset
    // 5972.
    EXPECT_EQ(Le(pk + 5972, 2), 0u);

    auto sf = wma_test::ReadSuperframe(pk + 27, 5945, format, cfg.offsetBits);
    // The 4-bit superframe index wraps at 16.
    EXPECT_EQ(sf.index, p % 16);
    EXPECT_EQ(sf.frameCount, 8);
    EXPECT_EQ(sf.bitOffset, 0);
    ASSERT_EQ(sf.frames.size(), 8u);
    EXPECT_LE(sf.bits, 5945u * 8);
    // Zero bits after the last frame up to the end of the superframe.
    for (size_t bit = sf.bits; bit < 5945u * 8; ++bit)
      ASSERT_EQ((pk[27 + bit / 8] >> (7 - bit % 8)) & 1, 0) << "bit " << bit;
    for (size_t i = 0; i < sf.frames.size(); ++i) {
      EXPECT_EQ(sf.frames[i].firstCodes[0], i == 0 ? 0 : -1);
      EXPECT_EQ(sf.frames[i].nextCode, 0);
      if (p == 0 && i == 0) {
        // The priming frame: end-of-block codes alone at g = 1.
        EXPECT_EQ(sf.frames[i].gain, 1);
        for (const auto& ch : sf.frames[i].ch) {
          EXPECT_TRUE(ch.coded && ch.endOfBlock);
          EXPECT_EQ(ch.escapes, 0);
          for (int v : ch.levels) ASSERT_EQ(v, 0);
        }
      } else {
        EXPECT_TRUE(sf.frames[i].ch[0].coded);
      }
    }
  }
}

TEST(WmaEncoder, BitsAFrameLeavesGoToTheLaterFramesOfItsSuperframe) {
  // Superframes of four silent frames, then four of loud noise that could use any number of
  // bits: the noise takes what the silence left instead of the superframe ending in zeros.
  struct Collector : WmaStatisticsSink {
    std::vector<WmaFrameStatistics> frames;
    std::vector<WmaSuperframeStatistics> superframes;
    void OnFrame(const WmaFrameStatistics& f) override { frames.push_back(f); }
    void OnSuperframe(const WmaSuperframeStatistics& s) override { superframes.push_back(s); }
  } stats;
  std::mt19937 rng(3);
  Stream s;
  // Statistics are set after init, so the priming frame is not reported and frames[k] is frame k +
  // 1 of the stream.
  ASSERT_EQ(WMAEncSetStatistics(s.enc, &stats), 1);
  const std::vector<SHORT> zero(4096, 0);
  // f starts at 1 because the priming frame is frame 0 of the first superframe. Within each
  // superframe of 8, positions 0..3 get silence and positions 4..7 get noise.
  for (int f = 1; f < 8 * 4; ++f) s.Encode(f % 8 < 4 ? zero : NoiseFrame(rng, 30000));
  // 32 frames, priming included, make exactly four superframes.
  ASSERT_EQ(stats.superframes.size(), 4u);
  const WmaEncConfig& cfg = s.config();
  // Superframe 0 begins with the priming frame and superframe 3 is the last, so only superframes 1
  // and 2 are checked.
  for (int p = 1; p < 3; ++p) {
    SCOPED_TRACE(p);
    // The silent frames' share, about 4 x 5935 bits, now codes noise.
    EXPECT_LT(stats.superframes[p].unusedBits, 1000u);
    uint32_t noiseBits = 0;
    for (int i = 4; i < 8; ++i) {
      // The index is 8p + i - 1 because the statistics start at the frame after priming.
      const WmaFrameStatistics& f = stats.frames[8 * p + i - 1];
      // One frame's share is about the search budget, so a budget above 1.5 times that must come
      // from the silent frames before it.
      EXPECT_GT(f.budget, cfg.searchBudget * 3 / 2);
      noiseBits += f.coded.frameBits;
    }
    EXPECT_GT(noiseBits, 6 * cfg.searchBudget);
    auto sf = wma_test::ReadSuperframe(s.bytes.data() + size_t{cfg.packetSize} * p + 27,
                                       cfg.blockAlign, wma_test::StreamFormat{}, cfg.offsetBits);
    ASSERT_EQ(sf.frames.size(), 8u);
    EXPECT_LE(sf.bits, cfg.blockAlign * 8);
    EXPECT_TRUE(sf.frames[7].ch[0].coded);
  }
}

// After the priming frame, silent frames code neither channel: the first frame of a superframe
// takes 12 bits and each later one 6, as the test reader counts them.
TEST(WmaEncoder, SilenceCodesNoChannelAfterThePrimingFrame) {
  Stream s;
  std::vector<SHORT> zero(4096, 0);
  for (int f = 0; f < 7 + 8 * 2; ++f) s.Encode(zero);
  // Two packets of 5974 bytes, from the 128000 configuration with its 13-bit offset field.
  ASSERT_GE(s.bytes.size(), 2u * 5974);
  for (int p = 0; p < 2; ++p) {
    auto sf = wma_test::ReadSuperframe(s.bytes.data() + 5974 * p + 27, 5945,
                                       wma_test::StreamFormat{}, 13);
    for (size_t i = (p == 0 ? 1 : 0); i < sf.frames.size(); ++i) {
      EXPECT_FALSE(sf.frames[i].ch[0].coded || sf.frames[i].ch[1].coded) << p << "/" << i;
      EXPECT_EQ(sf.frames[i].bits, i == 0 ? 12u : 6u);
    }
  }
}

// At 48000 the encoder runs at 32000 Hz with 6 frames per superframe; at 32000 it codes mono at
// 44100 Hz. The reader needs the run-level sets the coder picks, which are the larger ones only
// when the actual bit rate (32024 here) is below 48000.
TEST(WmaEncoder, OtherConfigurationsFrameTheirSuperframes) {
  struct Case {
    DWORD bitrate;
    int frames;
    DWORD blockAlign;
    DWORD firstDuration, laterDuration, offsetMs;
    int channels;
    bool rate32000;
  };
  const Case cases[] = {{48000, 6, 2304, 256, 384, 2048, 2, true},
                        {32000, 8, 1487, 278, 371, 1486, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bitrate);
    std::mt19937 rng(9);
    Stream s(c.bitrate);
    for (int f = 0; f < c.frames * 4; ++f) s.Encode(NoiseFrame(rng, 3000));
    const DWORD size = 27 + c.blockAlign + 2;
    ASSERT_GE(s.bytes.size(), 2u * size);
    wma_test::StreamFormat format;
    format.channels = c.channels;
    format.rate32000 = c.rate32000;
    format.mainSet = &kWmaRunLevel70;
    format.sideSet = &kWmaRunLevel40;
    if (c.bitrate == 32000) {
      format.mainSet = &kWmaRunLevel340;
      format.sideSet = &kWmaRunLevel180;
    }
    for (int p = 0; p < 2; ++p) {
      const BYTE* pk = s.bytes.data() + size_t{size} * p;
      // The first durations are 256 ms (8192 samples at 32000 Hz) and 278 ms; the later ones are
      // 384 ms (6 × 2048 samples) and 371 ms.
      EXPECT_EQ(Le(pk + 10, 2), p == 0 ? c.firstDuration : c.laterDuration);
      EXPECT_EQ(Le(pk + 19, 4), c.blockAlign);
      if (p == 0) {
        EXPECT_EQ(Le(pk + 23, 4), c.offsetMs);
      }
      auto sf = wma_test::ReadSuperframe(pk + 27, c.blockAlign, format, s.config().offsetBits);
      EXPECT_EQ(sf.frameCount, c.frames);
      EXPECT_LE(sf.bits, c.blockAlign * 8);
      EXPECT_TRUE(sf.frames.back().ch[0].coded);
    }
  }
}

TEST(WmaEncoder, ExponentSlopeIsCheckedAndTakesEffect) {
  std::mt19937 rng(8);
  std::vector<std::vector<SHORT>> input;
  for (int f = 0; f < 15; ++f) input.push_back(NoiseFrame(rng, 8000));
  // Each call sets the slope on a fresh encoder, encodes the same 15 frames and returns every byte
  // emitted.
  auto encode = [&](int slope, int expect) {
    Stream s;
    EXPECT_EQ(WMAEncSetExponentSlope(s.enc, slope), expect) << slope;
    for (auto& f : input) s.Encode(f);
    return s.bytes;
  };
  const auto standard = encode(4, 1);
  // A rejected slope leaves the default 4 in force, so the bytes match the standard run.
  EXPECT_EQ(encode(5, 0), standard);
  EXPECT_EQ(encode(-1, 0), standard);
  // Slope 0 changes the band steps and so changes the coded bytes.
  EXPECT_NE(encode(0, 1), standard);
  EXPECT_EQ(WMAEncSetExponentSlope(nullptr, 4), 0);
}

TEST(WmaEncoder, TwoEncodersInOneProcessDoNotDisturbEachOther) {
  std::mt19937 rngA(1), rngB(2);
  std::vector<std::vector<SHORT>> a, b;
  for (int f = 0; f < 24; ++f) {
    a.push_back(NoiseFrame(rngA, 20000));
    b.push_back(NoiseFrame(rngB, 500));
  }
  std::vector<BYTE> alone;
  {
    Stream s;
    for (auto& f : a) s.Encode(f);
    alone = s.bytes;
  }
  // The two encoders run interleaved, frame by frame. s1 must emit exactly what the same input
  // gave an encoder running alone, which it would not do if the encoders shared state.
  Stream s1, s2;
  for (size_t f = 0; f < a.size(); ++f) {
    s1.Encode(a[f]);
    s2.Encode(b[f]);
  }
  ASSERT_FALSE(alone.empty());
  EXPECT_EQ(s1.bytes, alone);
  // The quiet input gives different bytes, which shows the equality above is not simply the same
  // output for any input.
  EXPECT_NE(s2.bytes, alone);
}

}  // namespace
