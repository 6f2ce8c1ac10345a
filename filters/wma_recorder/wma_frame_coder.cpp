/*
 * Codes one frame of audio per CodeFrame call into a bit writer. The first call codes a silent
 * priming frame; later calls represent the input as mono, left/right or mid/side. Prepare then
 * windows each channel against the previous frame's input, transforms it and zeroes the topmost
 * coefficients, and Analyse scales the bands by their masking thresholds; after that the quantiser
 * searches a gain and writes the frame. Between calls the coder keeps the previous input, the
 * previous frame's sums and the quantiser's state. When a statistics sink is set, each frame is
 * also coded in the other stereo mode from a copy of the quantiser, and that result is discarded.
 */
#include "wma_frame_coder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#include "wma_transform.h"

namespace {

// Coefficients from here on are never coded (nothing above about 19.8 kHz at 44100 Hz).
constexpr int kFirstZeroedCoef = 1843;
// The range is inclusive: 1843..1867 are 25 coefficients.
constexpr int kLastZeroedCoef = 1867;
// Levels are in 1/2048 dB: -204800 is -100 dB, used for an all-zero band, and 20480 is 10 dB.
constexpr int32_t kSilentLevel = -204800;
constexpr int32_t kTenDb = 20480;
// The pre-rotation carries a factor 0.98 that nothing else in the stream accounts for: a
// decoder would play the recording 2 % (0.18 dB) too quietly, which alone limits a clean
// tone to 34 dB signal-to-noise. The normalisation takes it back out: 2^30 / 0.98.
constexpr uint64_t kPreRotationCompensation = 1095652860;

// Negates in unsigned arithmetic, so INT32_MIN gives 2^31 instead of overflowing.
inline uint32_t Abs32(int32_t v) {
  return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

// Band level in 1/2048 dB of the coefficients [begin, end).
int32_t BandLevel(const int32_t* c, int begin, int end) {
  // The OR of the magnitudes has the top bit of the largest one. s shifts the values right so they
  // stay below 2^13 and each square stays below 2^26: a top bit of 20 gives s = (40 - 24) / 2 = 8.
  uint32_t m = 0;
  for (int i = begin; i < end; ++i) m |= Abs32(c[i] >> 4);
  int s = 0;
  if (m != 0) s = std::clamp(2 * (31 - std::countl_zero(m)) - 24, 0, 30) / 2;
  // A 64-bit sum: a wide loud band holds up to 424 squares below 2^26.
  uint64_t e = 0;
  for (int i = begin; i < end; ++i) {
    uint64_t a = Abs32(c[i] >> 4) >> s;
    e += a * a;
  }
  if (e == 0) return kSilentLevel;
  // d counts the powers of ten from 10 up to 10^9 that e reaches: e = 5000 gives 3, which is 30 dB
  // added to the shift's table value.
  int d = 0;
  // 10^9 is below 2^30, so any larger sum is already at the cap.
  if (e >= (uint64_t{1} << 30)) {
    d = 9;
  } else {
    for (uint64_t p = 10; d < 9 && e >= p; p *= 10) ++d;
  }
  return kTenDb * d + kWmaLevelByShift[s];
}

}  // namespace

// Work areas of the statistics: the raw coefficients of the frame as coded, and the frame
// coded once more in the other stereo mode.
struct WmaFrameCoder::StatisticsWork {
  // These are large arrays, allocated only while a sink is set.
  int32_t raw[kWmaMaxChannels][kWmaFrameLength];
  int32_t otherRaw[kWmaMaxChannels][kWmaFrameLength];
  double decoded[kWmaMaxChannels][kWmaFrameLength];
  Samples otherSamples;
  WmaFrame otherFrame;
  WmaQuantizer quantizerBefore;  // the quantiser as the frame found it
  uint8_t scratch[2 * kWmaCodedCoefs * 4];  // the other mode's frame, written and discarded
  WmaFrameStatistics record;
};

WmaFrameCoder::WmaFrameCoder() = default;
WmaFrameCoder::~WmaFrameCoder() = default;

// Below 48000 bit/s the larger run-level sets are used. Setting forceCoded = 2 on every channel
// makes the first frame code all channels even without activity; CodeFrame clears it after each
// frame.
void WmaFrameCoder::Open(int channels, int sampleRate, uint32_t actualBitrate, uint32_t budget) {
  assert(channels == 1 || channels == 2);
  assert(sampleRate == 44100 || sampleRate == 32000);
  channels_ = channels;
  const bool r32 = sampleRate == 32000;
  edges_ = r32 ? kWmaBandEdges32000 : kWmaBandEdges44100;
  offsets_ = r32 ? kWmaBandOffsets32000 : kWmaBandOffsets44100;
  const bool large = actualBitrate < 48000;
  mainSet_ = large ? &kWmaRunLevel340 : &kWmaRunLevel70;
  sideSet_ = large ? &kWmaRunLevel180 : &kWmaRunLevel40;
  started_ = false;
  frameCount_ = 0;
  exponentSlope_ = kDefaultExponentSlope;
  std::memset(prevSums_, 0, sizeof prevSums_);
  std::memset(sums_, 0, sizeof sums_);
  std::memset(prevLeft_, 0, sizeof prevLeft_);
  std::memset(prevRight_, 0, sizeof prevRight_);
  std::memset(&samples_, 0, sizeof samples_);
  std::memset(&frame_, 0, sizeof frame_);
  frame_.channels = channels;
  for (int c = 0; c < kWmaMaxChannels; ++c) {
    frame_.ch[c].forceCoded = 2;
    frame_.ch[c].codeSet = mainSet_;
  }
  quantizer_.Open(channels, r32, budget);
}

bool WmaFrameCoder::SetExponentSlope(int tenths) {
  // The accepted range is 0..4; the default is the upper bound.
  if (tenths < 0 || tenths > kDefaultExponentSlope) return false;
  exponentSlope_ = tenths;
  return true;
}

bool WmaFrameCoder::SetStatistics(WmaStatisticsSink* sink) {
  // The sink is cleared first, so a failed allocation leaves the statistics off. The work area
  // survives a change of sink and is freed only when null is passed.
  sink_ = nullptr;
  if (sink == nullptr) {
    stats_.reset();
    return true;
  }
  if (!stats_) {
    stats_.reset(new (std::nothrow) StatisticsWork);
    if (!stats_) return false;
  }
  sink_ = sink;
  return true;
}

// The priming frame has silent samples and sums. Stereo uses mid/side mode, so channel 1 takes the
// side set, and activity 0 leaves the choice to code a channel to forceCoded.
void WmaFrameCoder::RepresentPriming() {
  std::memset(&samples_, 0, sizeof samples_);
  std::memset(prevSums_, 0, sizeof prevSums_);
  frame_.stereoMode = channels_ == 2 ? 1 : 0;
  for (int c = 0; c < channels_; ++c) frame_.ch[c].activity = 0;
  frame_.ch[0].codeSet = mainSet_;
  frame_.ch[1].codeSet = sideSet_;
  started_ = true;
}

// Both inputs are halved so that l + r and l - r fit in 16 bits, and the totals span this frame
// and the last, whose sums come from prevSums_. A zero mid or side total means identical or
// opposite channels, so mid/side is taken; a silent left or right gives left/right. Otherwise each
// pair's imbalance is max × 128 / min, and mid/side wins only when its imbalance is larger: mid
// 900 and side 100 give 1152, against 138 for left 520 and right 480.
bool WmaFrameCoder::ChooseMidSide(const int16_t* left, const int16_t* right) {
  uint32_t sums[4] = {};  // mid, side, left, right; each below 2^27 over two frames
  for (int n = 0; n < kWmaFrameLength; ++n) {
    int32_t l = left[n] >> 1, r = right[n] >> 1;
    int32_t m = l + r, s = l - r;
    sums[0] += Abs32(m) >> 1;
    sums[1] += Abs32(s) >> 1;
    sums[2] += Abs32(l);
    sums[3] += Abs32(r);
  }
  uint64_t total[4];
  for (int i = 0; i < 4; ++i) {
    total[i] = uint64_t{sums[i]} + prevSums_[i];
    // sums_ keeps this frame's sums for Represent's activity, and prevSums_ feeds the next frame's
    // totals.
    prevSums_[i] = sums_[i] = sums[i];
  }
  if (total[0] == 0 || total[1] == 0) return true;
  if (total[2] == 0 || total[3] == 0) return false;
  uint64_t msRatio = std::max(total[0], total[1]) * 128 / std::min(total[0], total[1]);
  uint64_t lrRatio = std::max(total[2], total[3]) * 128 / std::min(total[2], total[3]);
  return msRatio > lrRatio;
}

// Fills one frame's current and previous sample blocks in the chosen mode. Activity is this
// frame's sums from ChooseMidSide plus the previous block's, so it is zero only when both halves
// are silent. Mono skips ChooseMidSide and uses an activity of 0 or 1.
void WmaFrameCoder::Represent(bool midSide, const int16_t* left, const int16_t* right,
                              Samples& samples, WmaFrame& frame) const {
  if (channels_ == 1) {
    bool any = false;
    for (int n = 0; n < kWmaFrameLength; ++n) {
      samples.cur[0][n] = left[n];
      samples.prev[0][n] = prevLeft_[n];
      any = any || left[n] != 0 || prevLeft_[n] != 0;
    }
    frame.stereoMode = 0;
    frame.ch[0].activity = any ? 1 : 0;
    frame.ch[0].codeSet = mainSet_;
    return;
  }

  uint32_t prevAbs[2] = {};
  if (midSide) {
    for (int n = 0; n < kWmaFrameLength; ++n) {
      int32_t l = left[n] >> 1, r = right[n] >> 1;
      // Halved inputs keep the sum and the difference within int16_t.
      samples.cur[0][n] = static_cast<int16_t>(l + r);
      samples.cur[1][n] = static_cast<int16_t>(l - r);
      int32_t pl = prevLeft_[n] >> 1, pr = prevRight_[n] >> 1;
      samples.prev[0][n] = static_cast<int16_t>(pl + pr);
      samples.prev[1][n] = static_cast<int16_t>(pl - pr);
      prevAbs[0] += Abs32(pl + pr);
      prevAbs[1] += Abs32(pl - pr);
    }
    frame.ch[0].activity = sums_[0] + prevAbs[0];
    frame.ch[1].activity = sums_[1] + prevAbs[1];
  } else {
    for (int n = 0; n < kWmaFrameLength; ++n) {
      samples.cur[0][n] = left[n];
      samples.cur[1][n] = right[n];
      samples.prev[0][n] = prevLeft_[n];
      samples.prev[1][n] = prevRight_[n];
      prevAbs[0] += Abs32(prevLeft_[n]);
      prevAbs[1] += Abs32(prevRight_[n]);
    }
    frame.ch[0].activity = sums_[2] + prevAbs[0];
    frame.ch[1].activity = sums_[3] + prevAbs[1];
  }
  frame.stereoMode = midSide ? 1 : 0;
  frame.ch[0].codeSet = mainSet_;
  // Only the side channel of mid/side takes the side set.
  frame.ch[1].codeSet = midSide ? sideSet_ : mainSet_;
}

// A channel is coded when it is active or forced; a false result from WmaWindowFold drops it
// unless it is forced. raw receives the coefficients right after the transform, before zeroing and
// scaling, and receives zeros for an uncoded channel.
void WmaFrameCoder::Prepare(const Samples& samples, WmaFrame& frame,
                            int32_t (*raw)[kWmaFrameLength]) const {
  for (int c = 0; c < channels_; ++c) {
    WmaChannel& ch = frame.ch[c];
    ch.coded = ch.activity != 0 || ch.forceCoded != 0;
    if (ch.coded && !WmaWindowFold(samples.cur[c], samples.prev[c], ch.coefs) &&
        ch.forceCoded == 0)
      ch.coded = false;
    if (!ch.coded) {
      if (raw != nullptr) std::memset(raw[c], 0, sizeof raw[c]);
      continue;
    }
    WmaDctIV(ch.coefs);
    if (raw != nullptr) std::memcpy(raw[c], ch.coefs, sizeof raw[c]);
    // Zeroed before Analyse, so the band levels ignore these coefficients.
    std::fill(ch.coefs + kFirstZeroedCoef, ch.coefs + kLastZeroedCoef + 1, 0);
    Analyse(ch);
  }
}

void WmaFrameCoder::Analyse(WmaChannel& ch) const {
  int32_t* c = ch.coefs;
  int32_t level[kWmaBands + 1];
  for (int i = 0; i < kWmaBands; ++i) level[i] = BandLevel(c, edges_[i], edges_[i + 1]);
  // The level above the top band gives that band a down term of 30720 - 51200 = -20480, which is
  // -10 dB.
  level[kWmaBands] = 30720;

  // Masking: a band's threshold is raised by a loud band above it (51.2 dB down) or by the
  // decaying level carried up from the bands below it (10 dB per band).
  int32_t carry = -kTenDb;
  int prev = 36;
  int emax = INT32_MIN;
  for (int i = 0; i < kWmaBands; ++i) {
    // Band 0 carries from its own level; each later band takes the larger of the carry and the
    // level of the band below, less 10 dB.
    carry = std::max(carry, level[i == 0 ? 0 : i - 1]) - kTenDb;
    int32_t down = level[i + 1] - 51200;
    int32_t m = down > level[i] ? down : (carry > level[i] ? carry : level[i]);
    int32_t threshold = m - offsets_[i];
    // A rounded division by 2048 of slope / 10 times the threshold: slope 4 and a threshold of
    // 20480 (10 dB) give (8192 + 1024) >> 11 = 4. Slope 0 gives 0 for every band.
    int e = (exponentSlope_ * threshold / 10 + 1024) >> 11;
    // The code covers differences of +-60, and the scale table exponents of +-57.
    e = std::clamp(e, prev - 60, prev + 60);
    e = std::clamp(e, -57, 57);
    ch.exponents[i] = static_cast<int16_t>(e);
    prev = e;
    emax = std::max(emax, e);
  }
  for (int i = 0; i < kWmaBands; ++i) {
    // The band's table entry times the entry for -emax, divided by 2^24, relates each band to the
    // frame's largest exponent.
    uint64_t scale =
        (uint64_t{kWmaExponentScale[57 + ch.exponents[i]]} * kWmaExponentScale[57 - emax]) >> 24;
    // The scale is clamped to 32 bits first, so its product with a factor near 2^30 stays below
    // 2^62.
    scale = (std::min<uint64_t>(scale, UINT32_MAX) * kPreRotationCompensation) >> 30;
    ch.scale[i] = static_cast<uint32_t>(std::min<uint64_t>(scale, UINT32_MAX));
  }
  for (int i = 0; i < kWmaBands; ++i) {
    const int64_t scale = ch.scale[i];
    for (int k = edges_[i]; k < edges_[i + 1]; ++k) {
      // Saturated rather than wrapped: a wrapped coefficient would code as noise.
      int64_t v = (int64_t{c[k]} * scale) >> 15;
      c[k] = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    }
  }
}

// The first call codes the priming frame whatever the input. The quantiser copy for statistics is
// taken before SearchGain changes the quantiser's state.
uint32_t WmaFrameCoder::CodeFrame(const int16_t* left, const int16_t* right, WmaBitWriter& out) {
  const bool priming = !started_;
  if (priming) {
    RepresentPriming();
  } else {
    Represent(channels_ == 2 && ChooseMidSide(left, right), left, right, samples_, frame_);
  }
  if (stats_) stats_->quantizerBefore = quantizer_;
  Prepare(samples_, frame_, stats_ ? stats_->raw : nullptr);
  const bool fitted = quantizer_.SearchGain(frame_);
  uint32_t bits = quantizer_.WriteFrame(frame_, out);
  if (stats_) ReportFrame(left, right, priming, fitted, bits);

  // forceCoded holds only for the priming frame. The input is kept for the next frame's window; a
  // null left keeps the previous block.
  for (int c = 0; c < channels_; ++c) frame_.ch[c].forceCoded = 0;
  if (left != nullptr) std::memcpy(prevLeft_, left, sizeof prevLeft_);
  if (channels_ == 2 && right != nullptr) std::memcpy(prevRight_, right, sizeof prevRight_);
  ++frameCount_;
  return bits;
}

// frame is frameCount_ before its increment, so the priming frame would be frame 0. The other mode
// is coded into a scratch buffer from the quantiser state saved before the frame, so the real
// output and the quantiser are untouched. Mono and priming frames have no other mode, and both
// collections share the decoded buffer.
void WmaFrameCoder::ReportFrame(const int16_t* left, const int16_t* right, bool priming,
                                bool fitted, uint32_t bits) {
  StatisticsWork& w = *stats_;
  WmaFrameStatistics& r = w.record;
  r = WmaFrameStatistics{};
  r.frame = frameCount_;
  r.budget = quantizer_.Budget();
  r.coded.fitted = fitted;
  r.coded.passes = quantizer_.Passes();
  WmaCollectModeStatistics(frame_, quantizer_.Gain(), quantizer_.LevelBits(), w.raw, edges_,
                           bits, w.decoded, r.coded);

  if (channels_ == 2 && !priming) {
    // The same frame in the other stereo mode, from the quantiser's state before this frame,
    // written into the scratch buffer and discarded.
    r.haveOther = true;
    WmaFrame& other = w.otherFrame;
    other.channels = channels_;
    for (int c = 0; c < channels_; ++c) other.ch[c].forceCoded = frame_.ch[c].forceCoded;
    Represent(frame_.stereoMode == 0, left, right, w.otherSamples, other);
    Prepare(w.otherSamples, other, w.otherRaw);
    WmaQuantizer q = w.quantizerBefore;
    WmaBitWriter scratch(w.scratch, sizeof w.scratch);
    r.other.fitted = q.SearchGain(other);
    r.other.passes = q.Passes();
    uint32_t otherBits = q.WriteFrame(other, scratch);
    WmaCollectModeStatistics(other, q.Gain(), q.LevelBits(), w.otherRaw, edges_, otherBits,
                             w.decoded, r.other);
  }
  sink_->OnFrame(r);
}
