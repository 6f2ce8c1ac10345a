/*
 * Turns a frame the quantiser has just written into a WmaModeStatistics record. For each coded
 * channel it adds up the exponent bits from the differential exponent code. It then walks the
 * run-level pairs to count coefficient bits, escapes, clamped levels and end of block, rebuilding
 * the dequantised coefficients in rec and scaling them back out of the normalised domain. Whatever
 * of frameBits the channels did not spend is counted as header. Last, it compares raw with rec
 * band by band, undoing mid/side first, to sum the signal and noise energies.
 */
#include "wma_statistics.h"

#include <cmath>
#include <cstdlib>

namespace {

// Calls f(band, first, end) for the bands of the error accounting.
template <typename F>
void ForEachBand(const uint16_t* edges, F f) {
  // Each exponent band runs from its edge to the next one.
  for (int b = 0; b < kWmaBands; ++b) f(b, int{edges[b]}, int{edges[b + 1]});
  // The extra band runs from the last edge to the frame length; those coefficients are never
  // coded, so rec stays zero there and all of their input counts as noise.
  f(kWmaBands, int{edges[kWmaBands]}, kWmaFrameLength);
}

// Bits, escapes and the reconstruction of one written channel. rec receives the decoded
// coefficients in the raw (un-normalised) domain.
void ReadBackChannel(const WmaChannel& ch, int gain, int levelBits, WmaChannelStatistics& st,
                     double* rec) {
  const WmaRunLevelSet& set = *ch.codeSet;
  const double step = kWmaQuantStep[gain];
  // This is the top level the levelBits-wide escape field can hold; levelBits 13 gives 8191.
  const uint32_t largest = (1u << levelBits) - 1;
  int k = 0;
  for (int p = 0; p < ch.runLevelPairs; ++p) {
    const uint32_t run = ch.runLevel[2 * p];
    // The low 15 bits of the level word hold the magnitude and bit 15 holds the sign.
    const uint32_t level = ch.runLevel[2 * p + 1] & 0x7FFFu;
    const bool positive = (ch.runLevel[2 * p + 1] & 0x8000u) != 0;
    // k moves on by the run before the end-of-block test, so the skipped coefficients stay zero in
    // rec.
    k += static_cast<int>(run);
    // A zero level stands for the end-of-block code, which is index 1 of the code set, and it ends
    // the walk.
    if (level == 0) {
      st.coefficientBits += set.lengths[1];
      st.endOfBlock = true;
      break;
    }
    // A run below the level's run count has its own code word at start[level + 1] + run, plus a
    // sign bit. Any other run takes the escape code, levelBits for the level, 11 bits for the run
    // and the sign bit.
    if (run < static_cast<uint32_t>(set.RunCount(level))) {
      st.coefficientBits += set.lengths[set.start[level + 1] + run] + 1;
    } else {
      st.coefficientBits += set.lengths[0] + levelBits + 11 + 1;
      ++st.escapes;
    }
    ++st.nonZero;
    // A level counts as clamped only when it sits at the largest value and its input lay at least
    // half a step beyond it, so rounding alone would have given a higher level.
    if (level == largest && std::abs(static_cast<double>(ch.coefs[k])) >= (largest + 0.5) * step)
      ++st.clamped;
    rec[k] = (positive ? 1.0 : -1.0) * level * step;
    ++k;
  }
}

}  // namespace

void WmaCollectModeStatistics(const WmaFrame& frame, int gain, int levelBits,
                              const int32_t (*raw)[kWmaFrameLength], const uint16_t* edges,
                              uint32_t frameBits, double (*rec)[kWmaFrameLength],
                              WmaModeStatistics& out) {
  out.stereoMode = frame.stereoMode;
  out.gain = gain;
  out.frameBits = frameBits;
  uint32_t spent = 0;
  for (int c = 0; c < frame.channels; ++c) {
    const WmaChannel& ch = frame.ch[c];
    WmaChannelStatistics& st = out.ch[c];
    // The record and the rec row are reset for every channel, so an uncoded channel reports zeros
    // and reconstructs as silence.
    st = WmaChannelStatistics{};
    for (double& v : rec[c]) v = 0;
    st.coded = ch.coded;
    if (!ch.coded) continue;
    // Exponents are coded as differences from the previous one, starting from 36. The +60 offset
    // maps a difference of -60..60 onto the table index, so 40 after 36 reads entry 64.
    int prev = 36;
    st.maxExponent = ch.exponents[0];
    for (int i = 0; i < kWmaBands; ++i) {
      st.exponentBits += kWmaExponentLength[ch.exponents[i] - prev + 60];
      prev = ch.exponents[i];
      if (ch.exponents[i] > st.maxExponent) st.maxExponent = ch.exponents[i];
    }
    ReadBackChannel(ch, gain, levelBits, st, rec[c]);
    // Back from the normalised domain: coefficient k of band i was multiplied by
    // scale[i] / 2^15.
    for (int b = 0; b < kWmaBands; ++b)
      for (int k = edges[b]; k < edges[b + 1]; ++k) rec[c][k] *= 32768.0 / ch.scale[b];
    spent += st.exponentBits + st.coefficientBits;
  }
  // The header is whatever the channels did not spend, so frameBits has to be at least the sum of
  // their bits.
  out.headerBits = frameBits - spent;

  for (int b = 0; b < kWmaStatBands; ++b) out.signal[b] = out.noise[b] = 0;
  const bool stereo = frame.channels == 2;
  // Mid/side is applied only to two-channel frames.
  const bool midSide = stereo && frame.stereoMode == 1;
  ForEachBand(edges, [&](int b, int first, int end) {
    for (int k = first; k < end; ++k) {
      double x[2] = {static_cast<double>(raw[0][k]), stereo ? static_cast<double>(raw[1][k]) : 0};
      double y[2] = {rec[0][k], stereo ? rec[1][k] : 0};
      if (midSide) {
        // left = mid + side, right = mid - side
        x[1] = x[0] - x[1];
        x[0] = 2 * x[0] - x[1];
        y[1] = y[0] - y[1];
        y[0] = 2 * y[0] - y[1];
      }
      // Energies are summed over the output channels; a mono frame adds only channel 0.
      for (int c = 0; c < frame.channels; ++c) {
        out.signal[b] += x[c] * x[c];
        out.noise[b] += (x[c] - y[c]) * (x[c] - y[c]);
      }
    }
  });
}
