// Helpers for the video decoding scenarios: a clip's samples from the libavformat reader,
// ffmpeg's own decode of the same clip to NV12 frames, and a graph push source -> VpuDecoder ->
// frame sink that runs without a clock.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "com_ref.h"
#include "graph_test_support.h"
#include "frame_sink.h"
#include "push_source.h"
#include "testsupport.h"
#include "video_file_reader.h"

namespace cehost::test {

// The fixture clip's path.
std::filesystem::path VideoFixture(const std::string& name);

// The clip's media type and every sample, in file order; the reader's error fails the test.
struct Clip {
  CMediaType type;
  std::vector<PushBuffer> buffers;
  LONG width = 0, height = 0;
};
Clip ReadClip(const std::filesystem::path& path);

// ffmpeg's decode of the clip: every frame in display order, NV12 at the visible size.
std::vector<std::vector<BYTE>> FfmpegFrames(const std::filesystem::path& path, LONG width, LONG height);

// A graph: push source (the clip) -> VpuDecoder -> frame sink, connected, without a clock.
class DecodeGraph {
 public:
  explicit DecodeGraph(const Clip& clip, CFrameSink::FrameHandler handler = nullptr);
  ~DecodeGraph();

  // The frames shown, in order (when no handler was given).
  const std::vector<DecodedPicture>& Frames() const { return frames_; }
  HRESULT connectResult() const { return connect_; }
  // Runs to the end of the stream (EC_COMPLETE); the events seen on the way are kept.
  void RunToCompletion();
  FilterGraph* graph() const { return graph_.get(); }
  IBaseFilter* decoder() const { return decoder_.get(); }
  CFrameSink* sink() const { return sink_.get(); }
  const std::vector<LONG>& events() const { return events_; }

 private:
  Ref<FilterGraph> graph_;
  Ref<CPushSource> source_;
  Ref<IBaseFilter> decoder_;
  Ref<CFrameSink> sink_;
  std::vector<DecodedPicture> frames_;
  std::vector<LONG> events_;
  HRESULT connect_ = E_FAIL;
};

}  // namespace cehost::test
