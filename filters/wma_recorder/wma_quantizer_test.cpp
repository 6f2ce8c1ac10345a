/*
 * Tests the quantiser through its public calls. A fixture builds a frame with every channel coded
 * and flat exponents, opens the quantiser at 44100 Hz, writes the frame, and reads it back with
 * the test reader, checking that the reader consumes exactly the bits written. The cases cover the
 * gain fields, level rounding, end-of-block and escape coding, level clamping, the priming frame,
 * the gain search at several budgets, and frames that cannot fit. Each test builds its own
 * fixture, so no quantiser state carries from one case to the next.
 */
#include "wma_quantizer.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "wma_test_reader.h"

namespace {

using wma_test::BitReader;
using wma_test::ReadFrame;
using wma_test::StreamFormat;

struct Fixture {
  std::unique_ptr<WmaFrame> frame = std::make_unique<WmaFrame>();
  std::vector<uint8_t> buffer = std::vector<uint8_t>(8192, 0);
  WmaBitWriter writer{buffer.data(), 8192};
  WmaQuantizer q;

  // Exponents of 36 give differences of zero from e[-1] = 36 in every band. Channel 0 codes with
  // kWmaRunLevel70 and channel 1 with kWmaRunLevel40.
  explicit Fixture(int channels, uint32_t budget = 5944) {
    *frame = WmaFrame{};
    frame->channels = channels;
    frame->stereoMode = channels == 2 ? 1 : 0;
    for (int c = 0; c < channels; ++c) {
      frame->ch[c].coded = true;
      frame->ch[c].codeSet = (c == 1) ? &kWmaRunLevel40 : &kWmaRunLevel70;
      for (int i = 0; i < kWmaBands; ++i) frame->ch[c].exponents[i] = 36;
    }
    // Open() sets gain 63 and the first-frame flag, so the first frame written carries the 6 extra
    // block-length bits.
    q.Open(channels, false, budget);
  }

  wma_test::FrameRead WriteAndRead() {
    // This is read before WriteFrame() because writing clears the flag, and the reader must know
    // whether the two extra codes are present.
    const bool first = q.FirstFrame();
    writer.Reset();
    uint32_t bits = q.WriteFrame(*frame, writer);
    writer.Flush();
    BitReader r(buffer.data(), (bits + 7) / 8);
    StreamFormat f;
    f.channels = frame->channels;
    auto fr = ReadFrame(r, f, first);
    EXPECT_EQ(fr.bits, bits);
    return fr;
  }
};

TEST(WmaQuantizer, TotalGainIsWrittenIn7BitFieldsOf127) {
  struct Case {
    int g;
    std::vector<uint32_t> fields;
  };
  // 257 becomes 127, 127 and then 3. 127 itself needs a trailing 0 field, because the loop emits
  // 127 while g >= 127.
  const Case cases[] = {{200, {127, 73}}, {126, {126}}, {127, {127, 0}}, {0, {0}}, {257, {127, 127, 3}}};
  for (const auto& c : cases) {
    std::vector<uint8_t> buf(8, 0);
    WmaBitWriter w(buf.data(), 8);
    WmaQuantizer::PutTotalGain(c.g, w);
    w.Flush();
    ASSERT_EQ(w.BitCount(), 7 * c.fields.size()) << c.g;
    BitReader r(buf.data(), buf.size());
    for (uint32_t f : c.fields) EXPECT_EQ(r.Get(7), f) << c.g;
  }
}

TEST(WmaQuantizer, LevelsRoundToTheNearestStepFromHalfAStepOn) {
  Fixture fx(1);
  const int g = 40;
  fx.q.SetGainForTesting(g);
  const int32_t step = static_cast<int32_t>(kWmaQuantStep[g]);
  struct Case {
    int32_t coef;
    int level;
  };
  // With half = step >> 1 and big = step + half, step / 2 - 1 falls below half and gives 0.
  // Exactly half gives 1. Anything at big or above is rounded by the reciprocal, so 7.6 steps
  // gives 8. A negative coefficient is written with sign bit 0.
  const Case cases[] = {
      {step / 2 - 1, 0},          {step / 2, 1},               {-(step / 2), -1},
      {step + step / 2 - 1, 1},   {step + step / 2 + 1, 2},    {-(step + step / 2 + 1), -2},
      {step * 2 + step * 2 / 5, 2}, {-(step * 2 + step * 2 / 5), -2},
      {step * 7 + step * 3 / 5, 8}, {-(step * 7 + step * 3 / 5), -8},
  };
  WmaChannel& ch = fx.frame->ch[0];
  // The coefficients are spaced ten apart, so each level follows a run of nine zeros.
  for (size_t i = 0; i < std::size(cases); ++i) ch.coefs[10 * i] = cases[i].coef;
  auto fr = fx.WriteAndRead();
  ASSERT_TRUE(fr.ch[0].coded);
  EXPECT_EQ(fr.gain, g);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(fr.ch[0].levels[10 * i], cases[i].level) << "coef " << cases[i].coef;
}

TEST(WmaQuantizer, EndOfBlockOnlyWhenZerosRemainAndLongRunsEscape) {
  struct Case {
    const char* name;
    std::vector<int> positions;  // coefficients set to one step
    bool endOfBlock;
    int escapes;
  };
  // A level-1 coefficient at position p follows a run of p zeros, and a run is coded directly only
  // while it is below RunCount(1) of the set. The first case has no zeros after its last level, so
  // no end-of-block code is written. Its long run before that level is escaped.
  const Case cases[] = {
      {"last coefficient non-zero", {5, kWmaCodedCoefs - 1}, false, 1},
      {"zeros after the last level", {5}, true, 0},
      {"run of 112 is direct", {112}, true, 0},
      {"run of 113 is escaped", {113}, true, 1},
      {"all zero", {}, true, 0},
  };
  for (const auto& c : cases) {
    Fixture fx(1);
    fx.q.SetGainForTesting(50);
    const int32_t step = static_cast<int32_t>(kWmaQuantStep[50]);
    for (int p : c.positions) fx.frame->ch[0].coefs[p] = step;
    auto fr = fx.WriteAndRead();
    EXPECT_EQ(fr.ch[0].endOfBlock, c.endOfBlock) << c.name;
    EXPECT_EQ(fr.ch[0].escapes, c.escapes) << c.name;
    for (int p : c.positions) EXPECT_EQ(fr.ch[0].levels[p], 1) << c.name;
  }
}

TEST(WmaQuantizer, WritingClampsLevelsToTheLargestAndCountingRefusesThem) {
  Fixture fx(1);
  fx.q.SetGainForTesting(63);  // j = 64: 9 level bits, largest level 511
  // A coefficient of 1000 steps exceeds 511, so QuantiseForWriting() writes the largest level
  // instead.
  fx.frame->ch[0].coefs[3] = static_cast<int32_t>(kWmaQuantStep[63]) * 1000;
  EXPECT_EQ(fx.q.LevelBits(), 9);
  auto fr = fx.WriteAndRead();
  EXPECT_EQ(fr.ch[0].levels[3], 511);
}

TEST(WmaQuantizer, PrimingFrameIsAcceptedAtGainOneWithEndOfBlockCodesOnly) {
  Fixture fx(2);
  // A non-zero forceCoded keeps the channels coded. With all coefficients zero, InitialJ() returns
  // 2, and Settle() never goes below j = 2, so the gain is 1.
  for (int c = 0; c < 2; ++c) fx.frame->ch[c].forceCoded = 2;
  EXPECT_TRUE(fx.q.SearchGain(*fx.frame));
  EXPECT_EQ(fx.q.Gain(), 1);
  auto fr = fx.WriteAndRead();
  EXPECT_EQ(fr.firstCodes[0], 0);
  EXPECT_EQ(fr.firstCodes[1], 0);
  EXPECT_EQ(fr.gain, 1);
  for (int c = 0; c < 2; ++c) {
    EXPECT_TRUE(fr.ch[c].coded);
    EXPECT_TRUE(fr.ch[c].endOfBlock);
  }
  // Header (6 + 3 + 3 + 7 + 2 x 25 one-bit exponent codes) and the two end-of-block codes.
  EXPECT_EQ(fr.bits, 6u + 3 + 3 + 7 + 50 + kWmaRunLevel70.lengths[1] + kWmaRunLevel40.lengths[1]);
}

TEST(WmaQuantizer, SearchFitsTheBudgetAndTheCountMatchesTheWrittenBits) {
  std::mt19937 rng(7);
  for (uint32_t budget : {5944u, 3000u, 1200u}) {
    Fixture fx(2, budget);
    // Dividing by 1 + i / 64 makes the higher coefficients quieter, as a real spectrum would be.
    std::normal_distribution<double> noise(0.0, 3e5);
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < kWmaCodedCoefs; ++i)
        fx.frame->ch[c].coefs[i] = static_cast<int32_t>(noise(rng) / (1 + i / 64));
    ASSERT_TRUE(fx.q.SearchGain(*fx.frame)) << budget;
    uint32_t header = fx.q.CountHeader(*fx.frame);
    // countedBits come from the accepted pass. Settle() restores them after a lower step fails, so
    // their sum with the header must equal the written bits.
    uint32_t counted = fx.frame->ch[0].countedBits + fx.frame->ch[1].countedBits;
    auto fr = fx.WriteAndRead();
    EXPECT_EQ(fr.bits, header + counted) << budget;
    EXPECT_LE(fr.bits, budget);
    // Accepted either close to the budget or right above a gain that did not fit.
    EXPECT_GT(fr.bits, budget / 2) << budget;
    // One step lower does not fit.
    const int g = fx.q.Gain();
    // This runs after writing, because CountChannel() overwrites each channel's countedBits.
    fx.q.SetGainForTesting(g - 1);
    EXPECT_GT(fx.q.CountHeader(*fx.frame) + fx.q.CountChannelForTesting(fx.frame->ch[0]) +
                  fx.q.CountChannelForTesting(fx.frame->ch[1]),
              budget)
        << budget;
  }
}

TEST(WmaQuantizer, ALoudToneIsCodedAtTheLowestGainItsLevelsAllow) {
  // A handful of bits whatever the gain: only the largest level (511 from j = 45 on) keeps
  // the gain from going lower. Level 400 at g = 60 is 449 at g = 59, 504 at g = 58 and 566
  // at g = 57; below j = 45 the wider levels still fall short (2830 > 1023 at g = 43).
  for (int sign : {1, -1}) {
    Fixture fx(1);
    // The sign does not matter, because LevelOf() works on the magnitude. At g = 57 the level is
    // 566, above 511, so CountAt() reports overflow.
    fx.frame->ch[0].coefs[100] = sign * static_cast<int32_t>(kWmaQuantStep[60]) * 400;
    fx.frame->ch[0].coefs[101] = static_cast<int32_t>(kWmaQuantStep[60]) * 3;
    ASSERT_TRUE(fx.q.SearchGain(*fx.frame));
    EXPECT_EQ(fx.q.Gain(), 58) << sign;
    auto fr = fx.WriteAndRead();
    EXPECT_EQ(fr.ch[0].levels[100], sign * 504);
  }
}

TEST(WmaQuantizer, FrameThatCannotFitDropsUnforcedChannels) {
  // With the header at or over the budget, SearchGain() drops channels before counting anything.
  // Only channel 0, which is forced, stays coded.
  Fixture fx(2, 40);  // the header alone (6 + 3 + 3 + 7 + 50 bits) exceeds 40 bits
  fx.frame->ch[0].forceCoded = 1;
  fx.frame->ch[0].coefs[0] = 1 << 20;
  fx.frame->ch[1].coefs[0] = 1 << 20;
  EXPECT_FALSE(fx.q.SearchGain(*fx.frame));
  EXPECT_TRUE(fx.frame->ch[0].coded);
  EXPECT_FALSE(fx.frame->ch[1].coded);

  Fixture silent(2, 40);
  // Nothing is forced here, so both channels are dropped and only the 6 + 3 + 3 header bits are
  // written.
  EXPECT_FALSE(silent.q.SearchGain(*silent.frame));
  auto fr = silent.WriteAndRead();
  EXPECT_FALSE(fr.ch[0].coded);
  EXPECT_FALSE(fr.ch[1].coded);
  EXPECT_EQ(fr.bits, 12u);
}

}  // namespace
