// Frames and media time: exact both ways at the usual rates, far beyond 32 bits of frames,
// and saturating where 63 bits end.
#include "media_time.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using cehost::FramesToTime;
using cehost::TimeToFrames;

TEST(MediaTime, FramesToTimeAndBack) {
  struct Case {
    uint64_t frames;
    uint32_t rate;
    REFERENCE_TIME time;
  };
  const Case cases[] = {
      {0, 44100, 0},
      {44100, 44100, UNITS},
      {1, 44100, 226},                       // 226.7 rounded down
      {441, 44100, 100000},                  // 10 ms
      {uint64_t{1} << 40, 48000, 229064922453333},  // 2^40 frames: 7.6 years, beyond 32 bits of bytes
      {7, 1, 7 * UNITS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " at " + std::to_string(c.rate));
    EXPECT_EQ(FramesToTime(c.frames, c.rate), c.time);
    EXPECT_EQ(TimeToFrames(c.time, c.rate), c.frames);
  }
  EXPECT_EQ(TimeToFrames(-5, 44100), 0u);
  EXPECT_EQ(TimeToFrames(5 * UNITS + 1, 8000), 40000u);  // the nearest frame
}

TEST(MediaTime, CountsBeyondWhatTimeHoldsSaturate) {
  EXPECT_EQ(FramesToTime(UINT64_MAX, 1), MAX_TIME);
  EXPECT_EQ(FramesToTime(UINT64_MAX, 44100), MAX_TIME);
  // 2^55 frames at 44100 Hz, 25 900 years, still fit.
  EXPECT_EQ(FramesToTime(uint64_t{1} << 55, 44100), REFERENCE_TIME(816979524239ull * UNITS + 24068ull * UNITS / 44100));
  EXPECT_EQ(FramesToTime(123, 0), 0);
}

}  // namespace
