/*
 * Checks the encoder's statistics against an independent reading of the stream it writes. A
 * Collector sink copies every record, and Encode feeds the encoder one frame per call, appending
 * each call's output bytes. The tests check four things: that bit counts, exponents, levels and
 * escapes match what the reader finds; that attaching or detaching a sink leaves the bytes
 * unchanged; that the other stereo mode is coded on the same input and loses clearly on signals
 * built to favour one mode; and that the report's lines keep the header's columns.
 */
#include "wma_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "wma_encoder.h"
#include "wma_statistics_report.h"
#include "wma_test_reader.h"
#include "wma_test_signals.h"

namespace {

struct Collector : WmaStatisticsSink {
  std::vector<WmaFrameStatistics> frames;
  std::vector<WmaSuperframeStatistics> superframes;
  void OnFrame(const WmaFrameStatistics& f) override { frames.push_back(f); }
  void OnSuperframe(const WmaSuperframeStatistics& s) override { superframes.push_back(s); }
};

// Encodes `frames` frames of pcm (interleaved stereo) and returns the packets' bytes.
std::vector<BYTE> Encode(const wma_test::Pcm& pcm, int frames, WmaStatisticsSink* sink) {
  // The encoder writes into area and sets count per call; count is reset after each copy so the
  // next call starts from zero.
  std::vector<BYTE> area(kWmaMaxOutputPerEncode), bytes;
  DWORD count = 0;
  WMAENC* enc = nullptr;
  EXPECT_EQ(WMAEncAppInit(&enc, area.data(), static_cast<DWORD>(area.size()), &count), 1);
  if (sink != nullptr) {
    EXPECT_EQ(WMAEncSetStatistics(enc, sink), 1);
  }
  for (int f = 0; f < frames; ++f) {
    // Each frame takes 2048 interleaved stereo samples, which is 4096 values.
    EXPECT_EQ(WMAEncAppEncode(enc, pcm.data() + 2 * 2048 * f), 1);
    bytes.insert(bytes.end(), area.begin(), area.begin() + count);
    count = 0;
  }
  WMAEncAppClose(enc);
  return bytes;
}

double SnrDb(const WmaModeStatistics& m) {
  double s = 0, n = 0;
  for (int b = 0; b < kWmaStatBands; ++b) {
    s += m.signal[b];
    n += m.noise[b];
  }
  // With zero noise this gives infinity; the signals used here always leave some error.
  return 10 * std::log10(s / n);
}

TEST(WmaStatistics, DescribeTheFramesTheStreamHolds) {
  // The first superframe holds 7 reported frames and each later one holds 8, so 31 frames finish
  // four superframes, three of which are then read back whole.
  const int frames = 7 + 8 * 3;  // three whole superframes after the first
  const auto pcm = wma_test::DenseMusic(2048 * frames, wma_test::Layout::kStereo);
  Collector stats;
  const auto bytes = Encode(pcm, frames, &stats);
  ASSERT_EQ(stats.frames.size(), size_t(frames));
  ASSERT_EQ(stats.superframes.size(), 4u);
  // The last packet's final bytes wait in the encoder for the next 2048-byte piece.
  ASSERT_GE(bytes.size(), 3u * 5974);

  uint32_t escapes = 0;
  size_t next = 0;  // stats.frames[next] describes frame 1 + next of the stream
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    // Superframe p is read at the same offset within each 5974-byte stride, and its 5945 bytes
    // match the size the unused-bits check below expects.
    auto sf = wma_test::ReadSuperframe(bytes.data() + 5974 * p + 27, 5945,
                                       wma_test::StreamFormat{}, 13);
    const WmaSuperframeStatistics& ss = stats.superframes[p];
    EXPECT_EQ(ss.index, uint32_t(p));
    // 21 bits is what the reader takes for the header: a 4-bit index, a 4-bit count and the 13-bit
    // offset field.
    EXPECT_EQ(ss.headerBits, 21u);
    EXPECT_EQ(ss.headerBits + ss.frameBits, sf.bits);
    EXPECT_EQ(ss.headerBits + ss.frameBits + ss.unusedBits, 5945u * 8);
    // The first superframe is read from its second frame on, as stats.frames[next] pairs with
    // stream frame next + 1.
    for (size_t i = (p == 0 ? 1 : 0); i < sf.frames.size(); ++i, ++next) {
      SCOPED_TRACE(i);
      const wma_test::FrameRead& fr = sf.frames[i];
      const WmaFrameStatistics& st = stats.frames[next];
      const WmaModeStatistics& m = st.coded;
      EXPECT_EQ(st.frame, next + 1);
      EXPECT_EQ(m.stereoMode, fr.stereoMode);
      EXPECT_EQ(m.gain, fr.gain);
      EXPECT_EQ(m.frameBits, fr.bits);
      EXPECT_TRUE(m.fitted);
      for (int c = 0; c < 2; ++c) {
        const WmaChannelStatistics& ch = m.ch[c];
        ASSERT_EQ(ch.coded, fr.ch[c].coded);
        uint32_t exponentBits = 0, nonZero = 0;
        // The exponent bits are recomputed from the decoded exponents with the same start of 36
        // and the same table as the collector.
        int prev = 36, emax = fr.ch[c].exponents[0];
        for (int e : fr.ch[c].exponents) {
          exponentBits += kWmaExponentLength[e - prev + 60];
          prev = e;
          emax = std::max(emax, e);
        }
        // nonZero is counted from the decoded levels, which hold a signed value wherever a level
        // was coded.
        for (int v : fr.ch[c].levels) nonZero += v != 0;
        EXPECT_EQ(ch.exponentBits, exponentBits);
        EXPECT_EQ(ch.maxExponent, emax);
        EXPECT_EQ(ch.nonZero, nonZero);
        EXPECT_EQ(ch.escapes, uint32_t(fr.ch[c].escapes));
        EXPECT_EQ(ch.endOfBlock, fr.ch[c].endOfBlock);
        escapes += ch.escapes;
      }
      // What the channels' bits leave of the frame: the block-length codes (9 bits in a
      // superframe's first frame, else 3), 3 flag bits and one 7-bit gain field.
      EXPECT_EQ(m.headerBits, (i == 0 ? 9u : 3u) + 3 + 7);
    }
  }
  // Without escapes in the music, the escape counts above would be checked only at zero.
  EXPECT_GT(escapes, 0u) << "the music was meant to reach escaped levels";
}

TEST(WmaStatistics, SwitchingThemOnOrOffLeavesTheStreamAlone) {
  const int frames = 7 + 8;
  const auto pcm = wma_test::DenseMusic(2048 * frames, wma_test::Layout::kStereo);
  const auto plain = Encode(pcm, frames, nullptr);
  Collector stats;
  // The bytes must be identical with and without a sink, so collecting must not change any coding
  // decision.
  EXPECT_EQ(Encode(pcm, frames, &stats), plain);
  EXPECT_EQ(stats.frames.size(), size_t(frames));

  std::vector<BYTE> area(kWmaMaxOutputPerEncode);
  DWORD count = 0;
  WMAENC* enc = nullptr;
  ASSERT_EQ(WMAEncAppInit(&enc, area.data(), static_cast<DWORD>(area.size()), &count), 1);
  Collector dropped;
  EXPECT_EQ(WMAEncSetStatistics(enc, &dropped), 1);
  // Setting a null sink detaches the earlier one, so the following encode reports nothing.
  EXPECT_EQ(WMAEncSetStatistics(enc, nullptr), 1);
  EXPECT_EQ(WMAEncAppEncode(enc, pcm.data()), 1);
  EXPECT_TRUE(dropped.frames.empty());
  WMAEncAppClose(enc);
  // A null encoder is refused with 0.
  EXPECT_EQ(WMAEncSetStatistics(nullptr, &dropped), 0);
}

TEST(WmaStatistics, TheOtherStereoModeIsCodedOnTheSameFrame) {
  struct Case {
    const char* name;
    wma_test::Layout layout;
    int mode;           // the mode the coder chooses
    double otherLossDb;  // at least this much worse in the other mode
  };
  // Identical channels in left/right code the same signal twice at half the bits each; a
  // silent right channel in mid/side spreads the left one over two coded channels.
  const Case cases[] = {{"identical", wma_test::Layout::kIdentical, 1, 3.0},
                        {"left only", wma_test::Layout::kLeftOnly, 0, 3.0}};
  const int frames = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pcm = wma_test::DenseMusic(2048 * frames, c.layout);
    Collector stats;
    Encode(pcm, frames, &stats);
    ASSERT_EQ(stats.frames.size(), size_t(frames));
    // Frames 0 and 1 are left out of these checks.
    for (size_t f = 2; f < stats.frames.size(); ++f) {
      const WmaFrameStatistics& st = stats.frames[f];
      ASSERT_TRUE(st.haveOther);
      EXPECT_EQ(st.coded.stereoMode, c.mode);
      EXPECT_EQ(st.other.stereoMode, 1 - c.mode);
      EXPECT_TRUE(st.other.fitted);
      EXPECT_TRUE(st.other.ch[0].coded && st.other.ch[1].coded);
      // The other mode's frame may run at most 7 bits past the gain search's budget.
      EXPECT_LE(st.other.frameBits, st.budget + 7);
      EXPECT_EQ(st.other.headerBits, st.coded.headerBits);  // both channels, one gain field
      // The same input in either mode: the signal energies agree to rounding.
      double a = 0, b = 0;
      for (int k = 0; k < kWmaStatBands; ++k) {
        a += st.coded.signal[k];
        b += st.other.signal[k];
      }
      // The two modes code the same input, so their signal energies agree to within 0.1 %.
      EXPECT_NEAR(a / b, 1.0, 1e-3);
      // The chosen mode has to beat the other one by the case's margin on every checked frame.
      EXPECT_GT(SnrDb(st.coded), SnrDb(st.other) + c.otherLossDb) << "frame " << f;
    }
  }
}

TEST(WmaStatistics, ReportLinesFollowTheirHeader) {
  const int frames = 7 + 8;
  const auto pcm = wma_test::DenseMusic(2048 * frames, wma_test::Layout::kLeftOnly);
  std::FILE* lines = std::tmpfile();
  ASSERT_NE(lines, nullptr);
  WmaStatisticsReport report(lines, 44100, kWmaBandEdges44100);
  Encode(pcm, frames, &report);
  std::rewind(lines);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  // Lines are split on tabs as they arrive; a final line without a newline would be dropped.
  for (int ch; (ch = std::fgetc(lines)) != EOF;) {
    if (ch != '\n') {
      line += static_cast<char>(ch);
      continue;
    }
    // Each row starts with one empty field, so a line with n tabs gives n + 1 fields.
    rows.emplace_back(1);
    for (char x : line) {
      if (x == '\t') {
        rows.back().emplace_back();
      } else {
        rows.back().back() += x;
      }
    }
    line.clear();
  }
  std::fclose(lines);
  // The expected rows are the header line, one line per frame and one per finished superframe.
  ASSERT_EQ(rows.size(), 1u + frames + 2);  // two superframes
  EXPECT_EQ(rows[0][0], "kind");
  for (size_t r = 1; r < rows.size(); ++r) {
    if (rows[r][0] == "superframe") {
      EXPECT_EQ(rows[r].size(), 5u);
      continue;
    }
    ASSERT_EQ(rows[r].size(), rows[0].size()) << r;
    EXPECT_EQ(rows[r][3], "lr");
    // Field 13 is exp1, the right channel's exponent bits, which prints "-" when that channel is
    // not coded.
    EXPECT_EQ(rows[r][13], "-") << "the silent right channel is not coded";
  }
  EXPECT_EQ(rows.back()[0], "superframe");
}

}  // namespace
