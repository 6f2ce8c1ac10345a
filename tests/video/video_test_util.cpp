/*
 * Builds the inputs and the pipeline the video tests share: ReadClip turns a fixture file into a
 * media type and PushBuffers through VideoFileReader, FfmpegFrames runs the ffmpeg program for
 * reference NV12 frames, and DecodeGraph wires a CPushSource holding the clip's buffers to the
 * VpuDecoder filter and a CFrameSink. Failures are reported through gtest checks rather than
 * thrown, so a broken fixture yields an empty clip or frame list that callers assert on.
 * RunToCompletion may be called more than once on one graph; frames and events accumulate across
 * runs.
 */
#include "video_test_util.h"

#include "cehost/emulated_devices.h"
#include "vpu_decoder_filter.h"

namespace cehost::test {

std::filesystem::path VideoFixture(const std::string& name) { return SourcePath("tests/fixtures/video/" + name); }

Clip ReadClip(const std::filesystem::path& path) {
  Clip clip;
  std::string error;
  auto reader = VideoFileReader::Open(path.string(), &error);
  EXPECT_NE(reader, nullptr) << error;
  // A failed open returns a clip with no buffers and zero size; callers check for that with
  // ASSERT_FALSE(buffers.empty()).
  if (!reader) return clip;
  clip.type = reader->MediaType();
  clip.width = reader->Width();
  clip.height = reader->Height();
  VideoSample sample;
  while (reader->Next(&sample)) {
    PushBuffer buffer;
    buffer.bytes = sample.bytes;
    buffer.hasTime = sample.hasTime;
    buffer.start = sample.start;
    buffer.stop = sample.stop;
    buffer.syncPoint = sample.syncPoint;
    clip.buffers.push_back(std::move(buffer));
  }
  // Next returning false ends the loop both at the end of the file and on a read error; an empty
  // LastError tells the two apart.
  EXPECT_EQ(reader->LastError(), "");
  return clip;
}

std::vector<std::vector<BYTE>> FfmpegFrames(const std::filesystem::path& path, LONG width, LONG height) {
  TempDir dir;
  const std::filesystem::path out = dir / "frames.nv12";
  // "-fps_mode passthrough" keeps each decoded frame as it comes, neither duplicated nor dropped
  // to fit a constant rate, so the count can match the decoder's one for one.
  const CommandOutcome run = RunProgram(
      "ffmpeg", "-nostdin -v error -i '" + path.string() + "' -f rawvideo -pix_fmt nv12 -fps_mode passthrough '" +
                    out.string() + "'");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::vector<BYTE> all = ReadFileBytes(out);
  // Luma is width*height; chroma is half height rounded up, at the width rounded up to even. For
  // 176x144: 25344 + 176*72 = 38016 bytes; for 175x143: 25025 + 176*72 = 37697.
  const size_t frame = size_t(width) * height + size_t((width + 1) & ~1) * ((height + 1) / 2);
  std::vector<std::vector<BYTE>> frames;
  // A trailing partial frame fails this check, and the loop below leaves it out.
  EXPECT_EQ(all.size() % frame, 0u);
  for (size_t at = 0; at + frame <= all.size(); at += frame)
    frames.emplace_back(all.begin() + ptrdiff_t(at), all.begin() + ptrdiff_t(at + frame));
  return frames;
}

// Registers the emulated devices first so the decoder finds its unit. The default handler captures
// this to append to frames_, so a caller-supplied handler leaves Frames() empty.
DecodeGraph::DecodeGraph(const Clip& clip, CFrameSink::FrameHandler handler) {
  EXPECT_TRUE(RegisterEmulatedDevices());
  EXPECT_EQ(FilterGraph::Create(graph_.out()), S_OK);
  PushSourceConfig config;
  config.outputType = clip.type;
  config.buffers = clip.buffers;
  EXPECT_EQ(CPushSource::Create(std::move(config), source_.out()), S_OK);
  HRESULT hr = S_OK;
  CUnknown* decoder = vpu_decoder::CVpuDecoder::CreateInstance(nullptr, &hr);
  EXPECT_EQ(hr, S_OK);
  // A null decoder leaves decoder_ empty, and the connections below then fail instead of the test
  // crashing here.
  if (decoder) decoder->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(decoder_.out()));
  if (!handler)
    handler = [this](const DecodedPicture& picture) {
      frames_.push_back(picture);
      return S_OK;
    };
  EXPECT_EQ(CFrameSink::Create(std::move(handler), sink_.out()), S_OK);
  graph_->AddFilter(source_.get(), u"source");
  graph_->AddFilter(decoder_.get(), u"VpuDecoder");
  graph_->AddFilter(sink_.get(), u"sink");
  graph_->SetSyncSource(nullptr);
  connect_ = graph_->ConnectFilters(source_.get(), decoder_.get());
  // The second connection is tried only after the first succeeds, so connect_ keeps the first
  // failure; it starts as E_FAIL.
  if (SUCCEEDED(connect_)) connect_ = graph_->ConnectFilters(decoder_.get(), sink_.get());
}

DecodeGraph::~DecodeGraph() {
  // Guarded because FilterGraph::Create may have failed and left the Ref empty.
  if (graph_.get()) graph_->Stop();
}

// Waits up to 20 s for completion. A failing ASSERT returns early and skips the drain and Stop,
// and the destructor still stops the graph.
void DecodeGraph::RunToCompletion() {
  ASSERT_EQ(graph_->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(graph_->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // Events are appended, not replaced, so a second run's events follow the first's.
  for (LONG e : DrainEvents(graph_.get())) events_.push_back(e);
  graph_->Stop();
}

}  // namespace cehost::test
