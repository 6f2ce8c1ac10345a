#include "media_time.h"

namespace cehost {

REFERENCE_TIME FramesToTime(uint64_t frames, uint32_t rate) {
  if (rate == 0) return 0;
  // Whole seconds and the remainder separately: frames x 10^7 overflows 64 bits beyond about
  // 1.8 x 10^12 frames, which a large file can hold.
  const uint64_t seconds = frames / rate, rest = frames % rate;
  if (seconds > uint64_t(MAX_TIME / UNITS) - 1) return MAX_TIME;
  return static_cast<REFERENCE_TIME>(seconds * UNITS + rest * UNITS / rate);
}

uint64_t TimeToFrames(REFERENCE_TIME time, uint32_t rate) {
  if (time <= 0) return 0;
  const uint64_t t = static_cast<uint64_t>(time);
  return t / UNITS * rate + (t % UNITS * rate + UNITS / 2) / UNITS;
}

}  // namespace cehost
