// mediahost play as a user meets it, whatever the format: the source picked by content, one
// line for every refusal, damaged files played as far as they hold with their own exit status,
// outputs that are never clobbered, and signals that leave no partial file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "demux.h"
#include "file_stream.h"
#include "sample_table.h"
#include "test_registry.h"
#include "testsupport.h"
#include "wav_file.h"

namespace {

namespace fs = std::filesystem;
using cehost::test::CommandOutcome;
using cehost::test::ReadFileBytes;
using cehost::test::ReadFileText;
using cehost::test::SourcePath;

CommandOutcome Mediahost(const std::string& args) { return cehost::test::RunProgram(MEDIAHOST, args); }
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }
fs::path Fixture(const std::string& name) { return SourcePath("tests/fixtures/alac/" + name); }

// The samples of a WAV file the command wrote (the test fails when it cannot be read).
std::vector<uint8_t> Samples(const fs::path& wav) {
  cehost::WavInfo info;
  std::vector<uint8_t> data;
  std::string why;
  EXPECT_TRUE(cehost::ReadWavFile(wav, &info, &data, &why)) << wav << ": " << why;
  return data;
}

// The burst file's PCM (the integer formula of gen_pcm.py's "bursts"), its first `frames`
// sound samples.
std::vector<uint8_t> BurstsPcm(uint32_t frames) {
  std::vector<uint8_t> pcm;
  for (uint32_t n = 0; n < frames; ++n) {
    const int64_t second = n / 44100, within = n % 44100, t = within % 100;
    const int64_t tri = t < 50 ? t : 100 - t;
    const int64_t left = within < 2205 ? (tri - 25) * (second + 1) * 40 : 0;
    const int64_t right = left >= 0 ? left / 2 : -((-left + 1) / 2);
    for (int64_t v : {left, right}) {
      pcm.push_back(uint8_t(v & 0xFF));
      pcm.push_back(uint8_t((v >> 8) & 0xFF));
    }
  }
  return pcm;
}

class MediahostPlay : public testing::Test {
 protected:
  cehost::test::ScopedTestRegistry registry_;  // inherited by mediahost
  cehost::test::TempDir dir_;
};

// The name says nothing: an M4A file called .wav and a WAV file called .m4a play as what they
// hold.
TEST_F(MediahostPlay, TheContentPicksTheSourceNotTheName) {
  fs::copy_file(Fixture("stereo44.m4a"), dir_ / "really_m4a.wav");
  std::vector<uint8_t> ramp(4410 * 4);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i * 7);
  ASSERT_TRUE(cehost::WriteWavFile(dir_ / "really_wav.m4a", cehost::PcmWaveFormat(44100, 2), ramp.data(), ramp.size()));
  struct Case {
    const char* name;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {{"really_m4a.wav", ReadFileBytes(Fixture("stereo44.pcm"))}, {"really_wav.m4a", ramp}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandOutcome run = Mediahost("play " + Quoted(dir_ / c.name) + " --out " + Quoted(dir_ / "out.wav"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(Samples(dir_ / "out.wav") == c.expected);
  }
}

TEST_F(MediahostPlay, FailuresSayWhyInOneLineAndLeaveNoOutput) {
  const fs::path out = dir_ / "out.wav";
  { std::ofstream(dir_ / "notes.txt") << "not a sound file\n"; }
  { std::ofstream(dir_ / "empty.m4a"); }
  fs::create_directory(dir_ / "folder.wav");
  const std::string missing = (dir_ / "missing.m4a").string();
  const std::string stereo = Quoted(Fixture("stereo44.m4a"));
  struct Case {
    std::string args;  // --out OUT follows
    int exitCode;
    std::string err;  // the start of the one line on standard error
  };
  const Case cases[] = {
      {Quoted(dir_ / "notes.txt"), 1, "mediahost play: " + (dir_ / "notes.txt").string() +
                                          ": no registered source reads this kind of file\n"},
      {Quoted(dir_ / "empty.m4a"), 1, "mediahost play: " + (dir_ / "empty.m4a").string() + ": the file is empty\n"},
      {Quoted(dir_ / "folder.wav"), 1, "mediahost play: " + (dir_ / "folder.wav").string() + ": is a directory\n"},
      {Quoted(missing), 1, "mediahost play: " + missing + ": cannot open it: No such file or directory\n"},
      {Quoted(Fixture("bursts14.m4a")) + " --start 14", 1,
       "mediahost play: --start 14 is at or past the end of " + Fixture("bursts14.m4a").string() + " (0:14)\n"},
      {"", 2, "mediahost play: no input file given"},
      {stereo + " --start soon", 2, "mediahost play: --start wants a decimal number of seconds, not 'soon'"},
      {stereo + " --start 0x10", 2, "mediahost play: --start wants a decimal number of seconds, not '0x10'"},
      {stereo + " --start 10abc", 2, "mediahost play: --start wants a decimal number of seconds, not '10abc'"},
      {stereo + " --start 1e1", 2, "mediahost play: --start wants a decimal number of seconds, not '1e1'"},
      {stereo + " --start -1", 2, "mediahost play: --start wants a decimal number of seconds, not '-1'"},
      {stereo + " --fast", 2, "mediahost play: unknown option '--fast'"},
      {stereo + " " + Quoted(Fixture("mono44.m4a")), 2, "mediahost play: unexpected argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // An older result under the output name stays as it was.
    { std::ofstream(out) << "old"; }
    const CommandOutcome run = Mediahost("play " + c.args + " --out " + Quoted(out));
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    EXPECT_EQ(cehost::test::CountLines(run.err), 1u) << run.err;
    EXPECT_EQ(ReadFileText(out), "old");
    EXPECT_FALSE(fs::exists(out.string() + ".part"));
  }

  struct Other {
    std::string args;
    int exitCode;
    std::string err;
  };
  const std::string unwritable = (dir_ / "no" / "such" / "dir.wav").string();
  const Other others[] = {
      {"play " + stereo + " --out '" + unwritable + "'", 1,
       "mediahost play: cannot write " + unwritable + ": No such file or directory\n"},
      {"play " + stereo + " --realtime", 2, "mediahost play: --realtime goes with --out"},
  };
  for (const Other& c : others) {
    SCOPED_TRACE(c.args);
    const CommandOutcome run = Mediahost(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    EXPECT_EQ(cehost::test::CountLines(run.err), 1u) << run.err;
  }
}

// The frame offsets of the burst file ('moov' first, 151 frames of 4096 sound samples).
std::vector<uint32_t> FrameOffsets(const fs::path& file) {
  std::vector<uint32_t> offsets;
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return offsets;
  lossless_reader::FileStream stream{};
  lossless_reader::stream_init(&stream, f);
  lossless_reader::DemuxResult demux{};
  if (lossless_reader::qtmovie_read(&stream, &demux))
    for (uint32_t i = 0; i < demux.sample_size_count; ++i) offsets.push_back(sample_file_offset(&demux, i));
  offsets.push_back(demux.media_data_offset + demux.media_data_len);  // where the last frame ends
  lossless_reader::demux_result_free(&demux);
  std::fclose(f);
  return offsets;
}

// A file cut short or damaged plays its whole frames before the damage, keeps them in OUT,
// says in one line how much played, and exits with status 3.
TEST_F(MediahostPlay, DamagedFilesPlayWhatTheyHoldAndSaySo) {
  const fs::path original = Fixture("bursts14_faststart.m4a");
  const std::vector<uint8_t> bytes = ReadFileBytes(original);
  const std::vector<uint32_t> at = FrameOffsets(original);
  ASSERT_EQ(at.size(), 152u);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    uint32_t wholeFrames;  // decoded before the damage
    const char* what;
  };
  auto cut = [&](uint32_t end) { return std::vector<uint8_t>(bytes.begin(), bytes.begin() + end); };
  std::vector<uint8_t> zeroed = bytes;
  std::fill(zeroed.begin() + at[120], zeroed.end(), 0);
  std::vector<uint8_t> element = bytes;
  element[at[60]] &= 0x1F;  // tag 0: a single channel in a stereo stream
  const Case cases[] = {
      {"header only", cut(at[0]), 0, "the file ends early"},
      {"cut inside frame 10", cut(at[10] + 5), 10, "the file ends early"},
      {"cut between frames 99 and 100", cut(at[100]), 100, "the file ends early"},
      {"cut one byte short", cut(at[151] - 1), 150, "the file ends early"},
      {"tail zeroed from frame 120", zeroed, 120, "the file is damaged"},
      {"element of frame 60 changed", element, 60, "the file is damaged"},
  };
  const fs::path in = dir_ / "damaged.m4a", out = dir_ / "out.wav";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream f(in, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
    }
    const CommandOutcome run = Mediahost("play " + Quoted(in) + " --out " + Quoted(out));
    EXPECT_EQ(run.exitCode, 3);
    const std::string prefix = "mediahost play: " + in.string() + ": " + c.what + ": played ";
    ASSERT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
    EXPECT_EQ(cehost::test::CountLines(run.err), 1u) << run.err;
    // "m:ss.hh of 0:14.00": how far the whole frames reach, to the hundredth.
    unsigned minutes = 0, seconds = 0, hundredths = 0;
    ASSERT_EQ(std::sscanf(run.err.c_str() + prefix.size(), "%u:%u.%u of 0:14.00\n", &minutes, &seconds, &hundredths), 3)
        << run.err;
    const double played = minutes * 60 + seconds + hundredths / 100.0;
    EXPECT_NEAR(played, c.wholeFrames * 4096 / 44100.0, 0.0101);
    EXPECT_NE(run.out.find("wrote " + out.string()), std::string::npos) << run.out;
    EXPECT_TRUE(Samples(out) == BurstsPcm(c.wholeFrames * 4096)) << "the whole frames before the damage";
    EXPECT_FALSE(fs::exists(out.string() + ".part"));
  }
}

// The same rule for a WAV file: one second declared, half of it there (and half a frame).
TEST_F(MediahostPlay, AWavFileCutShortPlaysWhatItHolds) {
  std::vector<uint8_t> second(8000 * 2);
  for (size_t i = 0; i < second.size(); ++i) second[i] = uint8_t(i * 13);
  const fs::path in = dir_ / "cut.wav", out = dir_ / "out.wav";
  ASSERT_TRUE(cehost::WriteWavFile(in, cehost::PcmWaveFormat(8000, 1), second.data(), second.size()));
  fs::resize_file(in, 44 + 8000 + 1);
  const CommandOutcome run = Mediahost("play " + Quoted(in) + " --out " + Quoted(out));
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.err, "mediahost play: " + in.string() + ": the file ends early: played 0:00.50 of 0:01.00\n");
  EXPECT_TRUE(Samples(out) == std::vector<uint8_t>(second.begin(), second.begin() + 8000));
}

TEST_F(MediahostPlay, OutIsNeverClobbered) {
  const std::string stereo = Quoted(Fixture("stereo44.m4a"));
  const std::vector<uint8_t> pcm = ReadFileBytes(Fixture("stereo44.pcm"));

  // A device is written, not replaced.
  CommandOutcome run = Mediahost("play " + stereo + " --out /dev/null");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  struct stat st {};
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // A FIFO is written in place, for the process that reads it: here Debian's ffmpeg, which
  // takes the streamed WAV apart on its own terms.
  const fs::path fifo = dir_ / "pipe.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cehost::test::ChildProcess reader("/usr/bin/ffmpeg",
                                    "-nostdin -v error -i " + Quoted(fifo) + " -f s16le -y " + Quoted(dir_ / "read.raw"));
  run = Mediahost("play " + stereo + " --out " + Quoted(fifo));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const CommandOutcome read = reader.Wait();
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_EQ(read.err, "");
  EXPECT_TRUE(ReadFileBytes(dir_ / "read.raw") == pcm);
  EXPECT_TRUE(fs::is_fifo(fifo));

  // A link is followed: its target gets the file and the link stays a link.
  fs::create_directory(dir_ / "real");
  fs::create_symlink("real/target.wav", dir_ / "link.wav");
  run = Mediahost("play " + stereo + " --out " + Quoted(dir_ / "link.wav"));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.wav"));
  EXPECT_TRUE(Samples(dir_ / "real" / "target.wav") == pcm);
  EXPECT_FALSE(fs::exists(dir_ / "real" / "target.wav.part"));
  EXPECT_FALSE(fs::exists(dir_ / "link.wav.part"));

  // The input itself, by its name or through a link, is refused and left alone.
  fs::copy_file(Fixture("stereo44.m4a"), dir_ / "in.m4a");
  fs::create_symlink("in.m4a", dir_ / "in_link.wav");
  for (const char* name : {"in.m4a", "in_link.wav"}) {
    SCOPED_TRACE(name);
    run = Mediahost("play " + Quoted(dir_ / "in.m4a") + " --out " + Quoted(dir_ / name));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err.rfind("mediahost play: --out " + (dir_ / name).string() + " is the input file", 0), 0u)
        << run.err;
    EXPECT_TRUE(ReadFileBytes(dir_ / "in.m4a") == ReadFileBytes(Fixture("stereo44.m4a")));
  }
}

// A signal while the file plays ends the run with 128 + the signal and leaves neither the
// output nor its .part behind.
TEST_F(MediahostPlay, ASignalEndsTheRunAndRemovesThePartialOutput) {
  const fs::path out = dir_ / "out.wav", part = dir_ / "out.wav.part";
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    // At the pace of playback, fourteen seconds take fourteen seconds.
    cehost::test::ChildProcess play(MEDIAHOST,
                                    "play " + Quoted(Fixture("bursts14.m4a")) + " --out " + Quoted(out) + " --realtime");
    // Playing: the writer has written its header and the first samples.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code ec;
    while (fs::file_size(part, ec) <= 44 || ec) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the run did not start";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(play.Signal(signal));
    const CommandOutcome run = play.Wait();
    EXPECT_EQ(run.exitCode, 128 + signal);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(MediahostPlay, HelpSaysWhatTheExitStatusesMean) {
  const CommandOutcome run = Mediahost("play --help");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out.rfind("usage: mediahost play FILE [--out OUT.wav [--realtime] | --device NAME | --null] [--start SECONDS]\n", 0), 0u)
      << run.out;
  for (const char* status : {"0 when the whole file played", "2 for bad arguments", "3 when", "130, 143 or 129"})
    EXPECT_NE(run.out.find(status), std::string::npos) << status;
  EXPECT_NE(Mediahost("--help").out.find("  play "), std::string::npos);
}

}  // namespace
