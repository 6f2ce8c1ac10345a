/*
 * Implements the three filters the graph tests build on. A gain transform negates 16-bit PCM and
 * can answer chosen sample numbers with a stored result. A tone source's single stream generates
 * mono 16-bit PCM at kRate and can run out of data at a set frame. A renderer records what it
 * draws. Each filter is handed out by a static Create with one reference added, and exposes
 * counters or recorded lists that tests read around graph calls. The tone stream keeps its
 * position in frames, rebuilds it from m_rtStart on every seek, and restarts its stamping count at
 * 0 each time.
 */
#include "test_filters.h"

#include <algorithm>
#include <cstring>

#include "buffer_request.h"
#include "media_time.h"
#include "pcm_format.h"

namespace cehost::test {

// ---- CGainTransform ----

CGainTransform::CGainTransform() : CTransformFilter(NAME("Gain"), nullptr, CLSID_GainTransform) {}

// AddRef gives the caller the one reference the header promises; CToneSource::Create and
// CTestRenderer::Create follow the same pattern.
CGainTransform* CGainTransform::Create() {
  auto* f = new CGainTransform();
  f->AddRef();
  return f;
}

namespace {
// A type passes only if PcmFormatFromMediaType can read a WAVEFORMATEX from it and that format has
// 16 bits per sample; rate and channel count are not checked, so 8 kHz mono and 44.1 kHz stereo
// both pass.
bool Is16BitPcm(const CMediaType* mt) {
  WAVEFORMATEX wfx;
  return SUCCEEDED(PcmFormatFromMediaType(*mt, &wfx)) && wfx.wBitsPerSample == 16;
}
}  // namespace

HRESULT CGainTransform::CheckInputType(const CMediaType* mtIn) {
  return Is16BitPcm(mtIn) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// The output type must equal the input type exactly, because Transform keeps each buffer's length
// and layout and changes only the values.
HRESULT CGainTransform::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  return Is16BitPcm(mtIn) && *mtIn == *mtOut ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Exactly one output type is offered, the one the input pin is connected with: position 0 yields
// it, higher positions end the list, and negative positions are refused. This is why the output
// connects with the source's own PcmType.
HRESULT CGainTransform::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  *pMediaType = m_pInput->CurrentMediaType();
  return S_OK;
}

// Output buffers are sized from the upstream allocator: two buffers, each at least one upstream
// buffer long and never under 1 byte, so any input sample fits. Without an upstream allocator the
// call fails with E_UNEXPECTED.
HRESULT CGainTransform::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
  ALLOCATOR_PROPERTIES upstream{};
  if (!m_pInput->Allocator() || FAILED(m_pInput->Allocator()->GetProperties(&upstream))) return E_UNEXPECTED;
  return dshow::RequestBuffers(pAlloc, pProp, 2, std::max<LONG>(upstream.cbBuffer, 1));
}

// seen_ numbers every sample that reaches Transform since StartStreaming reset it, including
// samples answered from answers_. So AnswerFor(1, S_FALSE) hits the second sample of each
// streaming run. A stored answer returns before either buffer is touched.
HRESULT CGainTransform::Transform(IMediaSample* pIn, IMediaSample* pOut) {
  const int n = seen_++;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = answers_.find(n);
    if (it != answers_.end()) return it->second;
  }
  BYTE *in = nullptr, *out = nullptr;
  HRESULT hr = pIn->GetPointer(&in);
  if (SUCCEEDED(hr)) hr = pOut->GetPointer(&out);
  if (FAILED(hr)) return hr;
  const LONG length = pIn->GetActualDataLength();
  // The output buffer must hold the input's data length; the sizing in DecideBufferSize provides
  // for this in normal runs.
  if (length > pOut->GetSize()) return E_UNEXPECTED;
  // Values are copied through memcpy, so unaligned buffers work. The test i + 1 < length keeps
  // each 2-byte read inside the data; for example, a stored 5 is written out as -5.
  for (LONG i = 0; i + 1 < length; i += 2) {
    int16_t v;
    std::memcpy(&v, in + i, 2);
    v = static_cast<int16_t>(-v);
    std::memcpy(out + i, &v, 2);
  }
  pOut->SetActualDataLength(length);
  transformed_++;
  return S_OK;
}

// Resets the numbering that AnswerFor refers to, so it counts from 0 again in each streaming run.
HRESULT CGainTransform::StartStreaming() {
  started_++;
  seen_ = 0;
  return S_OK;
}

HRESULT CGainTransform::StopStreaming() {
  stopped_++;
  return S_OK;
}

// ---- CToneSource ----

class CToneSource::CToneStream : public CSeekingSourceStream {
 public:
  // dataEnd_ is converted to frames once. m_rtStop starts equal to the duration, so until a seek
  // sets a stop, FillSample runs to the duration.
  CToneStream(CToneSource* filter, REFERENCE_TIME duration, REFERENCE_TIME dataEndsAt, HRESULT* phr)
      : CSeekingSourceStream(NAME("Tone"), phr, filter, u"Output"), dataEnd_(TimeToFrames(dataEndsAt, kRate)) {
    m_rtDuration = duration;
    m_rtStop = duration;
  }

  HRESULT GetMediaType(CMediaType* pmt) override {
    return MediaTypeFromPcmFormat(PcmWaveFormat(kRate, 1), pmt);
  }

  // Three buffers, each holding kFramesPerSample 16-bit mono frames: 800 × 2 = 1600 bytes, which
  // is one 100 ms sample.
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) override {
    return dshow::RequestBuffers(pAlloc, request, 3, kFramesPerSample * 2);
  }

  // Each atomic is loaded on its own, so a snapshot taken while the worker runs may combine values
  // from different moments.
  Counts counts() const {
    return Counts{threadCreates_, threadDestroys_, startPlays_, changeStarts_, changeStops_, changeRates_};
  }

 protected:
  HRESULT OnThreadCreate() override {
    threadCreates_++;
    return CSeekingSourceStream::OnThreadCreate();
  }
  HRESULT OnThreadDestroy() override {
    threadDestroys_++;
    return S_OK;
  }
  HRESULT OnThreadStartPlay() override {
    startPlays_++;
    return CSeekingSourceStream::OnThreadStartPlay();
  }
  HRESULT ChangeStart() override {
    changeStarts_++;
    return CSeekingSourceStream::ChangeStart();
  }
  HRESULT ChangeStop() override {
    changeStops_++;
    return CSeekingSourceStream::ChangeStop();  // FillSample reads the stop each time
  }
  HRESULT ChangeRate() override {
    changeRates_++;
    return CSeekingSourceStream::ChangeRate();
  }

  // Every seek reason rebuilds the frame position from the new m_rtStart and restarts played_ at
  // 0. After a seek to 5 s, media times therefore continue at frame 40000 while stream times start
  // again at 0.
  void OnSeek(SeekReason) override {
    position_ = TimeToFrames(m_rtStart, kRate);
    played_ = 0;
  }

  HRESULT FillSample(IMediaSample* pSample) override {
    priority_ = CeGetThreadPriority(GetCurrentThread());
    // Stop and duration are both read on every call, so a ChangeStop takes effect on the next
    // sample. For example, a stop of 0.6 s at 8000 Hz ends at frame 4800.
    const uint64_t end = std::min(TimeToFrames(m_rtStop, kRate), TimeToFrames(m_rtDuration, kRate));
    if (position_ >= end) return S_FALSE;
    // When data runs out before the end, EndOfDataEarly gets the reason and the time of the frame
    // reached; with data ending at 0.45 s, that frame is 3600.
    if (position_ >= dataEnd_) return EndOfDataEarly(HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), FramesToTime(position_, kRate));
    // n is at most one sample's worth and never passes the end or the data end. At frame 3200 with
    // dataEnd_ at 3600, n is 400, so the last sample before the early end is a short one.
    const uint64_t n = std::min<uint64_t>({kFramesPerSample, end - position_, dataEnd_ - position_});
    BYTE* data = nullptr;
    pSample->GetPointer(&data);
    for (uint64_t i = 0; i < n; i++) {
      // Each frame's value is its frame number masked to 15 bits, so values are never negative and
      // can be checked against the position.
      const int16_t v = static_cast<int16_t>((position_ + i) & 0x7FFF);
      std::memcpy(data + 2 * i, &v, 2);
    }
    pSample->SetActualDataLength(static_cast<LONG>(2 * n));
    // Stream times come from played_ and media times from position_, both in frames, so a
    // segment's stream times start at 0 while its media times keep the position in the tone.
    StampFrames(pSample, played_, position_, n, kRate);
    // Both counters advance only after stamping, so the stamp describes this sample's first frame.
    position_ += n;
    played_ += n;
    return S_OK;
  }

 private:
  const uint64_t dataEnd_;  // the frame at which the data ends early (beyond the end: never)
  uint64_t position_ = 0;  // guarded by m_csStream
  uint64_t played_ = 0;    // guarded by m_csStream
  std::atomic<int> priority_{-1};
  std::atomic<int> threadCreates_{0}, threadDestroys_{0}, startPlays_{0}, changeStarts_{0}, changeStops_{0},
      changeRates_{0};

  friend class CToneSource;
};

// The stream is built with this filter as its owner; m_stream keeps a plain pointer to it for the
// accessors below.
CToneSource::CToneSource(REFERENCE_TIME duration, REFERENCE_TIME dataEndsAt)
    : CSource(NAME("Tone source"), nullptr, CLSID_ToneSource) {
  HRESULT hr = S_OK;
  m_stream = new CToneStream(this, duration, dataEndsAt, &hr);
}

CToneSource* CToneSource::Create(REFERENCE_TIME duration, REFERENCE_TIME dataEndsAt) {
  auto* f = new CToneSource(duration, dataEndsAt);
  f->AddRef();
  return f;
}

CToneSource::Counts CToneSource::GetCounts() const { return m_stream->counts(); }

bool CToneSource::WorkerRunning() const { return m_stream->ThreadExists(); }

// Reads the value FillSample last stored, which is -1 until the worker has filled a buffer.
int CToneSource::WorkerPriority() const { return m_stream->priority_; }

// ---- CTestRenderer ----

CTestRenderer::CTestRenderer() : CBaseVideoRenderer(CLSID_TestRenderer, NAME("Test renderer"), nullptr, nullptr) {}

CTestRenderer* CTestRenderer::Create() {
  auto* f = new CTestRenderer();
  f->AddRef();
  return f;
}

// Returns a copy taken under the lock, so callers can read it while drawing goes on.
std::vector<CTestRenderer::Drawn> CTestRenderer::DrawnSamples() const {
  std::lock_guard<std::mutex> guard(lock_);
  return drawn_;
}

// Only the major type is checked, so any audio type connects, the tone source's PCM included.
HRESULT CTestRenderer::CheckMediaType(const CMediaType* pmt) {
  return pmt->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Stores the drawing thread's priority, then records the sample's start time and the stream time
// of drawing. If StreamTime fails, for example with no clock, the recorded time is 0.
HRESULT CTestRenderer::DoRenderSample(IMediaSample* pSample) {
  drawingPriority_ = CeGetThreadPriority(GetCurrentThread());
  REFERENCE_TIME start = 0, stop = 0;
  pSample->GetTime(&start, &stop);
  CRefTime now;
  if (FAILED(StreamTime(now))) now = 0;
  std::lock_guard<std::mutex> guard(lock_);
  drawn_.push_back(Drawn{start, now});
  return S_OK;
}

void CTestRenderer::OnReceiveFirstSample(IMediaSample*) { firstSamples_++; }

// When drawLate_ is set, any failing verdict from the base becomes S_OK, so the sample is drawn.
// Success codes pass through unchanged.
HRESULT CTestRenderer::ShouldDrawSampleNow(IMediaSample* pSample, REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) {
  const HRESULT hr = CBaseVideoRenderer::ShouldDrawSampleNow(pSample, pStart, pEnd);
  return FAILED(hr) && drawLate_ ? S_OK : hr;
}

// S_FALSE from the base Pause means the pause has not completed yet. With readyWithoutSample_ set,
// Ready() completes it at once and S_OK is returned instead.
STDMETHODIMP CTestRenderer::Pause() {
  const HRESULT hr = CBaseVideoRenderer::Pause();
  if (hr == S_FALSE && readyWithoutSample_) {
    Ready();
    return S_OK;
  }
  return hr;
}

}  // namespace cehost::test
