// Generated 16-bit stereo signals at 44100 Hz for judging the WMA encoder against other
// encoders: the interop tests, the wma_signal tool and through it bench/wma_quality. Every
// signal is deterministic (fixed seeds), so a figure measured on one machine can be measured
// again on another.
//
// Plain functions; safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wma_test {

inline constexpr int kSignalRate = 44100;

using Pcm = std::vector<int16_t>;  // interleaved stereo sample pairs

// Which channels carry a mono-compatible signal.
enum class Layout {
  kStereo,        // each channel its own part
  kLeftOnly,      // the left part, the right channel silent
  kIdentical,     // the left part in both channels
};

// A 1 kHz sine at half scale in both channels.
Pcm Sine1k(int frames);

// Light music: tones, a little noise and percussive bursts. `seed` and `detune` make the
// second channel of a stereo pair differ from the first.
std::vector<double> LightMusicChannel(int frames, int seed, double detune);

// Dense music: bass partials on 55 Hz and a kick drum every half second in both channels,
// a different chord in each channel (changing every two seconds), and independent noise
// above 3 kHz in each channel. Peaks stay below full scale.
Pcm DenseMusic(int frames, Layout layout);

// Interleaves two channels (right null: silent), rounding and clipping to 16 bits.
Pcm Interleave(const std::vector<double>& left, const std::vector<double>* right);

// The signals by name, as wma_signal offers them: "sine", "music", "dense", "dense_left_only",
// "dense_identical". Null for an unknown name.
std::optional<Pcm> MakeSignal(const std::string& name, double seconds);
const std::vector<std::string>& SignalNames();

// Writes a 16-bit stereo 44100 Hz WAV file; false when the file cannot be written.
bool WriteWav(const std::filesystem::path& path, const Pcm& pcm);

}  // namespace wma_test
