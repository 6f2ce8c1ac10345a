// wma_encode [--stats FRAMES.tsv] [--slope TENTHS] IN.wav OUT.wma: encodes a 16-bit stereo
// 44100 Hz WAV file with the recorder's WMA encoder (128 kbit/s) into an ASF file. Prints the
// encode speed on success; one line on standard error and exit status 1 on failure.
// --stats writes the encoder's per-frame statistics (wma_statistics_report.h) to FRAMES.tsv
// ("-": none) and prints their summary; the encode speed then includes their cost.
// --slope sets the exponent slope (WMAEncSetExponentSlope, 0..4; 4 is the default).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wav_file.h"
#include "wma_file_encoder.h"
#include "wma_statistics_report.h"

namespace {

// 16-bit stereo PCM at 44100 Hz from a WAV file (the shared WAV reader); false with the reason.
bool ReadWav(const char* path, std::vector<int16_t>& pcm, std::string& error) {
  cehost::WavInfo info;
  std::vector<uint8_t> data;
  if (!cehost::ReadWavFile(path, &info, &data, &error)) return false;
  const WAVEFORMATEX& f = info.format;
  if (f.nChannels != 2 || f.nSamplesPerSec != 44100 || f.wBitsPerSample != 16)
    return error = "need 16-bit stereo PCM at 44100 Hz", false;
  pcm.resize(data.size() / 2);
  std::memcpy(pcm.data(), data.data(), pcm.size() * 2);  // little-endian host
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: wma_encode [--stats FRAMES.tsv] [--slope TENTHS] IN.wav OUT.wma\n";
  const char* statsPath = nullptr;
  std::optional<int> slope;
  int a = 1;
  for (; a + 1 < argc && std::strncmp(argv[a], "--", 2) == 0; a += 2) {
    if (std::strcmp(argv[a], "--stats") == 0) {
      statsPath = argv[a + 1];
    } else if (std::strcmp(argv[a], "--slope") == 0) {
      char* end = nullptr;
      long v = std::strtol(argv[a + 1], &end, 10);
      if (end == argv[a + 1] || *end != '\0' || v < 0 || v > 4) {
        std::fprintf(stderr, "wma_encode: --slope %s: not a whole number from 0 to 4\n",
                     argv[a + 1]);
        return 1;
      }
      slope = static_cast<int>(v);
    } else {
      break;
    }
  }
  if (argc - a != 2) {
    std::fprintf(stderr, "%s", usage);
    return 1;
  }
  const char* inPath = argv[a];
  const char* outPath = argv[a + 1];
  std::vector<int16_t> pcm;
  std::string error;
  if (!ReadWav(inPath, pcm, error)) {
    std::fprintf(stderr, "wma_encode: %s: %s\n", inPath, error.c_str());
    return 1;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> lines(nullptr, std::fclose);
  if (statsPath != nullptr && std::strcmp(statsPath, "-") != 0) {
    lines.reset(std::fopen(statsPath, "w"));
    if (!lines) {
      std::fprintf(stderr, "wma_encode: %s: cannot create\n", statsPath);
      return 1;
    }
  }
  auto start = std::chrono::steady_clock::now();
  WmaFileEncoder enc;
  std::optional<WmaStatisticsReport> report;
  bool ok = enc.Open(outPath);
  const bool opened = ok;
  if (ok && slope) ok = enc.SetExponentSlope(*slope);
  if (ok && statsPath != nullptr) {
    const WmaEncConfig& c = *enc.Config();
    report.emplace(lines.get(), c.sampleRate,
                   c.sampleRate == 32000 ? kWmaBandEdges32000 : kWmaBandEdges44100);
    ok = enc.SetStatistics(&*report);
  }
  ok = ok && enc.Write(pcm.data(), pcm.size() / 2);
  // The first failure is the one to report; closing after it only tidies up.
  if (!ok) error = enc.Error();
  if (opened && !enc.Close() && ok) {
    ok = false;
    error = enc.Error();
  }
  if (!ok) {
    std::fprintf(stderr, "wma_encode: %s: %s\n", outPath, error.c_str());
    return 1;
  }
  if (lines && std::fclose(lines.release()) != 0) {
    std::fprintf(stderr, "wma_encode: %s: cannot write\n", statsPath);
    return 1;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double audio = pcm.size() / 2 / 44100.0;
  std::printf("%s: %.1f s of audio in %.3f s (%.0f x realtime), %llu packets\n", outPath, audio,
              seconds, seconds > 0 ? audio / seconds : 0.0,
              static_cast<unsigned long long>(enc.PacketsWritten()));
  if (report) report->PrintSummary(stdout);
  return 0;
}
