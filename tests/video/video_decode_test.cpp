// Real clips made by Debian's ffmpeg through push source -> VpuDecoder -> frame sink: every
// displayed frame equals ffmpeg's own decode of the file (NV12 at the visible size), in display
// order, with rising times; stopping and running again decodes the same frames.
#include <gtest/gtest.h>

#include <algorithm>

#include "cehost/debug_capture.h"
#include "cehost/emulated_devices.h"
#include "cehost/text.h"
#include "video_file_source.h"
#include "vpu_decoder_filter.h"
#include "video_test_util.h"

namespace cehost::test {
namespace {

struct ClipCase {
  const char* file;
  const char* standard;  // as the decoder logs it
};

class RealClips : public ::testing::TestWithParam<ClipCase> {};

// Reads the clip's samples, has ffmpeg decode the same file, then pushes the samples through
// DecodeGraph and compares frame by frame. The counts must match exactly before any bytes are
// compared, so a dropped or extra frame fails at the size check and the log is printed with it.
TEST_P(RealClips, DecodeBitExactlyInDisplayOrder) {
  const ClipCase& c = GetParam();
  const Clip clip = ReadClip(VideoFixture(c.file));
  ASSERT_FALSE(clip.buffers.empty());
  // The reference frames are cut at the size the reader reports, so ffmpeg's NV12 planes and the
  // decoder's frames are compared at the same visible size.
  const auto expected = FfmpegFrames(VideoFixture(c.file), clip.width, clip.height);
  ASSERT_FALSE(expected.empty());

  // Created ahead of the graph, so the log checked afterwards can hold what the decoder writes
  // while connecting and running.
  DebugCapture log;
  DecodeGraph graph(clip);
  ASSERT_EQ(graph.connectResult(), S_OK);
  graph.RunToCompletion();
  // The standard's name in the log shows which of the unit's standards the decoder chose for this
  // media type.
  EXPECT_TRUE(log.Contains(c.standard)) << log.Text();

  const auto& frames = graph.Frames();
  ASSERT_EQ(frames.size(), expected.size()) << log.Text();
  for (size_t i = 0; i < frames.size(); i++) {
    EXPECT_EQ(frames[i].width, clip.width);
    EXPECT_EQ(frames[i].height, clip.height);
    // Whole-buffer vector equality: one differing byte anywhere in luma or chroma fails the frame.
    EXPECT_TRUE(frames[i].nv12 == expected[i]) << "frame " << i;
    EXPECT_TRUE(frames[i].hasTime) << "frame " << i;
    EXPECT_FALSE(frames[i].preroll) << "frame " << i;
    // Strictly greater: two frames with the same start time fail just as a time going backwards
    // does.
    if (i > 0) {
      EXPECT_GT(frames[i].start, frames[i - 1].start) << "frame " << i;
    }
  }
}

// Six cases over four standards; two AVC and two MPEG-4 containers check that the same standard is
// reached from different packagings.
INSTANTIATE_TEST_SUITE_P(
    Standards, RealClips,
    ::testing::Values(ClipCase{"avc_annexb.h264", "STD_AVC"}, ClipCase{"avc_cropped.mp4", "STD_AVC"},
                      ClipCase{"mpeg2.m2v", "STD_MPEG2"}, ClipCase{"mpeg4.m4v", "STD_MPEG4"},
                      ClipCase{"mpeg4_xvid.avi", "STD_MPEG4"}, ClipCase{"divx3.avi", "STD_DIV3"}),
    [](const ::testing::TestParamInfo<ClipCase>& info) {
      // gtest parameter names may hold only letters, digits and underscores, so "avc_annexb.h264"
      // becomes "avc_annexb_h264"; the cast to unsigned char keeps isalnum defined for bytes above
      // 127.
      std::string name = info.param.file;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// Guards the fixture itself: without out-of-order sample times the bit-exact test above would
// never exercise reordering.
TEST(VideoDecode, CroppedMp4IsReallyReorderedAndSizedForTheUnit) {
  const Clip clip = ReadClip(VideoFixture("avc_cropped.mp4"));
  // The container's samples come in decode order: a B-picture's time lies before the P-picture
  // decoded just ahead of it.
  bool reordered = false;
  // Set once any sample starts before the one ahead of it, for example times 0, 3, 1 turn it true
  // at the third sample.
  for (size_t i = 1; i < clip.buffers.size(); i++) reordered |= clip.buffers[i].start < clip.buffers[i - 1].start;
  EXPECT_TRUE(reordered);

  DebugCapture log;
  DecodeGraph graph(clip);
  ASSERT_EQ(graph.connectResult(), S_OK);
  graph.RunToCompletion();
  // The renderer's allocator holds the unit's minimum + 4 buffers, all registered.
  int minimum = 0, registered = 0;
  // Every message is tried against both formats; sscanf leaves the int untouched when the literal
  // text does not match, so each variable ends with the value from the last matching message, or 0
  // if none matched.
  for (const std::string& line : log.Messages()) {
    sscanf(line.c_str(), "STD_AVC MinCount=%d", &minimum);
    sscanf(line.c_str(), "Initialize Complete frame buffer count=%d", &registered);
  }
  ASSERT_GT(minimum, 0) << log.Text();
  // For example a minimum of 3 must give 7 registered buffers.
  EXPECT_EQ(registered, minimum + 4);
  // The same count of 20 that the seek test below expects from ffmpeg for this clip.
  EXPECT_EQ(graph.Frames().size(), 20u);
}

// The sink's default handler appends to one list that nothing clears, so after the second run the
// list holds both runs back to back; `first` is a copy taken before the second run changes the
// list.
TEST(VideoDecode, StopAndRunAgainDecodesTheSameFrames) {
  const Clip clip = ReadClip(VideoFixture("mpeg2.m2v"));
  DecodeGraph graph(clip);
  ASSERT_EQ(graph.connectResult(), S_OK);
  graph.RunToCompletion();
  const std::vector<DecodedPicture> first = graph.Frames();
  graph.RunToCompletion();
  const auto& all = graph.Frames();
  ASSERT_EQ(all.size(), 2 * first.size());
  // Frame i of the second run sits at first.size() + i and must equal frame i of the first.
  for (size_t i = 0; i < first.size(); i++) EXPECT_TRUE(all[first.size() + i].nv12 == first[i].nv12) << i;
}

// Without the sequence header the unit cannot start, so the decoder must show nothing and report
// the failure both as a graph event and in the log.
TEST(VideoDecode, AStreamTheUnitCannotStartRaisesTheEventAndShowsNothing) {
  Clip clip = ReadClip(VideoFixture("mpeg2.m2v"));
  // Pictures of the first group without the first, which alone carries the sequence header.
  clip.buffers = std::vector<PushBuffer>(clip.buffers.begin() + 1, clip.buffers.begin() + 6);
  DebugCapture log;
  DecodeGraph graph(clip);
  ASSERT_EQ(graph.connectResult(), S_OK);
  graph.RunToCompletion();
  EXPECT_TRUE(graph.Frames().empty());
  // The event list is what RunToCompletion drained from the graph; the code only has to appear
  // somewhere in it.
  EXPECT_NE(std::find(graph.events().begin(), graph.events().end(), 0x83E9), graph.events().end());
  EXPECT_TRUE(log.Contains("VPU_DEC_SEQ_HEADER fail\r\n")) << log.Text();
}

// Built by hand instead of with DecodeGraph because the seek needs CVideoFileSource reading the
// file, not a push source with fixed buffers.
TEST(VideoDecode, TheFileSourceSeeksToTheKeyFrameBeforeTheStart) {
  ASSERT_TRUE(RegisterEmulatedDevices());
  const auto path = VideoFixture("avc_cropped.mp4");
  const auto expected = FfmpegFrames(path, 168, 144);
  ASSERT_EQ(expected.size(), 20u);
  Ref<FilterGraph> graph;
  ASSERT_EQ(FilterGraph::Create(graph.out()), S_OK);
  Ref<CVideoFileSource> source;
  ASSERT_EQ(CVideoFileSource::Create(source.out()), S_OK);
  ASSERT_EQ(source->Load(FromUtf8(path.string()).c_str(), nullptr), S_OK);
  HRESULT hr = S_OK;
  Ref<IBaseFilter> decoder;
  // Same creation path as DecodeGraph: CreateInstance, then NonDelegatingQueryInterface for
  // IBaseFilter into the Ref.
  vpu_decoder::CVpuDecoder::CreateInstance(nullptr, &hr)->NonDelegatingQueryInterface(IID_IBaseFilter,
                                                                                      decoder.void_out());
  std::vector<DecodedPicture> frames;
  Ref<CFrameSink> sink;
  ASSERT_EQ(CFrameSink::Create(
                [&](const DecodedPicture& p) {
                  frames.push_back(p);
                  return S_OK;
                },
                sink.out()),
            S_OK);
  graph->AddFilter(source.get(), u"source");
  graph->AddFilter(decoder.get(), u"decoder");
  graph->AddFilter(sink.get(), u"sink");
  // With no reference clock the sink takes each frame as it arrives instead of waiting for its
  // stream time.
  graph->SetSyncSource(nullptr);
  ASSERT_EQ(graph->ConnectFilters(source.get(), decoder.get()), S_OK);
  ASSERT_EQ(graph->ConnectFilters(decoder.get(), sink.get()), S_OK);

  // 0.5 s is frame 12 of the second group, which starts with the key frame at 0.4 s.
  LONGLONG start = 5000000;
  // REFERENCE_TIME counts 100 ns units, so 5,000,000 is 0.5 s; no stop position is set, so
  // playback runs to the end of the file.
  ASSERT_EQ(graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_EQ(graph->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(graph->WaitForCompletion(20000, &code), S_OK);
  graph->Stop();
  // Decoding restarts at the key frame, ffmpeg's frame 10, and runs through frame 19, the last of
  // 20, hence 10 frames compared against expected[10 + i].
  ASSERT_EQ(frames.size(), 10u);
  for (size_t i = 0; i < frames.size(); i++) {
    EXPECT_TRUE(frames[i].nv12 == expected[10 + i]) << "frame " << 10 + i;
    if (i > 0) {
      EXPECT_GT(frames[i].start, frames[i - 1].start);
    }
  }
  // Times are relative to the new start: 4,000,000 minus 5,000,000 gives -1,000,000.
  EXPECT_EQ(frames[0].start, -1000000) << "the key frame lies 0.1 s before the new start";
}

}  // namespace
}  // namespace cehost::test
