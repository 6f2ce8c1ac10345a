/*
 * Builds deterministic test signals as per-channel doubles at 16-bit scale, then rounds, clips and
 * interleaves them into stereo Pcm through Interleave. DenseMusic sums a bass series, a kick, a
 * per-channel chord from ChordSample and high-passed noise from two HighPass filters, all fed from
 * one seeded generator. LightMusicChannel gives one channel per seed. MakeSignal maps the names
 * that SignalNames lists onto these generators, and WriteWav stores a result as a WAV file at
 * kSignalRate.
 */
#include "wma_test_signals.h"

#include <array>
#include <cmath>
#include <random>

#include "wav_file.h"

namespace wma_test {

namespace {

// Clamps before rounding, so 40000.0 becomes 32767 and -40000.7 becomes -32768 instead of
// overflowing the cast; lround rounds halves away from zero, so 1.5 gives 2 and -1.5 gives -2.
int16_t Clip(double v) {
  return static_cast<int16_t>(std::lround(std::fmax(-32768, std::fmin(32767, v))));
}

// Fourth-order Butterworth high-pass (two biquads of the audio filter cookbook).
class HighPass {
 public:
  // Each stage gets the cookbook high-pass coefficients divided by a0, with its own Q; the two Q
  // values are those of the two sections of a fourth-order Butterworth. For a 3000 Hz cutoff, w is
  // about 0.4274 rad.
  explicit HighPass(double cutoff) {
    const double q[2] = {0.54119610, 1.30656296};
    for (int s = 0; s < 2; ++s) {
      const double w = 2 * M_PI * cutoff / kSignalRate;
      const double alpha = std::sin(w) / (2 * q[s]);
      const double c = std::cos(w), a0 = 1 + alpha;
      stage_[s] = {(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0,
                   (1 - alpha) / a0};
    }
  }
  // Runs the stages in series in transposed direct form II: the output is b0 times the input plus
  // the first state word, then both state words are updated for the next sample. State persists
  // between calls, so one filter must receive one channel's samples in order.
  double operator()(double x) {
    for (int s = 0; s < 2; ++s) {
      const auto& k = stage_[s];
      auto& z = state_[s];
      const double y = k[0] * x + z[0];
      z[0] = k[1] * x - k[3] * y + z[1];
      z[1] = k[2] * x - k[4] * y;
      x = y;
    }
    return x;
  }

 private:
  // Coefficients per stage, already divided by a0, which is not stored; state_ holds each stage's
  // two delay words, zero at construction.
  std::array<std::array<double, 5>, 2> stage_{};  // b0 b1 b2 a1 a2
  std::array<std::array<double, 2>, 2> state_{};
};

using Chord = std::array<double, 4>;

// One channel of chords: four notes with three overtones each, a new chord every two seconds
// (20 ms fades at the changes), cycling through `chords`.
double ChordSample(const std::array<Chord, 2>& chords, double t) {
  const double period = 2.0;
  // The number of whole periods, taken mod 2, picks the chord: t = 3.5 s gives which = 1 and tau =
  // 1.5.
  const int which = static_cast<int>(t / period) % 2;
  const double tau = std::fmod(t, period);
  // The gain ramps linearly over 20 ms after each change and before the next: at tau = 0.01 s it
  // is 0.5, from 0.02 s to 1.98 s it is 1, and at t = 0 it is 0.
  const double fade = std::fmin(1.0, std::fmin(tau, period - tau) / 0.02);
  double v = 0;
  // Partial h has amplitude 0.07/h; the phase offset depends on both h and the note frequency, so
  // the notes do not start in phase.
  for (double f : chords[which])
    for (int h = 1; h <= 4; ++h) v += 0.07 / h * std::sin(2 * M_PI * h * f * t + 0.7 * h + f);
  return fade * v;
}

}  // namespace

Pcm Sine1k(int frames) {
  Pcm p(2 * static_cast<size_t>(frames));
  for (int n = 0; n < frames; ++n)
    p[2 * n] = p[2 * n + 1] = Clip(16384 * std::sin(2 * M_PI * 1000.0 * n / kSignalRate));
  return p;
}

std::vector<double> LightMusicChannel(int frames, int seed, double detune) {
  // The generator is seeded on each call, so a seed gives the same channel every time. Each sample
  // draws two normal values: one for the burst and one for the background noise.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 1);
  std::vector<double> v(frames);
  for (int n = 0; n < frames; ++n) {
    double t = double(n) / kSignalRate;
    // detune scales every tone frequency. The 1245 Hz tone is modulated at 0.7 Hz between 0.2 and
    // 1.0 times its 0.08 amplitude.
    double tones = 0.22 * std::sin(2 * M_PI * 220 * detune * t) +
                   0.12 * std::sin(2 * M_PI * 330 * detune * t + 1) +
                   0.08 * std::sin(2 * M_PI * 1245 * detune * t) *
                       (0.6 + 0.4 * std::sin(2 * M_PI * 0.7 * t)) +
                   0.03 * std::sin(2 * M_PI * 4400 * detune * t);
    double beat = std::fmod(t, 0.5);
    // A burst restarts every half second and decays as exp(-30*beat), falling to about 0.22 of its
    // start after 50 ms.
    double burst = 0.12 * std::exp(-beat * 30) * noise(rng);
    v[n] = 32767 * (tones + burst + 0.002 * noise(rng));
  }
  return v;
}

Pcm DenseMusic(int frames, Layout layout) {
  const std::array<Chord, 2> leftChords = {Chord{261.63, 329.63, 392.00, 523.25},
                                           Chord{349.23, 440.00, 523.25, 698.46}};
  const std::array<Chord, 2> rightChords = {Chord{220.00, 277.18, 329.63, 659.26},
                                            Chord{293.66, 369.99, 440.00, 587.33}};
  // One generator with seed 7 feeds both noise sources alternately.
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 1);
  HighPass hissLeft(3000), hissRight(3000);
  std::vector<double> left(frames), right(frames);
  for (int n = 0; n < frames; ++n) {
    const double t = double(n) / kSignalRate;
    double bass = 0;
    // Eight harmonics of 55 Hz at 0.09/k, from 0.09 for the fundamental down to 0.01125 for the
    // eighth.
    for (int k = 1; k <= 8; ++k) bass += 0.09 / k * std::sin(2 * M_PI * 55 * k * t + k);
    // A kick: a sine falling from 130 Hz to 50 Hz, decaying within a tenth of a second.
    const double beat = std::fmod(t, 0.5);
    // The phase is 2π(50*beat + 2(1 - e^(-40 beat))), so the frequency is 50 + 80e^(-40 beat) Hz:
    // 130 Hz at each beat, approaching 50 Hz.
    const double kick = 0.45 * std::exp(-18 * beat) *
                        std::sin(2 * M_PI * (50 * beat + 2 * (1 - std::exp(-40 * beat))));
    const double common = bass + kick;
    // Both noise sources advance every sample, whatever the layout, so that the left part
    // is the same signal in every layout.
    const double hl = hissLeft(noise(rng)), hr = hissRight(noise(rng));
    left[n] = 32767 * (common + ChordSample(leftChords, t) + 0.008 * hl);
    right[n] = 32767 * (common + ChordSample(rightChords, t) + 0.008 * hr);
  }
  switch (layout) {
    case Layout::kStereo:
      return Interleave(left, &right);
    case Layout::kLeftOnly:
      return Interleave(left, nullptr);
    case Layout::kIdentical:
      return Interleave(left, &left);
  }
  // Reached only for a layout value outside the three enumerators; yields an empty signal.
  return {};
}

Pcm Interleave(const std::vector<double>& left, const std::vector<double>* right) {
  Pcm p(2 * left.size());
  for (size_t n = 0; n < left.size(); ++n) {
    p[2 * n] = Clip(left[n]);
    // A null right gives a silent right channel; a non-null right must hold at least left.size()
    // samples.
    p[2 * n + 1] = right != nullptr ? Clip((*right)[n]) : 0;
  }
  return p;
}

const std::vector<std::string>& SignalNames() {
  static const std::vector<std::string> names = {"sine", "music", "dense", "dense_left_only",
                                                 "dense_identical"};
  return names;
}

std::optional<Pcm> MakeSignal(const std::string& name, double seconds) {
  // Seconds are rounded to whole sample pairs, so 0.5 s gives 22050. A negative count is refused.
  const int frames = static_cast<int>(std::lround(seconds * kSignalRate));
  if (frames < 0) return std::nullopt;
  if (name == "sine") return Sine1k(frames);
  if (name == "music") {
    auto l = LightMusicChannel(frames, 1, 1.0), r = LightMusicChannel(frames, 2, 1.01);
    return Interleave(l, &r);
  }
  if (name == "dense") return DenseMusic(frames, Layout::kStereo);
  if (name == "dense_left_only") return DenseMusic(frames, Layout::kLeftOnly);
  if (name == "dense_identical") return DenseMusic(frames, Layout::kIdentical);
  return std::nullopt;
}

bool WriteWav(const std::filesystem::path& path, const Pcm& pcm) {
  // The size passed is in bytes, two per int16_t sample, for stereo at kSignalRate.
  return cehost::WriteWavFile(path, cehost::PcmWaveFormat(kSignalRate, 2), pcm.data(), pcm.size() * 2);
}

}  // namespace wma_test
