// mediahost decode end to end: a clip's frames written as ffmpeg decodes them, PNG snapshots,
// and one clear line (and no output file) for every file it cannot decode.
#include <gtest/gtest.h>

#include "test_registry.h"
#include "testsupport.h"

namespace cehost::test {
namespace {

std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// The output must equal, byte for byte, ffmpeg's raw NV12 of the same clip; passthrough keeps
// ffmpeg from dropping or repeating frames.
TEST(MediahostDecode, WritesTheFramesFfmpegDecodes) {
  ScopedTestRegistry registry;
  TempDir dir;
  const auto clip = SourcePath("tests/fixtures/video/avc_cropped.mp4");
  const CommandOutcome run =
      RunProgram(MEDIAHOST, "decode " + Quoted(clip) + " --out " + Quoted(dir / "out.nv12") + " --png " +
                                Quoted(dir / "png"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("20 frames, 168x144 NV12"), std::string::npos) << run.out;
  const CommandOutcome ref = RunProgram(
      "ffmpeg", "-nostdin -v error -i " + Quoted(clip) + " -f rawvideo -pix_fmt nv12 -fps_mode passthrough " +
                    Quoted(dir / "ref.nv12"));
  ASSERT_EQ(ref.exitCode, 0) << ref.err;
  EXPECT_TRUE(ReadFileBytes(dir / "out.nv12") == ReadFileBytes(dir / "ref.nv12"));
  // A snapshot named 000020 and none named 000021 match the 20 frames reported.
  EXPECT_TRUE(std::filesystem::exists(dir / "png" / "frame_000020.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "png" / "frame_000021.png"));
}

TEST(MediahostDecode, RefusesWhatItCannotDecodeInOneLine) {
  ScopedTestRegistry registry;
  TempDir dir;
  // Codecs the video unit does not decode, made by Debian's ffmpeg.
  struct Made {
    const char* file;
    const char* codec;
    const char* says;
  };
  const Made made[] = {{"wmv2.avi", "wmv2", "no registered decoder"},
                       {"h263.avi", "h263", "no registered decoder"},
                       {"rv20.rm", "rv20", "no registered decoder"}};
  for (const Made& m : made) {
    // The fixtures are made at run time, three frames of a test pattern per codec, so ffmpeg must
    // be on the PATH.
    const CommandOutcome make = RunProgram(
        "ffmpeg", "-nostdin -v error -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 3 -c:v " +
                      std::string(m.codec) + " " + Quoted(dir / m.file));
    ASSERT_EQ(make.exitCode, 0) << make.err;
  }
  // Besides the made files there is a text file with no video and a zero-byte file, which opening
  // with "w" and closing at once creates.
  std::FILE* text = std::fopen((dir / "notes.txt").c_str(), "w");
  std::fputs("not a video\n", text);
  std::fclose(text);
  std::fclose(std::fopen((dir / "empty.mp4").c_str(), "w"));

  struct Case {
    std::string file;
    std::string says;
  };
  std::vector<Case> cases = {
      {"notes.txt", "no registered source reads this kind of file"}, {"empty.mp4", "the file is empty"}, {"missing.mp4", "missing.mp4: "}};
  // The made files are checked with the same expectations as the hand-written cases.
  for (const Made& m : made) cases.push_back({m.file, m.says});
  for (const Case& c : cases) {
    const CommandOutcome run = RunProgram(MEDIAHOST, "decode " + Quoted(dir / c.file) + " --out " + Quoted(dir / "out.nv12"));
    EXPECT_EQ(run.exitCode, 1) << c.file;
    // Exactly one newline on standard error, whatever the failure.
    EXPECT_EQ(CountLines(run.err), 1u) << c.file << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.file << ": " << run.err;
    // Every case uses the same output path, and no failure may create it.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.nv12")) << c.file;
  }
  // Leaving out --out exits with 2, and the message names the missing option.
  const CommandOutcome usage = RunProgram(MEDIAHOST, "decode " + Quoted(dir / "wmv2.avi"));
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_NE(usage.err.find("--out"), std::string::npos);
}

}  // namespace
}  // namespace cehost::test
