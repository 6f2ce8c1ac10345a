// mediahost's sound commands as a user runs them, against the private ALSA configuration:
// the device list, and recordings from the emulated card, ended by --seconds or by Ctrl-C.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "alsa_test_config.h"
#include "test_registry.h"

namespace cehost::test {
namespace {

CommandOutcome Mediahost(const std::string& args) { return RunProgram(MEDIAHOST, args); }

// Reads a little-endian 32-bit value at byte offset at. The top byte is widened to uint32_t before
// the shift by 24, so a byte above 0x7F cannot shift into the sign bit of int.
uint32_t Le32(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

// The frames of a 44-byte-header stereo WAV file that holds the emulated card's counting
// signal; fails the test unless the header's sizes match the file and every frame follows
// the one before.
size_t CheckRecording(const std::filesystem::path& path) {
  const std::vector<unsigned char> wav = ReadFileBytes(path);
  EXPECT_GE(wav.size(), 44u);
  if (wav.size() < 44) return 0;
  EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
  // The RIFF size at offset 4 counts everything after its first 8 bytes. For a 44-byte header over
  // 400 data bytes, the file holds 444 bytes and the field must say 436.
  EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
  // Offset 24 of the canonical header holds the sample rate, and offset 40 holds the data chunk's
  // byte count.
  EXPECT_EQ(Le32(wav, 24), 44100u);
  EXPECT_EQ(Le32(wav, 40), wav.size() - 44);
  // Each frame is 4 bytes: two channels of 16 bits.
  const size_t frames = (wav.size() - 44) / 4;
  for (size_t i = 1; i < frames; i++) {
    // Only the first channel's sample of each frame is compared, since the card writes the same
    // count to every channel.
    const unsigned before = wav[44 + 4 * (i - 1)] | (wav[45 + 4 * (i - 1)] << 8), now = wav[44 + 4 * i] | (wav[45 + 4 * i] << 8);
    // The count wraps at 0x7FFF, so a frame holding 0x7FFF must be followed by 0.
    if (now != ((before + 1) & 0x7FFF)) {
      ADD_FAILURE() << "frame " << i << " does not follow the one before";
      // Stops at the first gap so that a lost stretch gives one failure, not one per frame.
      break;
    }
  }
  return frames;
}

// registry_ is constructed before alsa_ and destroyed after it. alsa_ gives each test its own ALSA
// configuration and directory.
class MediahostAlsaTest : public ::testing::Test {
 protected:
  ScopedTestRegistry registry_;
  AlsaTestConfig alsa_;
};

// The emulated card must appear in both lists: once before the capture heading, in the playback
// list, and once after it.
TEST_F(MediahostAlsaTest, DevicesListsPlaybackAndCaptureDevices) {
  const CommandOutcome run = Mediahost("devices");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const size_t capture = run.out.find("Capture devices:\n");
  ASSERT_EQ(run.out.rfind("Playback devices:\n", 0), 0u) << run.out;
  ASSERT_NE(capture, std::string::npos) << run.out;
  EXPECT_LT(run.out.find("  card  Emulated sound card\n"), capture) << run.out;
  EXPECT_NE(run.out.find("  card  Emulated sound card\n", capture), std::string::npos) << run.out;
}

// Single quotes keep a path or a device string with its colons and commas as one argument.
std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

TEST_F(MediahostAlsaTest, PlayWritesExactlyTheFilesPcmToTheDevice) {
  // The tap device writes exactly what it is given into a file, so the result can be compared byte
  // for byte with the reference PCM.
  for (const std::string name : {"stereo44", "mono44"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path m4a = SourcePath("tests/fixtures/alac/" + name + ".m4a");
    const std::string raw = name + ".raw";
    const CommandOutcome run = Mediahost("play " + Quoted(m4a) + " --device " + Quoted(alsa_.Tap(raw)));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The duration 0:00.60 is the fixture's 0.6 seconds.
    EXPECT_NE(run.out.find("played " + m4a.string() + " (0:00.60, 44100 Hz, "), std::string::npos) << run.out;
    EXPECT_EQ(ReadFileBytes(alsa_.Path(raw)), ReadFileBytes(SourcePath("tests/fixtures/alac/" + name + ".pcm")));
  }
}

TEST_F(MediahostAlsaTest, PlayIsHeardInRealTimeOnTheCard) {
  const std::filesystem::path m4a = SourcePath("tests/fixtures/alac/stereo44.m4a");
  const auto begin = std::chrono::steady_clock::now();
  const CommandOutcome run = Mediahost("play " + Quoted(m4a) + " --device " + Quoted(alsa_.Card("heard.raw")));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The card plays in real time, so a 0.6 s clip cannot finish sooner. The 50 ms margin leaves
  // room for timing slack.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(550));
  EXPECT_EQ(ReadFileBytes(alsa_.Path("heard.raw")), ReadFileBytes(SourcePath("tests/fixtures/alac/stereo44.pcm")));
}

TEST_F(MediahostAlsaTest, PlayWithoutADeviceSaysSoUnlessToldNull) {
  const std::string m4a = Quoted(SourcePath("tests/fixtures/alac/stereo44.m4a"));
  // (The first play registers the build's libraries, and says so on standard output.)
  CommandOutcome run = Mediahost("play " + m4a + " --device nosuchdevice");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out.find("played"), std::string::npos) << run.out;
  EXPECT_EQ(run.err,
            "mediahost play: cannot open audio device 'nosuchdevice': No such file or directory (--null plays "
            "without sound)\n");
  // A device lost while playing: one line, status 1, no claim that it played.
  run = Mediahost("play " + m4a + " --device " + Quoted(alsa_.Card("", true, 200)));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out.find("played"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.rfind("mediahost play: playback failed: audio device 'card:", 0), 0u) << run.err;
  EXPECT_EQ(CountLines(run.err), 1u) << run.err;

  run = Mediahost("play " + m4a + " --null");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Each of these pairs of conflicting options is a usage error: status 2 and a single line of
  // explanation.
  for (const char* args : {" --null --device card", " --out x.wav --device card", " --out x.wav --null"}) {
    run = Mediahost("play " + m4a + args);
    EXPECT_EQ(run.exitCode, 2) << args;
    EXPECT_EQ(CountLines(run.err), 1u) << run.err;
  }
}

TEST_F(MediahostAlsaTest, RecordsTheGivenSecondsIntoAWavFile) {
  const std::string out = alsa_.Path("take.wav").string();
  const CommandOutcome run = Mediahost("record --device card --seconds 1 --out '" + out + "'");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "wrote " + out + " (0:01.00, 44100 Hz, 2 channels, 16-bit)\n");
  // One second at 44100 Hz must give exactly 44100 frames with no gap.
  EXPECT_EQ(CheckRecording(out), 44100u);
}

TEST_F(MediahostAlsaTest, CtrlCEndsARecordingWithACompleteFile) {
  const std::string out = alsa_.Path("interrupted.wav").string();
  // Bounded: a recording that ignores Ctrl-C is killed after 10 s (and fails the test).
  const std::string script = "'" + std::string(MEDIAHOST) + "' record --device card '" + out +
                             "' & pid=\\$!; sleep 1; kill -INT \\$pid; n=0; "
                             "while kill -0 \\$pid 2>/dev/null && [ \\$n -lt 100 ]; do sleep 0.1; n=\\$((n+1)); done; "
                             "kill -KILL \\$pid 2>/dev/null; wait \\$pid";
  const CommandOutcome run = RunProgram("/bin/sh", "-c \"" + script + "\"");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.rfind("wrote " + out + " (0:0", 0), 0u) << run.out;
  const size_t frames = CheckRecording(out);
  // About a second passes before SIGINT. The bounds allow slow start-up but not a recording that
  // ran on.
  EXPECT_GT(frames, 44100u / 2);
  EXPECT_LT(frames, 44100u * 5);
}

TEST_F(MediahostAlsaTest, RecordFailuresAreOneLine) {
  struct Case {
    const char* args;
    int exitCode;
    const char* error;
  };
  // Status 1 marks a failure while running, status 2 a misused option. Messages without a newline
  // are matched only as a prefix.
  const Case cases[] = {
      {"record --device nosuchdevice OUT.wav", 1,
       "mediahost record: cannot open audio device 'nosuchdevice': No such file or directory\n"},
      {"record --device card OUT.wma", 1, "mediahost record: WMA recording is not in this build yet"},
      {"record --device card OUT.mp3", 2, "mediahost record: the output must be a .wav or .wma file"},
      {"record --device card --seconds 0 OUT.wav", 2, "mediahost record: --seconds wants a positive decimal number"},
      {"record --device card --rate 32000 OUT.wav", 2, "mediahost record: --rate is 44100 or 48000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string args = c.args;
    // OUT becomes the path of "out" in the test directory, so OUT.wav names the out.wav that must
    // never be created.
    args.replace(args.find("OUT"), 3, alsa_.Path("out").string());
    const CommandOutcome run = Mediahost(args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out, "");
    // rfind at position 0 checks that the error output starts with the expected text.
    EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
    EXPECT_EQ(CountLines(run.err), 1u) << run.err;
    EXPECT_FALSE(std::filesystem::exists(alsa_.Path("out.wav")));
  }
}

}  // namespace
}  // namespace cehost::test
