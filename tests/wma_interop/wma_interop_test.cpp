// Encodes generated signals into .wma files and decodes them with Debian's ffmpeg (a
// subprocess), which must report no error, return the input's length less the codec's
// fixed delay and the unfinished last superframe, and reach the quality of ffmpeg's own
// WMA v2 encoder at 128 kbit/s on the same signal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"
#include "wma_file_encoder.h"
#include "wma_statistics.h"
#include "wma_test_signals.h"

namespace {

constexpr int kRate = wma_test::kSignalRate;
constexpr int kFrame = 2048;
constexpr int kSeconds = 4;
constexpr int kFrames = kRate * kSeconds;  // sample pairs

using wma_test::Pcm;

struct ShellRun {
  int status = -1;
  std::string out, err;
};

ShellRun Shell(const std::string& command, const cehost::test::TempDir& dir) {
  ShellRun r;
  const auto errPath = dir / "stderr.txt";
  std::string full = command + " 2>'" + errPath.string() + "'";
  FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = pclose(p);
  std::ifstream e(errPath);
  std::stringstream ss;
  ss << e.rdbuf();
  r.err = ss.str();
  return r;
}

// Decodes a .wma file to interleaved stereo 16-bit samples; fails the test on any error.
Pcm Decode(const std::filesystem::path& wma, const cehost::test::TempDir& dir) {
  ShellRun r = Shell("ffmpeg -nostdin -v error -i '" + wma.string() + "' -f s16le -ac 2 -ar 44100 -", dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "decoder reported errors for " << wma;
  Pcm p(r.out.size() / 2);
  std::memcpy(p.data(), r.out.data(), p.size() * 2);
  return p;
}

// SNR of dec against ref over ref's pairs [from, to), dec shifted by `delay` pairs
// (dec[i + delay] is compared with ref[i]).
double SnrDb(const Pcm& ref, const Pcm& dec, int delay, size_t from, size_t to) {
  double s = 0, e = 0;
  for (size_t i = 2 * from; i < 2 * to; ++i) {
    double a = ref[i], b = dec[i + 2 * delay];
    s += a * a;
    e += (a - b) * (a - b);
  }
  return e == 0 ? 200 : 10 * std::log10(s / e);
}

// Delay (in sample pairs, -4096..4096) at which the decoded signal best matches the input,
// judged on a stretch in the middle of the signal.
int FindDelay(const Pcm& ref, const Pcm& dec) {
  const long from = 2 * kRate, len = 4096;
  int best = 0;
  double bestErr = -1;
  for (int d = -4096; d <= 4096; ++d) {
    if (2 * (from + len + d) > static_cast<long>(dec.size())) break;
    double e = 0;
    for (long i = 2 * from; i < 2 * (from + len); ++i) {
      double x = ref[i] - dec[i + 2 * d];
      e += x * x;
    }
    if (bestErr < 0 || e < bestErr) {
      bestErr = e;
      best = d;
    }
  }
  return best;
}

struct Signal {
  const char* name;
  std::function<Pcm()> make;
  double minSnrDb;  // absolute floor besides the peer comparison
  // How far below the peer we may be. 3 dB is the goal; dense stereo music at the default
  // exponent slope falls short of it by the design of the exponents (see the slope case).
  double peerMarginDb = 3.0;
  int exponentSlope = 4;  // WMAEncSetExponentSlope
};

// Sums the error the encoder's statistics predict over every frame coded.
struct PredictedSnr : WmaStatisticsSink {
  double signal = 0, noise = 0;
  void OnFrame(const WmaFrameStatistics& f) override {
    for (int b = 0; b < kWmaStatBands; ++b) {
      signal += f.coded.signal[b];
      noise += f.coded.noise[b];
    }
  }
  void OnSuperframe(const WmaSuperframeStatistics&) override {}
  double Db() const { return 10 * std::log10(signal / noise); }
};

void PrintTo(const Signal& s, std::ostream* os) { *os << s.name; }

class WmaInterop : public ::testing::TestWithParam<Signal> {};

TEST_P(WmaInterop, FfmpegDecodesOurFileAsWellAsItsOwn) {
  const Signal& sig = GetParam();
  cehost::test::TempDir dir;
  const Pcm input = sig.make();

  WmaFileEncoder enc;
  PredictedSnr predicted;
  ASSERT_TRUE(enc.Open(dir / "ours.wma")) << enc.Error();
  ASSERT_TRUE(enc.SetExponentSlope(sig.exponentSlope)) << enc.Error();
  ASSERT_TRUE(enc.SetStatistics(&predicted)) << enc.Error();
  ASSERT_TRUE(enc.Write(input.data(), kFrames)) << enc.Error();
  ASSERT_TRUE(enc.Close()) << enc.Error();
  const Pcm ours = Decode(dir / "ours.wma", dir);
  ASSERT_FALSE(ours.empty());

  // Length: the first packet yields 7 frames and each later one 8, less the decoder's two
  // frames of start-up delay; the unfinished last superframe is never written. ffmpeg's
  // end-of-stream flush adds the held-back last frame without its overlap partner, so that
  // frame is not compared.
  const size_t packets = enc.PacketsWritten();
  const size_t decodedPairs = ours.size() / 2;
  EXPECT_GE(decodedPairs, (8 * packets - 3) * kFrame);
  EXPECT_LE(decodedPairs, (8 * packets - 2) * kFrame);
  EXPECT_LE(decodedPairs, size_t{kFrames});
  EXPECT_GE(decodedPairs + 11 * kFrame, size_t{kFrames});
  const size_t compared = (8 * packets - 3) * kFrame;

  const bool silent = std::all_of(input.begin(), input.end(), [](int16_t v) { return v == 0; });
  if (silent) {
    for (int16_t v : ours) ASSERT_EQ(v, 0);
    return;
  }
  // The priming frame is the decoder's start-up delay: our output lines up with the input
  // from its first sample.
  if (std::string(sig.name) != "sine") {
    EXPECT_EQ(FindDelay(input, ours), 0);
  }
  const double oursDb = SnrDb(input, ours, 0, 0, compared);

  ASSERT_TRUE(wma_test::WriteWav(dir / "in.wav", input));
  ShellRun peer = Shell("ffmpeg -nostdin -v error -i '" + (dir / "in.wav").string() +
                       "' -c:a wmav2 -b:a 128k '" + (dir / "peer.wma").string() + "'",
                   dir);
  ASSERT_EQ(peer.status, 0) << peer.err;
  const Pcm theirs = Decode(dir / "peer.wma", dir);
  const int peerDelay = FindDelay(input, theirs);
  // The peer's output starts 2048 samples into the input (negative delay): compare the
  // stretch both decodings cover.
  const size_t peerFrom = peerDelay < 0 ? size_t(-peerDelay) : 0;
  const size_t peerTo = std::min<size_t>(compared, theirs.size() / 2 - std::max(peerDelay, 0));
  const double peerDb = SnrDb(input, theirs, peerDelay, peerFrom, peerTo);

  std::printf("%s: ours %.2f dB (statistics %.2f dB), peer %.2f dB\n", sig.name, oursDb,
              predicted.Db(), peerDb);
  EXPECT_GE(oursDb, peerDb - sig.peerMarginDb) << sig.name;
  EXPECT_GE(oursDb, sig.minSnrDb) << sig.name;
  // The statistics' error accounting agrees with what the decoder makes of the stream (it
  // also counts the frames at both ends that the comparison leaves out).
  EXPECT_NEAR(predicted.Db(), oursDb, 0.5) << sig.name;

  if (std::string(sig.name) == "one_silent_channel") {
    int peak = 0;
    for (size_t i = 1; i < 2 * compared; i += 2) peak = std::max(peak, std::abs(int{ours[i]}));
    EXPECT_LE(peak, 1) << "the silent channel must stay silent";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, WmaInterop,
    ::testing::Values(
        Signal{"sine", [] { return wma_test::Sine1k(kFrames); }, 30},
        Signal{"music",
               [] {
                 auto l = wma_test::LightMusicChannel(kFrames, 1, 1.0);
                 auto r = wma_test::LightMusicChannel(kFrames, 2, 1.01);
                 return wma_test::Interleave(l, &r);
               },
               15},
        Signal{"left_equals_right",
               [] {
                 auto l = wma_test::LightMusicChannel(kFrames, 3, 1.0);
                 return wma_test::Interleave(l, &l);
               },
               15},
        Signal{"one_silent_channel",
               [] {
                 auto l = wma_test::LightMusicChannel(kFrames, 4, 1.0);
                 return wma_test::Interleave(l, nullptr);
               },
               15},
        Signal{"dense_music",
               [] { return wma_test::DenseMusic(kFrames, wma_test::Layout::kStereo); }, 20,
               4.5},
        Signal{"dense_music_slope_1",
               [] { return wma_test::DenseMusic(kFrames, wma_test::Layout::kStereo); }, 20,
               3.0, 1},
        Signal{"silence", [] { return Pcm(2 * kFrames, 0); }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WmaInteropTimes, PacketTimesAndTheFirstDecodedFramesLineUp) {
  cehost::test::TempDir dir;
  const Pcm input = wma_test::Sine1k(kFrames);
  WmaFileEncoder enc;
  ASSERT_TRUE(enc.Open(dir / "t.wma"));
  ASSERT_TRUE(enc.Write(input.data(), kFrames));
  ASSERT_TRUE(enc.Close());
  const std::string file = (dir / "t.wma").string();

  // Packet times less the 1486 ms preroll: 0, then 278 ms, then 16384 samples apart.
  ShellRun packets = Shell("ffprobe -v error -show_entries packet=pts_time -of csv=p=0 '" + file + "'", dir);
  ASSERT_EQ(packets.status, 0) << packets.err;
  std::istringstream ps(packets.out);
  std::vector<double> pts;
  for (double v; ps >> v;) pts.push_back(v);
  ASSERT_EQ(pts.size(), enc.PacketsWritten());
  EXPECT_DOUBLE_EQ(pts[0], 0.0);
  EXPECT_NEAR(pts[1], 0.278, 1e-9);
  for (size_t k = 2; k < pts.size(); ++k) EXPECT_NEAR(pts[k] - pts[k - 1], 16384.0 / kRate, 0.0011);

  // The first packet (priming frame + 7 input frames) yields 7 frames, of which the decoder
  // drops the first two (4096 samples, 93 ms) as its start-up delay; every later packet
  // yields its 8 frames at its own time.
  ShellRun frames = Shell("ffprobe -v error -show_entries frame=pts,nb_samples -of csv=p=0 '" + file + "'", dir);
  ASSERT_EQ(frames.status, 0) << frames.err;
  std::istringstream fs(frames.out);
  std::vector<std::pair<long, long>> decoded;
  std::string line;
  while (std::getline(fs, line)) {
    long a = 0, b = 0;
    if (std::sscanf(line.c_str(), "%ld,%ld", &a, &b) == 2) decoded.emplace_back(a, b);
  }
  ASSERT_GE(decoded.size(), 3u);
  EXPECT_EQ(decoded[0].first, 93);
  EXPECT_EQ(decoded[0].second, 7 * kFrame - 4096);
  EXPECT_EQ(decoded[1].first, 278);
  for (size_t k = 1; k + 1 < decoded.size() && k < pts.size(); ++k) {
    EXPECT_EQ(decoded[k].second, 8 * kFrame);
    EXPECT_EQ(decoded[k].first, std::lround(pts[k] * 1000));
  }
}

}  // namespace
