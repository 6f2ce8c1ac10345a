// Frame coder of the WMA version 2 encoder: turns one frame of 2048 samples per channel into
// one coded frame. It chooses the stereo representation (mid/side or left/right) and which
// channels are coded, windows and transforms each coded channel, derives the band exponents
// from band levels and a simple masking model, normalises the coefficients, and hands the
// frame to the quantiser (wma_quantizer.h), which fits it to the bit budget and writes it.
//
// Usage: Open() once per stream, then CodeFrame() per frame; the first frame after Open() is
// the priming frame, which codes silence with both channels forced. Integer arithmetic only;
// no allocation while coding (SetStatistics() allocates the work areas of the statistics).
// One instance belongs to one encoder and is called from its thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "wma_bit_writer.h"
#include "wma_frame.h"
#include "wma_quantizer.h"
#include "wma_statistics.h"

class WmaFrameCoder {
 public:
  WmaFrameCoder();
  ~WmaFrameCoder();
  WmaFrameCoder(const WmaFrameCoder&) = delete;
  WmaFrameCoder& operator=(const WmaFrameCoder&) = delete;

  // channels 1 or 2; sampleRate 44100 or 32000; actualBitrate picks the code sets; budget is
  // the frame's bit budget for the gain search.
  void Open(int channels, int sampleRate, uint32_t actualBitrate, uint32_t budget);

  // Codes one frame (right is ignored for mono) and appends it to `out`; returns its bits.
  uint32_t CodeFrame(const int16_t* left, const int16_t* right, WmaBitWriter& out);

  // How closely the quantisation noise follows the band thresholds: a band's exponent is
  // tenths / 10 times its threshold in decibels. The default, 4, is the recorder's design:
  // the quantisation step rises half a decibel per decibel of threshold, so loud bands take
  // more noise than quiet ones. Lower values flatten the noise; 0 gives every band the same
  // step, white noise, which maximises the signal-to-noise ratio without regard to masking.
  // Returns false, changing nothing, outside 0..4. Open() restores the default.
  static constexpr int kDefaultExponentSlope = 4;
  bool SetExponentSlope(int tenths);

  // Reports each frame coded from now on to `sink` (borrowed until replaced); null, the
  // default, switches the statistics off and frees their work areas. Returns false, with the
  // statistics off, when the work areas cannot be allocated.
  bool SetStatistics(WmaStatisticsSink* sink);

  WmaQuantizer& Quantizer() { return quantizer_; }
  // The frame as last coded: stereo mode, coded flags, exponents.
  const WmaFrame& LastFrameForTesting() const { return frame_; }

 private:
  // The current and previous frame in a frame's representation, per channel.
  struct Samples {
    int16_t cur[kWmaMaxChannels][kWmaFrameLength];
    int16_t prev[kWmaMaxChannels][kWmaFrameLength];
  };
  struct StatisticsWork;

  // Stereo decision on this frame's and the previous frame's sums; keeps this frame's sums
  // (in sums_) for its activities and for the next decision.
  bool ChooseMidSide(const int16_t* left, const int16_t* right);
  // Builds the frame's samples and activities in one representation.
  void Represent(bool midSide, const int16_t* left, const int16_t* right, Samples& samples,
                 WmaFrame& frame) const;
  void RepresentPriming();
  // Decides the coded channels, then windows, transforms and analyses each of them. raw, when
  // not null, receives the coefficients before they are cut and normalised (zeros for a
  // channel that is not coded).
  void Prepare(const Samples& samples, WmaFrame& frame, int32_t (*raw)[kWmaFrameLength]) const;
  void Analyse(WmaChannel& ch) const;
  void ReportFrame(const int16_t* left, const int16_t* right, bool priming, bool fitted,
                   uint32_t bits);

  int channels_ = 2;
  const uint16_t* edges_ = nullptr;    // static band tables of the rate
  const uint16_t* offsets_ = nullptr;
  const WmaRunLevelSet* mainSet_ = nullptr;
  const WmaRunLevelSet* sideSet_ = nullptr;
  bool started_ = false;
  // Decision sums (mid, side, left, right) of the previous frame and of the current one.
  uint32_t prevSums_[4] = {};
  uint32_t sums_[4] = {};
  int16_t prevLeft_[kWmaFrameLength] = {};
  int16_t prevRight_[kWmaFrameLength] = {};
  Samples samples_ = {};
  WmaFrame frame_ = {};
  WmaQuantizer quantizer_;
  uint32_t frameCount_ = 0;  // frames coded since Open()
  int exponentSlope_ = kDefaultExponentSlope;
  // Statistics: null while they are off.
  WmaStatisticsSink* sink_ = nullptr;
  std::unique_ptr<StatisticsWork> stats_;
};
