// CAlsaAudioRenderer: the host's sound output. It plays 16-bit PCM (1 or 2 channels, 8000 to
// 192000 Hz) on an ALSA device and is the graph's reference clock, read from what the device
// has played.
//
// Use: Create with the device name ("default", "pulse", "plughw:1", ...), add it to the
// graph, connect it, and give the graph its clock (GetDeviceClock, or QueryInterface for
// IReferenceClock) so that every other renderer follows the sound.
//
// Device: opened at Pause from stopped (a device that is missing or refuses the format fails
// the Pause, and DeviceError tells why in one line), closed at Stop. Samples are written as
// soon as they arrive, on the upstream thread: the device's queue (about 200 ms) paces the
// stream, so the base class's clock scheduling is not used. Pause pauses the device with
// what it holds, Run resumes it; a device that cannot pause plays out its queue instead.
// A flush (a seek) drops the queue. End of stream plays out everything queued, then the
// base class sends EC_COMPLETE. An underrun is recovered and counted (Underruns) and play
// goes on. A device that fails (unplugged, its server gone, or no progress for
// AlsaPcm::kStallMs) sends one EC_ERRORABORT, is closed, and Receive answers S_FALSE from
// then on so that upstream stops delivering; the graph is never left waiting.
//
// Clock: while the device plays, the clock reads the graph's start time plus the stream time
// of the frame being heard: the start time of the first sample written since the device
// was (re)started, plus the frames played since, interpolated on the system clock between
// measurements and never past what was written. While the device does not play (stopped,
// paused, before the first frame, after the end) the clock runs on the system clock. It
// never goes backwards. Timestamp gaps between samples are not played as silence: frames
// are played back to back, and the clock follows them. GetRenderedTime (the graph's
// progress) is the stream time of the frame being heard.
//
// Threads: the upstream streaming thread writes (DoRenderSample and EndOfStream, with the
// interface and renderer locks held, see CBaseRenderer); the application's thread opens,
// pauses, flushes and closes the device under the interface lock, so the device (m_pcm) and
// the write counters are only touched with the interface lock held. The position shared with
// the clock is guarded by its own mutex (AudioPosition), taken last and never held while
// calling out; any thread may read the clock.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "alsa_pcm.h"
#include "refclock.h"
#include "renderer.h"

namespace cehost {

struct AudioPosition;

class CAlsaAudioRenderer : public CBaseRenderer {
 public:
  // A new renderer for the named ALSA device, with one reference.
  static HRESULT Create(const std::string& device, CAlsaAudioRenderer** renderer);

  DECLARE_IUNKNOWN
  // Adds IReferenceClock: the device clock, a separate object (its QueryInterface does not
  // lead back to the filter, so that the graph holding the clock keeps no filter alive).
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // The clock read from the device's played position; the caller releases it.
  HRESULT GetDeviceClock(IReferenceClock** clock);

  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetRenderedTime(REFERENCE_TIME* pStreamTime) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT DoRenderSample(IMediaSample* pSample) override;
  // Audio is written when it arrives; the device keeps time.
  HRESULT ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;

  const std::string& DeviceName() const { return m_device; }
  // Why the device could not be opened, or failed; empty while all is well.
  std::string DeviceError();
  uint64_t Underruns() const { return m_underruns; }
  // Bytes handed to the device since the filter was created.
  uint64_t BytesWritten() const { return m_bytesWritten; }

 private:
  CAlsaAudioRenderer(const std::string& device, HRESULT* phr);
  ~CAlsaAudioRenderer() override;

  // Interface lock held.
  HRESULT OpenDevice();
  void CloseDevice();
  // Takes the device out of use after a failure: one EC_ERRORABORT, then every sample is
  // refused.
  void DeviceLost(HRESULT hr, const std::string& why);
  // Measures the device and hands the played position to the clock.
  void PublishPosition();
  // At the end of stream: waits until the device has played everything written. S_FALSE
  // when the device failed (DeviceLost has reported it).
  HRESULT PlayOut();

  const std::string m_device;
  std::shared_ptr<AudioPosition> m_position;  // shared with the clock
  IReferenceClock* m_pDeviceClock = nullptr;   // referenced

  // Guarded by the interface lock.
  AlsaPcm m_pcm;
  WAVEFORMATEX m_format{};
  bool m_lost = false;            // the device failed: samples are refused until Stop
  bool m_anchored = false;        // a sample was written since the device was (re)started
  REFERENCE_TIME m_rtBase = 0;    // stream time of the first frame written since then
  uint64_t m_framesWritten = 0;   // frames written since then
  uint64_t m_xrunsSeen = 0;       // the device's xrun count already added to m_underruns
  std::string m_error;            // guarded by m_errorLock
  CCritSec m_errorLock;

  std::atomic<uint64_t> m_underruns{0};
  std::atomic<uint64_t> m_bytesWritten{0};
};

}  // namespace cehost
