// Frames of audio and media time (REFERENCE_TIME, 100 ns units), both ways, exact for any
// count a file can hold.
//
// Threads: plain functions.
#pragma once

#include <cstdint>

#include "reftime.h"

namespace cehost {

// The time at which frame `frames` starts at `rate` frames per second (rounded down);
// MAX_TIME when that does not fit 63 bits. A rate of 0 gives 0.
REFERENCE_TIME FramesToTime(uint64_t frames, uint32_t rate);

// The frame nearest to a time (negative times give 0), so that a time from FramesToTime
// gives its frame back.
uint64_t TimeToFrames(REFERENCE_TIME time, uint32_t rate);

}  // namespace cehost
