/*
 * Records 16-bit stereo audio from an ALSA device and delivers it as timed samples on one output
 * pin. The filter holds the device name, the fixed format, the frame limit and the counters shared
 * with any thread. The nested stream opens its own AlsaPcm when the worker thread starts, fills
 * each sample with short reads and stamps it from the running frame count, then closes the device
 * when the worker ends. A pending command or EndCapture cuts a sample short. A device failure
 * after some frames is held back and returned by the next FillBuffer.
 */
#include "adopt_new_filter.h"
#include "alsa_capture_source.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "alsa_pcm.h"
#include "cehost/text.h"
#include "hostfilter_guids.h"
#include "media_time.h"
#include "pcm_format.h"
#include "sourcestream.h"

namespace cehost {
namespace {

// Length of one delivered sample: 4800 frames (19200 bytes) at 48000 Hz.
constexpr DWORD kSampleMs = 100;
constexpr LONG kBuffers = 8;
// How long one read waits for data before the worker looks for commands again.
constexpr int kReadWaitMs = 20;

void DebugLine(const std::string& text) { OutputDebugStringW(FromUtf8("ALSA capture source: " + text + "\r\n").c_str()); }

WAVEFORMATEX StereoFormat(DWORD rate) {
  // Two channels of 2 bytes each give a block of 4 bytes and rate * 4 bytes per second.
  return WAVEFORMATEX{WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
}

}  // namespace

class CAlsaCaptureSource::CAlsaCaptureStream : public CSourceStream {
 public:
  CAlsaCaptureStream(CAlsaCaptureSource* filter, HRESULT* phr)
      : CSourceStream(NAME("ALSA capture stream"), phr, filter, u"Output"), m_source(filter) {}

  HRESULT GetMediaType(CMediaType* pmt) override { return MediaTypeFromPcmFormat(m_source->m_format, pmt); }

  // Each buffer holds one sample's frames; fails when the allocator grants less than that.
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) override {
    const LONG bytes = static_cast<LONG>(FramesPerSample() * m_source->m_format.nBlockAlign);
    request->cBuffers = std::max(request->cBuffers, kBuffers);
    request->cbBuffer = bytes;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < bytes ? E_FAIL : S_OK;
  }

 protected:
  HRESULT OnThreadCreate() override {
    std::string why;
    const HRESULT hr = m_pcm.Open(m_source->m_device, AlsaPcm::Direction::kCapture, m_source->m_format, &why);
    // On success `why` stays empty, so an error left from an earlier run is cleared.
    m_source->SetDeviceError(why);
    if (FAILED(hr)) {
      DebugLine(why);
      return hr;
    }
    m_source->m_captured = 0;
    m_source->m_overruns = 0;
    m_source->m_endRequested = false;
    // The limit is copied once per run; SetFrameLimit only changes it while stopped.
    m_limit = m_source->m_frameLimit;
    m_xrunsSeen = 0;
    m_discontinuity = true;
    m_failure = S_OK;
    return S_OK;
  }

  HRESULT OnThreadDestroy() override {
    m_pcm.Close();
    return S_OK;
  }

  HRESULT FillBuffer(IMediaSample* pSample) override {
    // A failure that cut the previous sample short is reported only now, after those frames went
    // downstream.
    if (FAILED(m_failure)) return m_failure;
    const uint64_t captured = m_source->m_captured;
    uint64_t wanted = FramesPerSample();
    // The inner min keeps the subtraction from wrapping once the count reaches the limit: with a
    // limit of 10000 and 9600 captured, at 48000 Hz wanted becomes 400. S_FALSE below ends the
    // stream.
    if (m_limit) wanted = std::min(wanted, m_limit - std::min(m_limit, captured));
    if (wanted == 0 || m_source->m_endRequested) return S_FALSE;

    BYTE* data = nullptr;
    HRESULT hr = pSample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    const uint32_t block = m_source->m_format.nBlockAlign;
    // Never reads past the buffer the allocator gave.
    wanted = std::min<uint64_t>(wanted, static_cast<uint64_t>(pSample->GetSize()) / block);

    uint32_t got = 0;
    // A sample begins after a gap or holds none: an overrun in mid-sample ends it early.
    bool discontinuity = m_discontinuity;
    m_discontinuity = false;
    auto lastData = std::chrono::steady_clock::now();
    // A pending command (Stop, Pause) or EndCapture hands over what was read so far.
    while (got < wanted && !CheckRequest(nullptr) && !m_source->m_endRequested) {
      uint32_t n = 0;
      std::string why;
      // The short wait lets CheckRequest and m_endRequested be polled about every 20 ms.
      hr = m_pcm.Read(data + size_t{got} * block, static_cast<uint32_t>(wanted - got), kReadWaitMs, &n, &why);
      // Reads that keep returning nothing for kStallMs since the last data are treated as a lost
      // device.
      if (SUCCEEDED(hr) && n == 0 &&
          std::chrono::steady_clock::now() - lastData > std::chrono::milliseconds(AlsaPcm::kStallMs)) {
        hr = E_FAIL;
        why = "audio device '" + m_source->m_device + "' stopped capturing";
      }
      if (FAILED(hr)) {
        m_source->SetDeviceError(why);
        DebugLine(why);
        // With nothing read yet, the failure is returned at once.
        if (got == 0) return hr;
        m_failure = hr;  // delivered with the next FillBuffer, after these frames
        break;
      }
      if (n > 0) lastData = std::chrono::steady_clock::now();
      got += n;
      // After an overrun, frames already read end this sample so that the gap falls between
      // samples; with none read, this sample itself carries the flag.
      if (NoteOverruns()) {
        if (got > 0) {
          m_discontinuity = true;  // the next sample starts after the gap
          break;
        }
        discontinuity = true;
      }
    }

    const DWORD rate = m_source->m_format.nSamplesPerSec;
    REFERENCE_TIME start = FramesToTime(captured, rate), stop = FramesToTime(captured + got, rate);
    // Media times are frame numbers, for example 4800 to 9600 for the second full sample at 48000
    // Hz; frames lost to overruns are not counted.
    LONGLONG mediaStart = static_cast<LONGLONG>(captured), mediaStop = static_cast<LONGLONG>(captured + got);
    pSample->SetActualDataLength(static_cast<LONG>(got * block));
    pSample->SetTime(&start, &stop);
    pSample->SetMediaTime(&mediaStart, &mediaStop);
    pSample->SetSyncPoint(TRUE);
    pSample->SetDiscontinuity(discontinuity);
    if (got == 0 && discontinuity) m_discontinuity = true;  // an empty sample passes the flag on
    m_source->m_captured = captured + got;
    return S_OK;
  }

 private:
  // At least one frame, so a very low rate still yields data: 4410 frames at 44100 Hz.
  uint64_t FramesPerSample() const { return std::max<uint64_t>(1, uint64_t{m_source->m_format.nSamplesPerSec} * kSampleMs / 1000); }

  // Counts new overruns; true when there were any.
  bool NoteOverruns() {
    const uint64_t xruns = m_pcm.Xruns();
    if (xruns == m_xrunsSeen) return false;
    // Only xruns not yet seen are added, so each is counted once.
    m_source->m_overruns += xruns - m_xrunsSeen;
    m_xrunsSeen = xruns;
    DebugLine("overrun on '" + m_source->m_device + "' (" + std::to_string(m_source->m_overruns) +
              " so far), audio was lost");
    return true;
  }

  CAlsaCaptureSource* m_source;
  // Worker thread only.
  AlsaPcm m_pcm;
  uint64_t m_limit = 0;
  uint64_t m_xrunsSeen = 0;
  bool m_discontinuity = true;
  HRESULT m_failure = S_OK;
};

CAlsaCaptureSource::CAlsaCaptureSource(const std::string& device, DWORD rate, HRESULT* phr)
    : CSource(NAME("ALSA capture source"), nullptr, CLSID_HostAlsaCaptureSource), m_device(device), m_format(StereoFormat(rate)) {
  CAlsaCaptureStream* stream = new (std::nothrow) CAlsaCaptureStream(this, phr);
  // The failure is reported through phr, which Create passes on.
  if (!stream && phr) *phr = E_OUTOFMEMORY;
}

HRESULT CAlsaCaptureSource::Create(const std::string& device, DWORD rate, CAlsaCaptureSource** source) {
  if (rate != 44100 && rate != 48000) return E_INVALIDARG;
  HRESULT hr = S_OK;
  return AdoptNewFilter(new (std::nothrow) CAlsaCaptureSource(device, rate, &hr), &hr, source);
}

HRESULT CAlsaCaptureSource::SetFrameLimit(uint64_t frames) {
  CAutoLock lock(&m_cStateLock);
  // Refused unless stopped, because the worker copies the limit when it starts.
  if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
  m_frameLimit = frames;
  return S_OK;
}

std::string CAlsaCaptureSource::DeviceError() {
  CAutoLock lock(&m_errorLock);
  return m_error;
}

void CAlsaCaptureSource::SetDeviceError(const std::string& why) {
  CAutoLock lock(&m_errorLock);
  m_error = why;
}

}  // namespace cehost
