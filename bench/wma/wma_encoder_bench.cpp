// Encode speed of the WMA encoder, and in the same run the speed of Debian's ffmpeg WMA v2
// encoder at 128 kbit/s on the same input, with the ratio (ours / peer; below 1 is faster).
//
//   BM_EncoderCore      the encoder alone, in process, one core
//   BM_OursProcess      wma_encode IN.wav OUT.wma (read, encode, write a .wma file)
//   BM_PeerProcess      ffmpeg -threads 1 -i IN.wav -c:a wmav2 -b:a 128k OUT.wma
//
// The two process benchmarks do the same job end to end; their ratio is printed last.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "wav_file.h"
#include "wma_encoder.h"

namespace {

// With kSeconds, this sets the input at 60 s of 44100 Hz stereo: 5,292,000 interleaved 16-bit
// values.
constexpr int kRate = 44100;
constexpr int kSeconds = 60;

// Seed 1 makes every run's input the same: per channel, four tones (the second channel is 1%
// higher), a noise burst that decays after each half-second beat, and a faint noise floor. The sum
// is clamped to [-1, 1] and scaled to 16 bits, with channel c of frame n at index 2n + c.
std::vector<int16_t> MusicLike() {
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0, 1);
  std::vector<int16_t> pcm(2 * kRate * kSeconds);
  for (int n = 0; n < kRate * kSeconds; ++n) {
    // beat is the time since the last half-second mark: t = 1.2 gives 0.2, so the burst weight
    // exp(-6) is about 0.0025.
    double t = double(n) / kRate, beat = std::fmod(t, 0.5);
    for (int c = 0; c < 2; ++c) {
      double d = 1.0 + 0.01 * c;
      double v = 0.22 * std::sin(2 * M_PI * 220 * d * t) + 0.12 * std::sin(2 * M_PI * 330 * d * t + 1) +
                 0.08 * std::sin(2 * M_PI * 1245 * d * t) + 0.03 * std::sin(2 * M_PI * 4400 * d * t) +
                 0.12 * std::exp(-beat * 30) * noise(rng) + 0.002 * noise(rng);
      pcm[2 * n + c] = static_cast<int16_t>(std::lround(std::fmax(-1, std::fmin(1, v)) * 32767));
    }
  }
  return pcm;
}

// Built once on first use and then shared by every benchmark.
const std::vector<int16_t>& Input() {
  static const std::vector<int16_t> pcm = MusicLike();
  return pcm;
}

// The directory name carries the process id, and it is created only once; main deletes it after
// the benchmarks.
std::filesystem::path WorkDir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("wma_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Written once, so both process benchmarks encode the same file.
std::filesystem::path InputWav() {
  static const std::filesystem::path path = [] {
    auto p = WorkDir() / "in.wav";
    const auto& pcm = Input();
    if (!cehost::WriteWavFile(p, cehost::PcmWaveFormat(kRate, 2), pcm.data(), pcm.size() * 2)) std::abort();
    return p;
  }();
  return path;
}

// wma_encode is looked for in the directory of this program, found through the Linux /proc link.
std::filesystem::path SelfDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// Mean seconds per run, set by the process benchmarks; they stay 0 when those do not run, and main
// then prints no ratio.
double g_oursSeconds = 0, g_peerSeconds = 0;

void BM_EncoderCore(benchmark::State& state) {
  const auto& pcm = Input();
  std::vector<BYTE> area(kWmaMaxOutputPerEncode);
  DWORD count = 0;
  for (auto _ : state) {
    WMAENC* enc = nullptr;
    if (!WMAEncAppInit(&enc, area.data(), static_cast<DWORD>(area.size()), &count)) {
      state.SkipWithError("WMAEncAppInit failed");
      return;
    }
    // Each call takes 4096 values, which is 2048 stereo frames: 1291 calls here, and the last 4064
    // values are never encoded.
    for (size_t f = 0; f + 4096 <= pcm.size(); f += 4096) {
      WMAEncAppEncode(enc, pcm.data() + f);
      count = 0;
    }
    WMAEncAppClose(enc);
  }
  // A rate counter: 60 s of audio per iteration divided by the elapsed time gives times realtime.
  state.counters["x_realtime"] = benchmark::Counter(
      double(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
}

// Times each run by hand, so process start-up is counted, and returns the mean seconds per run (0
// on failure). Five runs totalling 2.5 s give 0.5 s and 120 x realtime.
double TimeCommand(benchmark::State& state, const std::string& command) {
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int rc = std::system(command.c_str());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    total += s;
    // The run's time is recorded before the exit status is checked.
    if (rc != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return 0;
    }
  }
  state.counters["x_realtime"] =
      benchmark::Counter(double(kSeconds) * state.iterations() / total);
  return total / state.iterations();
}

void BM_OursProcess(benchmark::State& state) {
  // Standard output is discarded, so the encoder's speed line stays out of the benchmark report.
  const std::string cmd = "'" + (SelfDir() / "wma_encode").string() + "' '" + InputWav().string() +
                          "' '" + (WorkDir() / "ours.wma").string() + "' >/dev/null";
  g_oursSeconds = TimeCommand(state, cmd);
}

void BM_PeerProcess(benchmark::State& state) {
  // -nostdin stops ffmpeg from reading the terminal, and -y lets each run overwrite the previous
  // run's output.
  const std::string cmd = "ffmpeg -nostdin -v error -y -threads 1 -i '" + InputWav().string() +
                          "' -c:a wmav2 -b:a 128k '" + (WorkDir() / "peer.wma").string() + "'";
  g_peerSeconds = TimeCommand(state, cmd);
}

BENCHMARK(BM_EncoderCore)->Unit(benchmark::kMillisecond);
// Five fixed iterations, timed through SetIterationTime in TimeCommand.
BENCHMARK(BM_OursProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PeerProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_oursSeconds > 0 && g_peerSeconds > 0) {
    // Times realtime is 60 divided by the mean run time, for example 60 / 0.5 = 120.
    std::printf("%d s of 44100 Hz stereo: ours %.0f x realtime, peer %.0f x realtime, ratio ours/peer %.3f\n",
                kSeconds, kSeconds / g_oursSeconds, kSeconds / g_peerSeconds, g_oursSeconds / g_peerSeconds);
  }
  // The error_code overload keeps a failed removal from throwing.
  std::error_code ec;
  std::filesystem::remove_all(WorkDir(), ec);
  return 0;
}
