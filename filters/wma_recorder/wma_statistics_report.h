// A statistics sink (wma_statistics.h) that writes one tab-separated line per frame and per
// superframe and sums up a recording: where the bits went, the gains, the superframes' unused
// bits, and the signal-to-noise ratio the coded frames carry, in total and per band, for the
// stereo modes as chosen and for the other mode on the same frames. Host-side helper of the
// command-line encoder and the benchmarks.
//
// Per-frame lines (the first line of the file names the columns):
//   frame   N budget mode gain passes fitted header  exp0 coef0 nz0 esc0 eob0
//           exp1 coef1 nz1 esc1 eob1 bits snr_db  other_mode other_gain other_fitted
//           other_bits other_snr_db
//   superframe  N header frames unused
// A channel that is not coded shows "-" in its columns; a frame without an other mode (mono,
// the priming frame) shows "-" in the other_ columns.
//
// Called on the encoder's thread only.
#pragma once

#include <cstdint>
#include <cstdio>

#include "wma_statistics.h"

class WmaStatisticsReport : public WmaStatisticsSink {
 public:
  // lines: where the per-frame lines go (borrowed), or null for the summary alone.
  // sampleRate and edges place the bands in hertz for the summary.
  WmaStatisticsReport(std::FILE* lines, int sampleRate, const uint16_t* edges);

  void OnFrame(const WmaFrameStatistics& frame) override;
  void OnSuperframe(const WmaSuperframeStatistics& superframe) override;

  // Writes the summary of everything reported so far.
  void PrintSummary(std::FILE* out) const;

 private:
  struct Totals {
    double signal[kWmaStatBands] = {};
    double noise[kWmaStatBands] = {};
  };

  std::FILE* lines_;
  int sampleRate_;
  const uint16_t* edges_;
  bool headerWritten_ = false;

  uint64_t frames_ = 0, midSide_ = 0, unfitted_ = 0, stereoFrames_ = 0, otherBetter_ = 0;
  uint64_t headerBits_ = 0, gainSum_ = 0, passes_ = 0;
  uint64_t codedFrames_[2] = {}, exponentBits_[2] = {}, coefficientBits_[2] = {};
  uint64_t nonZero_[2] = {}, escapes_[2] = {}, clamped_[2] = {}, endOfBlock_[2] = {};
  uint64_t superframes_ = 0, superframeBits_ = 0, unusedBits_ = 0, maxUnused_ = 0;
  Totals coded_, other_, codedStereo_, best_;
};
