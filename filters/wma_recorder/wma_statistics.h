// Per-frame statistics of the WMA encoder, for finding where a recording's bits and quality
// go: the stereo mode, the coded channels, the total gain, the bits spent on the frame header,
// the exponents and the coefficients of each channel, escapes and end-of-block codes, the
// bits each superframe leaves unused, and the quantisation error the frame carries, per band.
// Each stereo frame is also coded, for counting only, in the stereo mode it did not use, so
// that the two modes can be compared on the same frames.
//
// Off by default: an encoder reports nothing and does no extra work until a sink is set with
// WMAEncSetStatistics() (wma_encoder.h). The sink is called on the encoder's thread, inside
// WMAEncAppEncode.
#pragma once

#include <cstdint>

#include "wma_frame.h"
#include "wma_tables.h"

// Bands of the error accounting: the 25 exponent bands, then the coefficients above the last
// coded one (1864..2047), which are never coded.
inline constexpr int kWmaStatBands = kWmaBands + 1;

struct WmaChannelStatistics {
  bool coded = false;
  int maxExponent = 0;
  uint32_t exponentBits = 0;
  // Run-level codes with their sign bits, escapes and the end-of-block code.
  uint32_t coefficientBits = 0;
  uint32_t nonZero = 0;   // coefficients coded with a level
  uint32_t escapes = 0;   // of them, coded with the escape code
  uint32_t clamped = 0;   // levels cut to the largest level of the gain
  bool endOfBlock = false;
};

// One frame as coded in one stereo mode.
struct WmaModeStatistics {
  int stereoMode = 0;     // 1 mid/side, 0 left/right
  int gain = 0;           // total gain g as written
  bool fitted = true;     // false: no gain fitted and the unforced channels were dropped
  int passes = 0;         // counting passes of the gain search
  uint32_t headerBits = 0;  // block-length codes, stereo mode, coded flags, total gain
  uint32_t frameBits = 0;
  WmaChannelStatistics ch[kWmaMaxChannels];
  // Energies summed over both output channels (left and right, whatever the stereo mode), in
  // the transform's coefficient domain: the input and the error the decoder's output will
  // carry (quantisation and uncoded coefficients). The transform is orthogonal, so their
  // ratio over many frames is the decoded signal-to-noise ratio.
  double signal[kWmaStatBands] = {};
  double noise[kWmaStatBands] = {};
};

struct WmaFrameStatistics {
  uint32_t frame = 0;      // frames coded since the encoder opened; the priming frame is 0
  uint32_t budget = 0;     // bits the gain search had for the frame
  WmaModeStatistics coded;  // as written into the stream
  bool haveOther = false;  // stereo frames after the priming frame
  WmaModeStatistics other;  // the other stereo mode, counted only
};

struct WmaSuperframeStatistics {
  uint32_t index = 0;       // superframes finished since the encoder opened, from 0
  uint32_t headerBits = 0;  // the superframe header
  uint32_t frameBits = 0;   // the frames it holds
  uint32_t unusedBits = 0;  // zero bits that fill it up to its size
};

// Receives the statistics. Calls come from the encoder's thread, one at a time; the records
// are borrowed for the call.
class WmaStatisticsSink {
 public:
  virtual ~WmaStatisticsSink() = default;
  virtual void OnFrame(const WmaFrameStatistics& frame) = 0;
  virtual void OnSuperframe(const WmaSuperframeStatistics& superframe) = 0;
};

// Fills the channel records, the bit counts and the error accounting of `out` from a frame
// the quantiser has just written at gain g. raw[c] holds channel c's 2048 transform
// coefficients before the normalisation (zero for a channel that was not transformed); rec is
// a work area of the same shape.
void WmaCollectModeStatistics(const WmaFrame& frame, int gain, int levelBits,
                              const int32_t (*raw)[kWmaFrameLength], const uint16_t* edges,
                              uint32_t frameBits, double (*rec)[kWmaFrameLength],
                              WmaModeStatistics& out);
