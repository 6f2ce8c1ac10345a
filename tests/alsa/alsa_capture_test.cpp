// The ALSA capture source reading ALSA's file plugin (its infile), and the device list.
#include <gtest/gtest.h>

#include <cstdio>

#include "alsa_capture_source.h"
#include "alsa_pcm.h"
#include "alsa_test_config.h"
#include "capture_sink.h"
#include "graph_test_support.h"
#include "media_time.h"
#include "pcm_format.h"

namespace cehost::test {
namespace {

// Each test writes its feed or names a configured device through alsa_, then builds capture source
// → sink in a fresh graph.
class AlsaCaptureTest : public ::testing::Test {
 protected:
  // Writes `frames` stereo frames of distinct bytes to the capture feed file.
  std::vector<BYTE> WriteFeed(size_t frames) {
    // Four bytes per stereo frame, so the returned bytes are exactly what a full capture must
    // deliver.
    std::vector<BYTE> pcm = Ramp(frames * 4, 7);
    FILE* f = std::fopen(alsa_.Path("in.raw").c_str(), "wb");
    // EXPECT rather than ASSERT because the helper returns a value. A failed open skips the write,
    // and the byte comparison then fails.
    EXPECT_NE(f, nullptr);
    if (f) {
      std::fwrite(pcm.data(), 1, pcm.size(), f);
      std::fclose(f);
    }
    return pcm;
  }
  // A failed ASSERT returns only from Build, so each caller continues after a failed Build.
  void Build(const std::string& device, DWORD rate) {
    ASSERT_EQ(CAlsaCaptureSource::Create(device, rate, source_.out()), S_OK);
    ASSERT_EQ(CCaptureSink::Create(nullptr, sink_.out()), S_OK);
    ASSERT_EQ(FilterGraph::Create(graph_.out()), S_OK);
    ASSERT_EQ(graph_->AddFilter(source_.get(), u"Capture"), S_OK);
    ASSERT_EQ(graph_->AddFilter(sink_.get(), u"Sink"), S_OK);
    ASSERT_EQ(graph_->ConnectFilters(source_.get(), sink_.get()), S_OK);
  }

  AlsaTestConfig alsa_;
  Ref<CAlsaCaptureSource> source_;
  Ref<CCaptureSink> sink_;
  Ref<FilterGraph> graph_;
};

TEST_F(AlsaCaptureTest, YieldsTheDevicePcmStampedFromItsPosition) {
  for (const DWORD rate : {44100u, 48000u}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    // For example, 44100 + 2205 + 3 = 46308 frames, and 48000 + 2400 + 3 = 50403 frames.
    const size_t frames = rate + rate / 20 + 3;  // not a whole number of samples
    const std::vector<BYTE> pcm = WriteFeed(frames);
    Build(alsa_.Feed("in.raw"), rate);
    EXPECT_EQ(sink_->ConnectionType(), PcmType(rate, 2));
    // The limit makes the stream end after exactly `frames` frames, which is what lets EC_COMPLETE
    // arrive.
    ASSERT_EQ(source_->SetFrameLimit(frames), S_OK);
    ASSERT_EQ(graph_->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(graph_->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(graph_->Stop(), S_OK);

    EXPECT_EQ(sink_->Bytes(), pcm);
    EXPECT_EQ(source_->FramesCaptured(), frames);
    EXPECT_EQ(source_->Overruns(), 0u);
    const std::vector<CapturedSample> samples = sink_->Samples();
    ASSERT_FALSE(samples.empty());
    // A running frame count checks that each sample starts where the previous one stopped, with
    // its length taken from bytes / 4. Only the first sample may be flagged as a discontinuity.
    uint64_t frame = 0;
    for (size_t i = 0; i < samples.size(); i++) {
      const CapturedSample& s = samples[i];
      EXPECT_EQ(s.timeResult, S_OK);
      EXPECT_EQ(s.start, FramesToTime(frame, rate)) << "sample " << i;
      frame += s.bytes.size() / 4;
      EXPECT_EQ(s.stop, FramesToTime(frame, rate)) << "sample " << i;
      EXPECT_EQ(s.discontinuity, i == 0);
      EXPECT_TRUE(s.syncPoint);
    }
    // The graph is released before the next rate's Build replaces the filters.
    graph_.reset();
  }
}

TEST_F(AlsaCaptureTest, EndCaptureEndsTheStreamAfterTheSampleInHand) {
  const std::vector<BYTE> pcm = WriteFeed(44100 * 2);
  Build(alsa_.Feed("in.raw"), 44100);
  int seen = 0;
  sink_->SetSampleHook([&](IMediaSample*) {
    // EndCapture is called from inside the third delivery, so exactly three samples must arrive
    // and no fourth.
    if (++seen == 3) source_->EndCapture();
    return S_OK;
  });
  ASSERT_EQ(graph_->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(graph_->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(graph_->Stop(), S_OK);
  EXPECT_EQ(sink_->Samples().size(), 3u);
  const std::vector<BYTE> got = sink_->Bytes();
  // What arrived must be a prefix of the feed, with nothing skipped or reordered.
  EXPECT_EQ(got, std::vector<BYTE>(pcm.begin(), pcm.begin() + static_cast<long>(got.size())));
}

TEST_F(AlsaCaptureTest, OverrunIsCountedMarkedAndCaptureGoesOn) {
  // The emulated card captures in real time a signal counting its frames; the graph stalls
  // longer than the card's buffer (200 ms) on the third sample.
  Build(alsa_.Card(""), 44100);
  ASSERT_EQ(source_->SetFrameLimit(44100), S_OK);
  int seen = 0;
  sink_->SetSampleHook([&](IMediaSample*) {
    if (++seen == 3) Sleep(400);
    return S_OK;
  });
  ASSERT_EQ(graph_->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(graph_->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(graph_->Stop(), S_OK);
  // One overrun is counted, and the frame limit is still reached.
  EXPECT_EQ(source_->Overruns(), 1u);
  EXPECT_EQ(source_->FramesCaptured(), 44100u);

  // Frames run on by one within every sample and across samples, except once: where the
  // overrun lost audio, on a sample flagged as a discontinuity.
  int gaps = 0;
  int expected = -1;
  for (const CapturedSample& sample : sink_->Samples()) {
    for (size_t i = 0; i + 4 <= sample.bytes.size(); i += 4) {
      // Both channels are read as little-endian 16-bit words and must carry the same counter.
      const int left = sample.bytes[i] | (sample.bytes[i + 1] << 8), right = sample.bytes[i + 2] | (sample.bytes[i + 3] << 8);
      ASSERT_EQ(left, right);
      // The first frame only seeds expected. A mismatch may appear only at a sample's first frame,
      // on a discontinuity sample.
      if (expected >= 0 && left != expected) {
        gaps++;
        EXPECT_EQ(i, 0u) << "a gap inside a sample";
        EXPECT_TRUE(sample.discontinuity);
      }
      // The counter wraps at 15 bits, so 32767 is followed by 0.
      expected = (left + 1) & 0x7FFF;
    }
  }
  EXPECT_EQ(gaps, 1);
}

TEST_F(AlsaCaptureTest, MissingDeviceFailsTheRunWithOneLine) {
  Build("nosuchdevice", 48000);
  // The open failure surfaces at Run, not at Create.
  EXPECT_EQ(graph_->Run(), VFW_E_NO_AUDIO_HARDWARE);
  const std::string why = source_->DeviceError();
  // rfind(prefix, 0) == 0 checks that the message starts with the prefix.
  EXPECT_EQ(why.rfind("cannot open audio device 'nosuchdevice': ", 0), 0u) << why;
  CAlsaCaptureSource* other = nullptr;
  // 32000 Hz is refused when the source is created.
  EXPECT_EQ(CAlsaCaptureSource::Create("default", 32000, &other), E_INVALIDARG);
}

TEST_F(AlsaCaptureTest, DeviceListShowsWhatTheConfigurationAdvertises) {
  std::map<std::string, AlsaDeviceInfo> byName;
  // When names repeat, the last entry wins. For "feed" only its presence is checked.
  for (const AlsaDeviceInfo& d : ListAlsaDevices()) byName[d.name] = d;
  ASSERT_TRUE(byName.count("tap"));
  EXPECT_EQ(byName["tap"].description, "Test playback into a file");
  ASSERT_TRUE(byName.count("card"));
  EXPECT_EQ(byName["card"].description, "Emulated sound card");
  ASSERT_TRUE(byName.count("feed"));
}

}  // namespace
}  // namespace cehost::test
