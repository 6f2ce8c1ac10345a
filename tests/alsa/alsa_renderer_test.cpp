// The ALSA audio renderer through ALSA's file plugin (what was written, exactly) and the
// emulated card (what was heard, in real time).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "alsa_audio_renderer.h"
#include "alsa_test_config.h"
#include "graph_test_support.h"
#include "media_time.h"
#include "pcm_format.h"
#include "push_source.h"
#include "test_filters.h"

namespace cehost::test {
namespace {

using std::chrono::milliseconds;

// `seconds` of PCM in 100 ms buffers, stamped from 0, each byte different from its
// neighbours; every buffer waits `delayMs[i]` before it is delivered when given.
PushSourceConfig Script(DWORD rate, WORD channels, double seconds, std::vector<BYTE>* all,
                        const std::map<size_t, DWORD>& delayMs = {}) {
  // block is bytes per frame and step is 100 ms of frames. For 44100 Hz stereo over 1.05 s, frames
  // = 46305 and step = 4410, giving ten full buffers and an eleventh of 2205 frames.
  PushSourceConfig config;
  config.outputType = PcmType(rate, channels);
  const size_t block = 2u * channels, frames = static_cast<size_t>(seconds * rate), step = rate / 10;
  *all = Ramp(frames * block);
  for (size_t first = 0, i = 0; first < frames; first += step, i++) {
    // Only the last buffer can be shorter than step.
    const size_t n = std::min(step, frames - first);
    PushBuffer b;
    b.bytes.assign(all->begin() + static_cast<long>(first * block), all->begin() + static_cast<long>((first + n) * block));
    b.hasTime = true;
    b.start = FramesToTime(first, rate);
    b.stop = FramesToTime(first + n, rate);
    // delayMs is keyed by buffer index: {5, 500} delays the sixth buffer by 500 ms.
    if (auto it = delayMs.find(i); it != delayMs.end()) b.delayMs = it->second;
    config.buffers.push_back(std::move(b));
  }
  return config;
}

// A missing file reads as 0, so WaitUntil can poll before the device has created it.
size_t FileSize(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<size_t>(size);
}

class AlsaRendererTest : public ::testing::Test {
 protected:
  // Source → renderer on `device`, with the renderer's clock as the graph's.
  void Build(IBaseFilter* source, const std::string& device) {
    ASSERT_EQ(CAlsaAudioRenderer::Create(device, renderer_.out()), S_OK);
    ASSERT_EQ(FilterGraph::Create(graph_.out()), S_OK);
    ASSERT_EQ(graph_->AddFilter(source, u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer_.get(), u"Audio renderer"), S_OK);
    ASSERT_EQ(graph_->ConnectFilters(source, renderer_.get()), S_OK);
    // The renderer's device clock is set as the graph's clock, so ClockNow reads the same time
    // base the graph uses.
    ASSERT_EQ(renderer_->GetDeviceClock(clock_.out()), S_OK);
    ASSERT_EQ(graph_->SetSyncSource(clock_.get()), S_OK);
  }
  void BuildPush(PushSourceConfig config, const std::string& device) {
    ASSERT_EQ(CPushSource::Create(std::move(config), push_.out()), S_OK);
    Build(push_.get(), device);
  }
  // EXPECT rather than ASSERT, so the event code is still returned after a failed Run. The wait
  // times out after 10 s.
  LONG RunToCompletion() {
    EXPECT_EQ(graph_->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(graph_->WaitForCompletion(10000, &code), S_OK);
    return code;
  }
  REFERENCE_TIME ClockNow() {
    REFERENCE_TIME t = 0;
    clock_->GetTime(&t);
    return t;
  }
  REFERENCE_TIME Rendered() {
    REFERENCE_TIME t = 0;
    renderer_->GetRenderedTime(&t);
    return t;
  }

  AlsaTestConfig alsa_;
  Ref<CPushSource> push_;
  Ref<CAlsaAudioRenderer> renderer_;
  Ref<IReferenceClock> clock_;
  Ref<FilterGraph> graph_;
};

struct Format {
  DWORD rate;
  WORD channels;
};

TEST_F(AlsaRendererTest, WritesExactlyTheSourcePcmInEveryFormat) {
  // Each format writes its own tap file, whose contents must equal the script's bytes exactly once
  // the graph is released.
  for (const Format f : {Format{44100, 2}, Format{48000, 1}, Format{22050, 2}, Format{8000, 1}}) {
    SCOPED_TRACE(std::to_string(f.rate) + " Hz, " + std::to_string(f.channels) + " channels");
    const std::string file = "tap" + std::to_string(f.rate) + ".raw";
    std::vector<BYTE> pcm;
    BuildPush(Script(f.rate, f.channels, 1.05, &pcm), alsa_.Tap(file));
    EXPECT_EQ(RunToCompletion(), EC_COMPLETE);
    EXPECT_EQ(graph_->Stop(), S_OK);
    graph_.reset();
    EXPECT_EQ(ReadFileBytes(alsa_.Path(file)), pcm);
    EXPECT_EQ(renderer_->Underruns(), 0u);
  }
}

// 0.8 s of audio must take at least 750 ms, which leaves a 50 ms allowance below real time. The
// heard file must already be complete when EC_COMPLETE arrives.
TEST_F(AlsaRendererTest, EndOfStreamCompletesOnlyOnceEverythingWasHeard) {
  std::vector<BYTE> pcm;
  BuildPush(Script(44100, 2, 0.8, &pcm), alsa_.Card("heard.raw"));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(RunToCompletion(), EC_COMPLETE);
  // Heard in full before EC_COMPLETE, and in real time rather than dumped.
  EXPECT_EQ(FileSize(alsa_.Path("heard.raw")), pcm.size());
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(750));
  EXPECT_EQ(graph_->Stop(), S_OK);
  EXPECT_EQ(ReadFileBytes(alsa_.Path("heard.raw")), pcm);
}

TEST_F(AlsaRendererTest, PauseAndResumeLoseAndRepeatNothing) {
  for (const bool canPause : {true, false}) {
    SCOPED_TRACE(canPause ? "card that pauses" : "card that cannot pause");
    const std::string heard = canPause ? "paused.raw" : "played_out.raw";
    std::vector<BYTE> pcm;
    BuildPush(Script(44100, 2, 1.5, &pcm), alsa_.Card(heard, canPause));
    ASSERT_EQ(graph_->Run(), S_OK);
    // A third of the bytes is 88200 of 264600, which is 0.5 s of the 1.5 s script.
    ASSERT_TRUE(WaitUntil([&] { return FileSize(alsa_.Path(heard)) >= pcm.size() / 3; }));
    ASSERT_EQ(graph_->Pause(), S_OK);
    const size_t atPause = FileSize(alsa_.Path(heard));
    const REFERENCE_TIME progressAtPause = Rendered();
    std::this_thread::sleep_for(milliseconds(300));
    // Only a card that can pause is checked for standing still. Both cards must end with every
    // byte heard once.
    if (canPause) {
      EXPECT_EQ(FileSize(alsa_.Path(heard)), atPause);
      EXPECT_EQ(Rendered(), progressAtPause);  // the progress display stands still
    }
    EXPECT_EQ(RunToCompletion(), EC_COMPLETE);
    EXPECT_EQ(graph_->Stop(), S_OK);
    EXPECT_EQ(ReadFileBytes(alsa_.Path(heard)), pcm);
    EXPECT_EQ(renderer_->Underruns(), 0u);
    graph_.reset();
  }
}

// 3 s at 8 kHz is 24000 frames. The wait is for 8000 bytes, which is 4000 frames or 0.5 s. The
// seek to 2 s lands on frame 16000, leaving 8000 frames.
TEST_F(AlsaRendererTest, SeekWhilePlayingDropsWhatWasQueued) {
  // 8 kHz mono, each sample valued by its frame number (CToneSource).
  Ref<CToneSource> tone(CToneSource::Create(3 * UNITS));
  Build(tone.get(), alsa_.Card("heard.raw"));
  ASSERT_EQ(graph_->Run(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return FileSize(alsa_.Path("heard.raw")) >= 2 * 4000; }));
  LONGLONG to = 2 * UNITS;
  ASSERT_EQ(graph_->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  // The card was paused across the seek and its queue dropped: nothing from before the
  // seek is heard once it has returned (a few frames from after it may be already).
  const size_t heardAtReturn = FileSize(alsa_.Path("heard.raw")) / 2;
  LONG code = 0;
  ASSERT_EQ(graph_->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ASSERT_EQ(graph_->Stop(), S_OK);

  const std::vector<unsigned char> bytes = ReadFileBytes(alsa_.Path("heard.raw"));
  std::vector<int16_t> heard(bytes.size() / 2);
  std::memcpy(heard.data(), bytes.data(), heard.size() * 2);
  size_t split = 0;  // frames 0, 1, 2, ... up to here, then 16000, 16001, ... to the end
  while (split < heard.size() && heard[split] == static_cast<int16_t>(split)) split++;
  EXPECT_GE(split, 4000u);
  EXPECT_LE(split, heardAtReturn) << "frames queued before the seek were heard after it";
  // Everything after split must be frames 16000 to 23999, each heard once.
  ASSERT_EQ(heard.size(), split + 8000) << "the new stream was not heard exactly once";
  for (size_t i = split; i < heard.size(); i++)
    ASSERT_EQ(heard[i], static_cast<int16_t>(16000 + i - split)) << "frame " << i;
}

TEST_F(AlsaRendererTest, ClockAndProgressFollowThePlayedPosition) {
  std::vector<BYTE> pcm;
  BuildPush(Script(44100, 2, 3.0, &pcm), alsa_.Card("heard.raw"));
  ASSERT_EQ(graph_->Run(), S_OK);
  // The wait is for 22050 frames (0.5 s) to be heard.
  ASSERT_TRUE(WaitUntil([&] { return FileSize(alsa_.Path("heard.raw")) >= 44100 * 4 / 2; }));
  // The card notes what it played whenever ALSA asks it, about once a period: one period
  // (50 ms) is as close as the heard file can tell.
  const REFERENCE_TIME period = 50 * 10000;
  auto heardTime = [&] { return FramesToTime(FileSize(alsa_.Path("heard.raw")) / 4, 44100); };
  const REFERENCE_TIME clock0 = ClockNow(), heard0 = heardTime();
  for (int i = 0; i < 5; i++) {
    std::this_thread::sleep_for(milliseconds(300));
    const REFERENCE_TIME clock = ClockNow(), heard = heardTime(), progress = Rendered();
    // Clock deltas are compared with heard deltas, and progress with the absolute heard time, each
    // within one 50 ms period.
    EXPECT_NEAR(static_cast<double>(clock - clock0), static_cast<double>(heard - heard0), period);
    EXPECT_NEAR(static_cast<double>(progress), static_cast<double>(heard), period);
  }
  EXPECT_EQ(RunToCompletion(), EC_COMPLETE);
}

TEST_F(AlsaRendererTest, UnderrunIsCountedAndPlayGoesOn) {
  std::vector<BYTE> pcm;
  // Upstream stalls for longer than the device's queue (200 ms) before the sixth buffer.
  BuildPush(Script(44100, 2, 1.0, &pcm, {{5, 500}}), alsa_.Card("heard.raw"));
  const REFERENCE_TIME clockStart = ClockNow();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(RunToCompletion(), EC_COMPLETE);
  const REFERENCE_TIME clockRun = ClockNow() - clockStart;
  // Nanoseconds / 100 gives reference-time units, the same as the clock.
  const REFERENCE_TIME wallRun = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count() / 100;
  EXPECT_EQ(renderer_->Underruns(), 1u);
  // The clock stood still while the device had nothing to play.
  EXPECT_LT(clockRun, wallRun - 200 * 10000);
  EXPECT_EQ(graph_->Stop(), S_OK);
  EXPECT_EQ(ReadFileBytes(alsa_.Path("heard.raw")), pcm);
}

TEST_F(AlsaRendererTest, VanishingDeviceGivesOneErrorEventAndNoHang) {
  std::vector<BYTE> pcm;
  BuildPush(Script(44100, 2, 3.0, &pcm), alsa_.Card("heard.raw", true, 300));
  // The run ends with EC_ERRORABORT. After a further 300 ms exactly one event must be queued, the
  // message must be a single line starting with the device prefix, and not all of the audio may
  // have been heard.
  EXPECT_EQ(RunToCompletion(), EC_ERRORABORT);
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(DrainEvents(graph_.get()), std::vector<LONG>{EC_ERRORABORT});
  EXPECT_EQ(graph_->Stop(), S_OK);
  const std::string why = renderer_->DeviceError();
  EXPECT_EQ(why.rfind("audio device 'card:", 0), 0u) << why;
  EXPECT_EQ(why.find('\n'), std::string::npos);
  EXPECT_LT(FileSize(alsa_.Path("heard.raw")), pcm.size());
}

TEST_F(AlsaRendererTest, MissingDeviceFailsTheRunWithOneLine) {
  std::vector<BYTE> pcm;
  BuildPush(Script(44100, 2, 0.5, &pcm), "nosuchdevice");
  // Opening the device fails at Run with a one-line message.
  EXPECT_EQ(graph_->Run(), VFW_E_NO_AUDIO_HARDWARE);
  const std::string why = renderer_->DeviceError();
  EXPECT_EQ(why.rfind("cannot open audio device 'nosuchdevice': ", 0), 0u) << why;
  EXPECT_EQ(why.find('\n'), std::string::npos);
}

TEST_F(AlsaRendererTest, GraphTakesTheRendererClockByDefault) {
  std::vector<BYTE> pcm;
  BuildPush(Script(44100, 2, 0.1, &pcm), alsa_.Tap("x.raw"));
  // The sync source is cleared first, so only SetDefaultSyncSource can have picked the renderer's
  // clock that the source then reports.
  ASSERT_EQ(graph_->SetSyncSource(nullptr), S_OK);
  ASSERT_EQ(graph_->SetDefaultSyncSource(), S_OK);
  Ref<IReferenceClock> used;
  ASSERT_EQ(push_->GetSyncSource(used.out()), S_OK);
  EXPECT_EQ(used.get(), clock_.get());
}

TEST_F(AlsaRendererTest, RefusesWhatTheDeviceIsNotGiven) {
  // Only CheckMediaType is exercised, on a renderer never added to a graph. Rates 4000 and 384000
  // and six channels are refused, while 96000 Hz stereo is accepted.
  ASSERT_EQ(CAlsaAudioRenderer::Create(alsa_.Tap("x.raw"), renderer_.out()), S_OK);
  for (const CMediaType& mt : {PcmType(44100, 2, 8), PcmType(44100, 2, 24), PcmType(44100, 6), PcmType(4000, 1),
                               PcmType(384000, 2)})
    EXPECT_EQ(renderer_->CheckMediaType(&mt), VFW_E_TYPE_NOT_ACCEPTED);
  const CMediaType ok = PcmType(96000, 2);
  EXPECT_EQ(renderer_->CheckMediaType(&ok), S_OK);
}

}  // namespace
}  // namespace cehost::test
