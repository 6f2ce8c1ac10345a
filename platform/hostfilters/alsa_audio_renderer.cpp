#include "adopt_new_filter.h"
#include "alsa_audio_renderer.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>

#include "cehost/text.h"
#include "hostfilter_guids.h"
#include "media_time.h"
#include "pcm_format.h"
#include "renderer_pin.h"

namespace cehost {

// What the renderer last measured of the device, for the clock and the progress display.
struct AudioPosition {
  std::mutex lock;
  // Guarded by lock.
  bool playing = false;          // the device plays: the clock follows `played`
  bool known = false;            // `played` means something (a frame was written)
  REFERENCE_TIME start = 0;      // the graph's start time: clock time of stream time 0
  REFERENCE_TIME played = 0;     // stream time being heard at `measured`
  REFERENCE_TIME written = 0;    // stream time at the end of what was written
  REFERENCE_TIME measured = 0;   // system time of that measurement
  bool ticking = false;          // the clock has answered once
  REFERENCE_TIME clock = 0;      // the clock's last answer
  REFERENCE_TIME clockSystem = 0;  // system time of that answer

  // The stream time being heard at system time `now` (lock held).
  REFERENCE_TIME HeardAt(REFERENCE_TIME now) const {
    if (!playing) return played;
    return std::min(written, played + std::max<REFERENCE_TIME>(0, now - measured));
  }

  // The clock's time at system time `now` (lock held). The renderer calls it before it
  // changes the position, so that time run on the system clock counts only from then.
  REFERENCE_TIME Tick(REFERENCE_TIME now) {
    if (!ticking) {
      ticking = true;
      clock = now;
      clockSystem = now;
    }
    REFERENCE_TIME t;
    if (playing) {
      t = start + HeardAt(now);
    } else {
      t = clock + std::max<REFERENCE_TIME>(0, now - clockSystem);
      // A device that took its data faster than real time (or finished it) has got there.
      if (known) t = std::max(t, start + played);
    }
    if (t < clock) t = clock;  // never backwards: a slow device holds the clock instead
    clock = t;
    clockSystem = now;
    return t;
  }
};

namespace {

// The system time the clock runs on between measurements (the base clock's time base).
REFERENCE_TIME SystemTime() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

void DebugLine(const std::string& text) { OutputDebugStringW(FromUtf8("ALSA audio renderer: " + text + "\r\n").c_str()); }

constexpr DWORD kMinRate = 8000;
constexpr DWORD kMaxRate = 192000;

}  // namespace

// The graph's clock while this renderer plays: see the class comment.
class CAudioDeviceClock : public CBaseReferenceClock {
 public:
  CAudioDeviceClock(std::shared_ptr<AudioPosition> position, HRESULT* phr)
      : CBaseReferenceClock(NAME("Audio device clock"), nullptr, phr), m_position(std::move(position)) {}

  REFERENCE_TIME GetPrivateTime() override {
    const REFERENCE_TIME now = SystemTime();
    std::lock_guard<std::mutex> guard(m_position->lock);
    return m_position->Tick(now);
  }

 private:
  const std::shared_ptr<AudioPosition> m_position;
};

CAlsaAudioRenderer::CAlsaAudioRenderer(const std::string& device, HRESULT* phr)
    : CBaseRenderer(CLSID_HostAlsaAudioRenderer, NAME("ALSA audio renderer"), nullptr, phr),
      m_device(device),
      m_position(std::make_shared<AudioPosition>()) {
  CAudioDeviceClock* clock = new (std::nothrow) CAudioDeviceClock(m_position, phr);
  if (!clock) {
    if (phr) *phr = E_OUTOFMEMORY;
    return;
  }
  clock->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&m_pDeviceClock));
}

CAlsaAudioRenderer::~CAlsaAudioRenderer() {
  CloseDevice();
  if (m_pDeviceClock) m_pDeviceClock->Release();
}

HRESULT CAlsaAudioRenderer::Create(const std::string& device, CAlsaAudioRenderer** renderer) {
  HRESULT hr = S_OK;
  return AdoptNewFilter(new (std::nothrow) CAlsaAudioRenderer(device, &hr), &hr, renderer);
}

STDMETHODIMP CAlsaAudioRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IReferenceClock) {
    CheckPointer(ppv, E_POINTER);
    return GetDeviceClock(reinterpret_cast<IReferenceClock**>(ppv));
  }
  return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAlsaAudioRenderer::GetDeviceClock(IReferenceClock** clock) {
  CheckPointer(clock, E_POINTER);
  *clock = m_pDeviceClock;
  if (!m_pDeviceClock) return E_UNEXPECTED;
  m_pDeviceClock->AddRef();
  return S_OK;
}

std::string CAlsaAudioRenderer::DeviceError() {
  CAutoLock lock(&m_errorLock);
  return m_error;
}

HRESULT CAlsaAudioRenderer::CheckMediaType(const CMediaType* pmt) {
  WAVEFORMATEX wfx;
  const HRESULT hr = PcmFormatFromMediaType(*pmt, &wfx);
  if (FAILED(hr)) return hr;
  if (wfx.wBitsPerSample != 16 || wfx.nChannels < 1 || wfx.nChannels > 2 || wfx.nSamplesPerSec < kMinRate ||
      wfx.nSamplesPerSec > kMaxRate)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CAlsaAudioRenderer::SetMediaType(const CMediaType* pmt) {
  CAutoLock lock(&m_InterfaceLock);
  WAVEFORMATEX wfx;
  const HRESULT hr = PcmFormatFromMediaType(*pmt, &wfx);
  if (FAILED(hr)) return hr;
  // The device is set up for one format while it is open; a change in mid-stream would
  // need it closed and opened again, losing what it holds.
  if (m_pcm.IsOpen() && (wfx.nChannels != m_format.nChannels || wfx.nSamplesPerSec != m_format.nSamplesPerSec)) {
    DebugLine("a change of format in mid-stream is refused");
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  m_format = wfx;
  return S_OK;
}

// ---- The device (interface lock held) ----

HRESULT CAlsaAudioRenderer::OpenDevice() {
  std::string why;
  const HRESULT hr = m_pcm.Open(m_device, AlsaPcm::Direction::kPlayback, m_format, &why);
  {
    CAutoLock lock(&m_errorLock);
    m_error = why;
  }
  if (FAILED(hr)) {
    DebugLine(why);
    return hr;
  }
  m_lost = false;
  m_anchored = false;
  m_framesWritten = 0;
  m_xrunsSeen = 0;
  PublishPosition();
  return S_OK;
}

void CAlsaAudioRenderer::CloseDevice() {
  m_pcm.Close();
  m_anchored = false;
  m_framesWritten = 0;
  m_xrunsSeen = 0;
  std::lock_guard<std::mutex> guard(m_position->lock);
  m_position->Tick(SystemTime());
  m_position->playing = false;
  m_position->known = false;
}

void CAlsaAudioRenderer::DeviceLost(HRESULT hr, const std::string& why) {
  if (m_lost) return;
  m_lost = true;
  {
    CAutoLock lock(&m_errorLock);
    m_error = why;
  }
  DebugLine(why);
  PublishPosition();
  m_pcm.Close();
  {
    std::lock_guard<std::mutex> guard(m_position->lock);
    m_position->Tick(SystemTime());
    m_position->playing = false;
  }
  NotifyEvent(EC_ERRORABORT, hr, 0);
}

void CAlsaAudioRenderer::PublishPosition() {
  const uint32_t delay = m_pcm.Delay();
  const bool running = m_pcm.IsRunning() && m_State == State_Running;
  const uint64_t heard = m_framesWritten > delay ? m_framesWritten - delay : 0;
  const DWORD rate = m_format.nSamplesPerSec ? m_format.nSamplesPerSec : 1;
  const uint64_t xruns = m_pcm.Xruns();
  if (xruns > m_xrunsSeen) {
    m_underruns += xruns - m_xrunsSeen;
    m_xrunsSeen = xruns;
    DebugLine("underrun on '" + m_device + "' (" + std::to_string(m_underruns) + " so far), playing on");
  }
  {
    std::lock_guard<std::mutex> guard(m_position->lock);
    AudioPosition& p = *m_position;
    const REFERENCE_TIME now = SystemTime();
    p.Tick(now);
    p.known = m_anchored;
    p.playing = m_anchored && running;
    p.played = m_rtBase + FramesToTime(heard, rate);
    p.written = m_rtBase + FramesToTime(m_framesWritten, rate);
    p.measured = now;
  }
  if (m_pDeviceClock) static_cast<CAudioDeviceClock*>(m_pDeviceClock)->TriggerThread();
}

// ---- State changes (application thread) ----

STDMETHODIMP CAlsaAudioRenderer::Pause() {
  CAutoLock lock(&m_InterfaceLock);
  const FILTER_STATE old = m_State;
  if (old == State_Stopped && m_pInputPin && m_pInputPin->IsConnected()) {
    const HRESULT hr = OpenDevice();
    if (FAILED(hr)) return hr;
  } else if (old == State_Running && m_pcm.IsOpen()) {
    std::string why;
    const HRESULT hr = m_pcm.Pause(true, &why);
    if (FAILED(hr)) DeviceLost(hr, why);
  }
  const HRESULT hr = CBaseRenderer::Pause();
  if (m_pcm.IsOpen()) PublishPosition();
  return hr;
}

STDMETHODIMP CAlsaAudioRenderer::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_InterfaceLock);
  if (m_State == State_Running) return S_OK;
  {
    std::lock_guard<std::mutex> guard(m_position->lock);
    m_position->Tick(SystemTime());
    m_position->start = tStart;
  }
  if (m_pcm.IsOpen()) {
    std::string why;
    HRESULT hr = m_pcm.Pause(false, &why);
    // The stream ended while paused: what is queued plays out before the base class
    // completes (it sends EC_COMPLETE at once when it runs after an end of stream). A
    // sample still pending is written first, and DoRenderSample plays it out.
    if (SUCCEEDED(hr) && IsEndOfStream() && !HaveCurrentSample()) hr = m_pcm.Drain(&why);
    if (FAILED(hr)) DeviceLost(hr, why);
  }
  const HRESULT hr = CBaseRenderer::Run(tStart);
  if (m_pcm.IsOpen()) PublishPosition();
  return hr;
}

STDMETHODIMP CAlsaAudioRenderer::Stop() {
  CAutoLock lock(&m_InterfaceLock);
  const HRESULT hr = CBaseRenderer::Stop();
  CloseDevice();
  return hr;
}

HRESULT CAlsaAudioRenderer::BeginFlush() {
  const HRESULT hr = CBaseRenderer::BeginFlush();
  CAutoLock lock(&m_InterfaceLock);
  if (m_pcm.IsOpen()) {
    std::string why;
    const HRESULT dropped = m_pcm.Drop(&why);
    if (FAILED(dropped)) DeviceLost(dropped, why);
  }
  m_anchored = false;
  m_framesWritten = 0;
  if (m_pcm.IsOpen()) PublishPosition();
  return hr;
}

STDMETHODIMP CAlsaAudioRenderer::GetRenderedTime(REFERENCE_TIME* pStreamTime) {
  CheckPointer(pStreamTime, E_POINTER);
  std::lock_guard<std::mutex> guard(m_position->lock);
  *pStreamTime = m_position->known ? m_position->HeardAt(SystemTime()) : 0;
  return m_position->known ? S_OK : S_FALSE;
}

// ---- Streaming (upstream thread, both locks held) ----

HRESULT CAlsaAudioRenderer::DoRenderSample(IMediaSample* pSample) {
  if (m_lost || !m_pcm.IsOpen()) return S_FALSE;  // tells upstream to stop delivering
  BYTE* data = nullptr;
  if (FAILED(pSample->GetPointer(&data))) return S_OK;
  const LONG length = pSample->GetActualDataLength();
  const uint32_t block = m_format.nBlockAlign;
  if (length <= 0 || block == 0) return S_OK;
  const uint32_t frames = static_cast<uint32_t>(length) / block;
  if (!m_anchored) {
    REFERENCE_TIME start = 0, stop = 0;
    m_rtBase = SUCCEEDED(pSample->GetTime(&start, &stop)) ? start : 0;
    m_framesWritten = 0;
    m_anchored = true;
  }
  std::string why;
  const HRESULT hr = m_pcm.Write(data, frames, &why);
  if (FAILED(hr)) {
    DeviceLost(hr, why);
    return S_FALSE;
  }
  m_framesWritten += frames;
  m_bytesWritten += uint64_t{frames} * block;
  PublishPosition();
  // The last sample, held while paused after the end of stream arrived: play it out before
  // the base class completes.
  if (m_bEOS) return PlayOut();
  return S_OK;
}

HRESULT CAlsaAudioRenderer::PlayOut() {
  std::string why;
  const HRESULT hr = m_pcm.Drain(&why);
  if (FAILED(hr)) {
    DeviceLost(hr, why);
    return S_FALSE;
  }
  PublishPosition();
  // With this renderer's clock the base class then completes at once: the clock has reached
  // the end of what was written.
  if (m_anchored) m_SignalTime = m_rtBase + FramesToTime(m_framesWritten, m_format.nSamplesPerSec);
  return S_OK;
}

HRESULT CAlsaAudioRenderer::EndOfStream() {
  if (m_lost) return S_OK;  // the error event has ended the run
  // While paused the queue waits for Run, which plays it out.
  if (m_State == State_Running && m_pcm.IsOpen() && PlayOut() != S_OK) return S_OK;
  return CBaseRenderer::EndOfStream();
}

}  // namespace cehost
