// wma_signal NAME SECONDS OUT.wav: writes one of the generated test signals of the WMA
// encoder (16-bit stereo, 44100 Hz) to a WAV file, for bench/wma_quality and for listening.
// `wma_signal --list` prints the names. One line on standard error and exit status 1 on
// failure.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wma_test_signals.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const auto& name : wma_test::SignalNames()) std::printf("%s\n", name.c_str());
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: wma_signal NAME SECONDS OUT.wav | wma_signal --list\n");
    return 1;
  }
  char* end = nullptr;
  const double seconds = std::strtod(argv[2], &end);
  if (end == argv[2] || *end != '\0' || !(seconds > 0) || seconds > 3600) {
    std::fprintf(stderr, "wma_signal: %s: not a duration from 0 to 3600 seconds\n", argv[2]);
    return 1;
  }
  auto pcm = wma_test::MakeSignal(argv[1], seconds);
  if (!pcm) {
    std::fprintf(stderr, "wma_signal: %s: unknown signal (wma_signal --list)\n", argv[1]);
    return 1;
  }
  if (!wma_test::WriteWav(argv[3], *pcm)) {
    std::fprintf(stderr, "wma_signal: %s: cannot write\n", argv[3]);
    return 1;
  }
  return 0;
}
