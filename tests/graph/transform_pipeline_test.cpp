// A transform filter written on CTransformFilter, run through the graph between the host's
// push source and capture sink: type negotiation, what the base Receive copies, drops,
// failures, stream events and completion.
#include <gtest/gtest.h>

#include <cstring>

#include "capture_sink.h"
#include "graph_test_support.h"
#include "push_source.h"
#include "test_filters.h"

namespace cehost::test {
namespace {

// A buffer with no times or flags set, holding the bytes of Ramp(n, from); tests set fields on it
// afterwards.
PushBuffer Buffer(size_t n, size_t from) {
  PushBuffer b;
  b.bytes = Ramp(n, from);
  return b;
}

// Reads the i-th native 16-bit value, which starts at byte 2 * i, through memcpy so alignment does
// not matter.
int16_t Sample16(const std::vector<BYTE>& bytes, size_t i) {
  int16_t v;
  std::memcpy(&v, bytes.data() + 2 * i, 2);
  return v;
}

class TransformPipeline : public testing::Test {
 protected:
  // Builds source → gain → sink for 8 kHz mono PCM. A failing ASSERT here returns from Build
  // alone, not from the test that called it.
  void Build(std::vector<PushBuffer> buffers) {
    ASSERT_EQ(FilterGraph::Create(graph_.out()), S_OK);
    PushSourceConfig config;
    config.outputType = PcmType(8000, 1);
    config.buffers = std::move(buffers);
    ASSERT_EQ(CPushSource::Create(std::move(config), source_.out()), S_OK);
    gain_ = Ref<CGainTransform>(CGainTransform::Create());
    ASSERT_EQ(CCaptureSink::Create(nullptr, sink_.out()), S_OK);
    ASSERT_EQ(graph_->AddFilter(source_.get(), u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(gain_.get(), u"Gain"), S_OK);
    ASSERT_EQ(graph_->AddFilter(sink_.get(), u"Sink"), S_OK);
    ASSERT_EQ(graph_->ConnectFilters(source_.get(), gain_.get()), S_OK);
    ASSERT_EQ(graph_->ConnectFilters(gain_.get(), sink_.get()), S_OK);
  }
  // Stops only if a graph exists, since Build may have failed before the graph was created.
  void TearDown() override {
    if (graph_.get()) graph_->Stop();
  }
  Ref<FilterGraph> graph_;
  Ref<CPushSource> source_;
  Ref<CGainTransform> gain_;
  Ref<CCaptureSink> sink_;
};

// Three buffers test what the base Receive copies. The first has stream and media times, sync
// point and discontinuity. The second has only stream times and preroll. The third has nothing.
TEST_F(TransformPipeline, NegotiatesTypesAndCopiesTimesAndFlags) {
  std::vector<PushBuffer> buffers;
  buffers.push_back(Buffer(64, 0));
  buffers.back().hasTime = true;
  buffers.back().start = 0;
  buffers.back().stop = 40000;
  buffers.back().hasMediaTime = true;
  buffers.back().mediaStart = 0;
  buffers.back().mediaStop = 32;
  buffers.back().syncPoint = true;
  buffers.back().discontinuity = true;
  buffers.push_back(Buffer(64, 64));
  buffers.back().hasTime = true;
  buffers.back().start = 40000;
  buffers.back().stop = 80000;
  buffers.back().preroll = true;
  buffers.push_back(Buffer(64, 128));  // no time at all
  Build(std::move(buffers));

  // The transform's pins are the base's, and its output offers the input's type.
  IPin* pin = nullptr;
  // These pin names belong to the CTransformFilter base; this file does not choose them.
  ASSERT_EQ(gain_->FindPin(u"XForm In", &pin), S_OK);
  pin->Release();
  ASSERT_EQ(gain_->FindPin(u"Out", &pin), S_OK);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(pin->ConnectionMediaType(&mt), S_OK);
  // The output pin's type equals the source's because GetMediaType offers only the input's
  // connected type.
  EXPECT_TRUE(CMediaType(mt) == PcmType(8000, 1));
  FreeMediaType(mt);
  pin->Release();
  EXPECT_TRUE(sink_->ConnectionType() == PcmType(8000, 1));

  ASSERT_EQ(graph_->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(graph_->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);

  const std::vector<CapturedSample> samples = sink_->Samples();
  ASSERT_EQ(samples.size(), 3u);
  const std::vector<BYTE> in = Ramp(64, 0);
  // 64 bytes hold 32 values; each output value must be the negation of the input value at the same
  // index.
  for (size_t i = 0; i < 32; i++)
    EXPECT_EQ(Sample16(samples[0].bytes, i), static_cast<int16_t>(-Sample16(in, i))) << i;

  // Sample 0 keeps all of its own times and flags and gains no preroll, so they are copied sample
  // by sample.
  EXPECT_EQ(samples[0].timeResult, S_OK);
  EXPECT_EQ(samples[0].stop, 40000);
  EXPECT_TRUE(samples[0].hasMediaTime);
  EXPECT_EQ(samples[0].mediaStop, 32);
  EXPECT_TRUE(samples[0].syncPoint);
  EXPECT_TRUE(samples[0].discontinuity);
  EXPECT_FALSE(samples[0].preroll);

  EXPECT_EQ(samples[1].start, 40000);
  EXPECT_TRUE(samples[1].preroll);
  EXPECT_FALSE(samples[1].syncPoint);
  // Only stream times were set on the second buffer, and no media time shows up downstream.
  EXPECT_FALSE(samples[1].hasMediaTime);

  // The third buffer had no times, and its copy has none either: GetTime answers
  // VFW_E_SAMPLE_TIME_NOT_SET.
  EXPECT_EQ(samples[2].timeResult, VFW_E_SAMPLE_TIME_NOT_SET);

  const std::vector<CaptureEvent> events = sink_->Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, CaptureEvent::kEndOfStream);
  // One streaming run: StartStreaming has happened by completion, and StopStreaming only once the
  // graph stops.
  EXPECT_EQ(gain_->Started(), 1);
  ASSERT_EQ(graph_->Stop(), S_OK);
  EXPECT_EQ(gain_->Stopped(), 1);
}

// Five 16-byte buffers. Because AnswerFor counts from 0 as seen_ does, buffer 1 is dropped and
// buffer 3 fails.
TEST_F(TransformPipeline, SFalseDropsAndFailuresReachUpstream) {
  std::vector<PushBuffer> buffers;
  for (size_t i = 0; i < 5; i++) buffers.push_back(Buffer(16, i * 16));
  Build(std::move(buffers));
  gain_->AnswerFor(1, S_FALSE);
  gain_->AnswerFor(3, E_ACCESSDENIED);

  ASSERT_EQ(graph_->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(graph_->WaitForCompletion(5000, &code), S_OK);
  // The failure aborts the run, so completion reports EC_ERRORABORT rather than EC_COMPLETE.
  EXPECT_EQ(code, EC_ERRORABORT);

  // Samples 0 and 2 came through; 1 was dropped; 3 failed and the source stopped there.
  const std::vector<CapturedSample> samples = sink_->Samples();
  // samples[1] is source buffer 2, so its first value must be the negation of the first value of
  // Ramp(16, 32).
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[1].bytes.size(), 16u);
  EXPECT_EQ(Sample16(samples[1].bytes, 0), static_cast<int16_t>(-Sample16(Ramp(16, 32), 0)));
  // Buffers 0, 1 and 2 make the count of 3; the failing buffer 3 is not counted, and buffer 4 is
  // never sent.
  EXPECT_EQ(source_->PiecesDelivered(), 3);  // a drop still counts as delivered upstream

  bool qualityChange = false, errorAbort = false;
  LONG event;
  LONG_PTR p1, p2;
  // A timeout of 0 drains the queued events without waiting. The drop raises EC_QUALITY_CHANGE,
  // and the abort carries the transform's failure as its first parameter.
  while (graph_->GetEvent(&event, &p1, &p2, 0) == S_OK) {
    qualityChange |= event == EC_QUALITY_CHANGE;
    if (event == EC_ERRORABORT) {
      errorAbort = true;
      EXPECT_EQ(static_cast<HRESULT>(p1), E_ACCESSDENIED);
    }
  }
  EXPECT_TRUE(qualityChange);
  EXPECT_TRUE(errorAbort);
}

// A seek while running: the source flushes, stops and restarts its worker; the flush and
// the new segment pass through the transform; the data starts again at the new position.
TEST(TransformSeek, FlushAndNewSegmentTravelDownstream) {
  // A 10 s tone passes through the gain into the sink, with a manual clock so the test decides
  // when samples may be rendered.
  Ref<FilterGraph> graph;
  ASSERT_EQ(FilterGraph::Create(graph.out()), S_OK);
  Ref<CToneSource> source(CToneSource::Create(10 * UNITS));
  Ref<CGainTransform> gain(CGainTransform::Create());
  Ref<CCaptureSink> sink;
  ASSERT_EQ(CCaptureSink::Create(nullptr, sink.out()), S_OK);
  Ref<ManualClock> clock(ManualClock::Create());
  ASSERT_EQ(graph->AddFilter(source.get(), u"Tone"), S_OK);
  ASSERT_EQ(graph->AddFilter(gain.get(), u"Gain"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.get(), u"Sink"), S_OK);
  ASSERT_EQ(graph->ConnectFilters(source.get(), gain.get()), S_OK);
  ASSERT_EQ(graph->ConnectFilters(gain.get(), sink.get()), S_OK);
  // With this clock set, the sink holds the first sample until the clock advances, so the seek
  // below happens while data is in flight.
  ASSERT_EQ(graph->SetSyncSource(clock.get()), S_OK);

  // The clock stands still: the first sample waits in the sink for its time.
  ASSERT_EQ(graph->Run(), S_OK);
  EXPECT_TRUE(sink->Samples().empty());

  LONGLONG start = 5 * UNITS;
  // The seek to 5 s happens while running; the stop stays at the 10 s duration.
  ASSERT_EQ(graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  // Advancing far beyond 10 s releases every waiting sample, so the run can complete.
  clock->Advance(100 * UNITS);
  LONG code = 0;
  ASSERT_EQ(graph->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);

  const std::vector<CaptureEvent> events = sink->Events();
  std::vector<CaptureEvent::Kind> kinds;
  // Consecutive samples collapse into one kSample entry, so the list shows the order of events,
  // not how many samples arrived.
  for (const CaptureEvent& e : events)
    if (kinds.empty() || e.kind != CaptureEvent::kSample || kinds.back() != CaptureEvent::kSample) kinds.push_back(e.kind);
  const std::vector<CaptureEvent::Kind> expected = {CaptureEvent::kNewSegment, CaptureEvent::kBeginFlush,
                                                    CaptureEvent::kEndFlush,   CaptureEvent::kNewSegment,
                                                    CaptureEvent::kSample,     CaptureEvent::kEndOfStream};
  EXPECT_EQ(kinds, expected);
  // events[3] is the second NewSegment; the index holds because the expected kinds show no sample
  // reached the sink before the flush.
  EXPECT_EQ(events[0].start, 0);
  EXPECT_EQ(events[3].start, 5 * UNITS);
  EXPECT_EQ(events[3].stop, 10 * UNITS);

  // After the seek: 5 s in 100 ms samples, stamped from 0 again, from frame 40000 on.
  const std::vector<CapturedSample> samples = sink->Samples();
  // The 5 s left at 100 ms a sample make 50 samples; frame 40000 is 5 s × 8000 Hz.
  ASSERT_EQ(samples.size(), 50u);
  EXPECT_EQ(samples[0].start, 0);
  EXPECT_TRUE(samples[0].discontinuity);
  EXPECT_EQ(samples[0].mediaStart, 40000);
  EXPECT_FALSE(samples[1].discontinuity);
  EXPECT_EQ(samples.back().stop, 5 * UNITS);

  const CToneSource::Counts counts = source->GetCounts();
  EXPECT_EQ(counts.threadCreates, 1);  // the worker was stopped and restarted, not recreated
  // One start for the first run and one for the restart after the seek; the single SetPositions
  // accounts for the one changeStarts.
  EXPECT_EQ(counts.startPlays, 2);
  EXPECT_EQ(counts.changeStarts, 1);
  ASSERT_EQ(graph->Stop(), S_OK);
}

}  // namespace
}  // namespace cehost::test
