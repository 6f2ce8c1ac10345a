/*
 * Receives decoded frames on one input pin, copies the visible part of each into a reused NV12
 * picture and hands it to the handler on the streaming thread. The pin insists on its own
 * VideoAllocator, which GetAllocator creates on first use and binds to the device handle the
 * constructor opened; NotifyAllocator turns any other allocator away. Receive reads each frame's
 * planes through the physical arena by address and counts frames with an out-of-range description
 * as refused. It may also keep the last few samples referenced, and flushing, going inactive and
 * destruction release those through ReleaseHeld.
 */
#include "frame_sink.h"

#include <cstring>
#include <new>

#include "adopt_new_filter.h"
#include "cehost/physical_arena.h"
#include "fileapi.h"
#include "hostfilter_guids.h"
#include "physical_sample.h"

namespace cehost {

class CFrameSink::CInputPin : public CBaseInputPin {
 public:
  // The pin uses the filter's m_csFilter as its lock, so allocator setup runs serialised with the
  // filter's state changes.
  CInputPin(CFrameSink* sink, HRESULT* phr)
      : CBaseInputPin(NAME("Frame sink input"), sink, &sink->m_csFilter, phr, u"Input"), m_pSink(sink) {}
  ~CInputPin() override {
    // Drops the pin's own allocator reference, taken in GetAllocator.
    if (m_pFrames) m_pFrames->Release();
  }

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    // Only decoded video frames connect; any other major type or subtype is refused.
    return *pmt->Type() == MEDIATYPE_Video && *pmt->Subtype() == MEDIASUBTYPE_DecodedFrame ? S_OK
                                                                                            : VFW_E_TYPE_NOT_ACCEPTED;
  }

  // The allocator is created on the first call and kept; every call hands it out with one extra
  // reference for the caller.
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override {
    CheckPointer(ppAllocator, E_POINTER);
    CAutoLock lock(m_pLock);
    if (!m_pFrames) {
      HRESULT hr = S_OK;
      // Created with no outer object; a failure reported through hr deletes it before any
      // reference is taken.
      auto* allocator = new (std::nothrow) physmem::VideoAllocator(nullptr, &hr);
      if (!allocator) return E_OUTOFMEMORY;
      if (FAILED(hr)) {
        delete allocator;
        return hr;
      }
      // The pin's own reference, held until the pin's destructor.
      allocator->NonDelegatingAddRef();
      // Binds the allocator's frame buffers to the device the sink opened.
      allocator->SetDeviceHandle(m_pSink->m_hMemory);
      m_pFrames = allocator;
    }
    *ppAllocator = m_pFrames;
    m_pFrames->AddRef();
    return S_OK;
  }

  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override {
    {
      // The lock covers only the comparison with m_pFrames; the base notification runs after it is
      // released.
      CAutoLock lock(m_pLock);
      // A null allocator, or one other than the pin's own, is refused, so upstream must use the
      // allocator GetAllocator handed out.
      if (!pAllocator || pAllocator != static_cast<IMemAllocator*>(m_pFrames)) return E_FAIL;
    }
    return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
  }

  STDMETHODIMP Receive(IMediaSample* pSample) override {
    // Anything but S_OK from the base checks, S_FALSE included, is returned without passing the
    // sample on.
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    return m_pSink->Receive(pSample);
  }

  STDMETHODIMP EndOfStream() override {
    // EC_COMPLETE is sent only while streaming; otherwise end of stream is acknowledged silently.
    if (CheckStreaming() == S_OK) m_pSink->NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
  }

  STDMETHODIMP BeginFlush() override {
    // The base flush result is ignored; held samples are released once flushing has begun.
    CBaseInputPin::BeginFlush();
    m_pSink->ReleaseHeld();
    return S_OK;
  }

  HRESULT Inactive() override {
    // Held samples are released before the base pin goes inactive.
    m_pSink->ReleaseHeld();
    return CBaseInputPin::Inactive();
  }

 private:
  CFrameSink* m_pSink;
  // Null until the first GetAllocator.
  physmem::VideoAllocator* m_pFrames = nullptr;  // referenced; under the filter lock
};

// The device is opened before the pin is created; *phr gets E_OUTOFMEMORY if the pin cannot be
// allocated, otherwise E_FAIL if the open failed, which overwrites whatever the pin constructor
// reported.
CFrameSink::CFrameSink(FrameHandler handler, HRESULT* phr)
    : CBaseFilter(NAME("Frame sink"), nullptr, &m_csFilter, CLSID_HostFrameSink), m_handler(std::move(handler)) {
  m_hMemory = CreateFileW(u"VCU1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  m_pPin = new (std::nothrow) CInputPin(this, phr);
  if (!m_pPin) *phr = E_OUTOFMEMORY;
  else if (m_hMemory == INVALID_HANDLE_VALUE) *phr = E_FAIL;
}

// Held samples go before the pin and its allocator reference; the handle is closed only if it was
// opened.
CFrameSink::~CFrameSink() {
  ReleaseHeld();
  delete m_pPin;
  if (m_hMemory != INVALID_HANDLE_VALUE) CloseHandle(m_hMemory);
}

HRESULT CFrameSink::Create(FrameHandler handler, CFrameSink** sink) {
  HRESULT hr = S_OK;
  // The filter pointer is null when allocation fails; AdoptNewFilter gets it together with the
  // constructor's status.
  return AdoptNewFilter(new (std::nothrow) CFrameSink(std::move(handler), &hr), &hr, sink);
}

// Only index 0 names a pin; any other index yields null.
CBasePin* CFrameSink::GetPin(int n) { return n == 0 ? m_pPin : nullptr; }

// Only sets the limit. With count 0, Receive neither adds nor trims, so samples already held stay
// until ReleaseHeld; a smaller positive count is reached one Receive at a time.
void CFrameSink::HoldFramesForTesting(int count) {
  std::lock_guard<std::mutex> guard(m_heldLock);
  m_holdCount = count;
}

// The samples are swapped out under the lock and released outside it, so no Release runs while
// m_heldLock is taken.
void CFrameSink::ReleaseHeld() {
  std::vector<IMediaSample*> held;
  {
    std::lock_guard<std::mutex> guard(m_heldLock);
    held.swap(m_held);
  }
  for (IMediaSample* s : held) s->Release();
}

HRESULT CFrameSink::Receive(IMediaSample* pSample) {
  // NotifyAllocator admitted only the sink's VideoAllocator, whose samples are frame samples;
  // a sample that is not one is refused rather than trusted.
  IDecodedFrame* decoded = nullptr;
  if (FAILED(pSample->QueryInterface(IID_IDecodedFrame, reinterpret_cast<void**>(&decoded)))) {
    // A refused frame is counted but S_OK is returned, so upstream keeps streaming.
    m_refused++;
    return S_OK;
  }
  auto* frame = static_cast<physmem::CFrameSample*>(decoded);
  decoded->Release();  // the caller's reference keeps the sample
  const LONG storedWidth = frame->StoredWidth(), storedHeight = frame->StoredHeight();
  const RECT& crop = frame->CropRect();
  // Visible size is the stored size minus the crop on each side: 1920x1088 stored with a bottom
  // crop of 8 gives 1920x1080.
  const LONG width = storedWidth - crop.left - crop.right, height = storedHeight - crop.top - crop.bottom;
  PhysicalArena& arena = PhysicalArena::Instance();
  // Chroma is addressed at crop.top / 2 and at crop.left taken as interleaved U/V pairs, so both
  // offsets must be even.
  const bool sane = storedWidth > 0 && storedHeight > 0 && storedWidth <= 8192 && storedHeight <= 8192 &&
                    crop.left >= 0 && crop.top >= 0 && crop.right >= 0 && crop.bottom >= 0 && width > 0 &&
                    height > 0 && crop.left % 2 == 0 && crop.top % 2 == 0;
  // Luma is storedWidth bytes per row; chroma has half as many rows at the same stride, hence half
  // the size.
  const DWORD lumaBytes = static_cast<DWORD>(storedWidth) * static_cast<DWORD>(storedHeight);
  const BYTE* luma = sane ? static_cast<const BYTE*>(arena.MapRange(frame->Plane(0), lumaBytes)) : nullptr;
  const BYTE* chroma = sane ? static_cast<const BYTE*>(arena.MapRange(frame->Plane(1), lumaBytes / 2)) : nullptr;
  // Either plane failing to map, or a ScanMode of 0, counts the frame as refused.
  if (!luma || !chroma || frame->ScanMode() == 0) {
    m_refused++;
    return S_OK;
  }
  // The sink's own picture, reused: a frame's bytes are not worth a fresh allocation each.
  DecodedPicture& picture = m_picture;
  picture.width = width;
  picture.height = height;
  // Chroma rows round the width up to whole U/V pairs and the row count up: 1919x1079 gives 540
  // chroma rows of 1920 bytes after 1919x1079 luma bytes.
  const LONG chromaWidth = (width + 1) & ~1, chromaRows = (height + 1) / 2;
  picture.nv12.resize(size_t{DWORD(width)} * height + size_t{DWORD(chromaWidth)} * chromaRows);
  BYTE* out = picture.nv12.data();
  // Luma rows start crop.top + y rows down and crop.left bytes in, at a stride of storedWidth, and
  // are packed with no padding.
  for (LONG y = 0; y < height; y++, out += width)
    std::memcpy(out, luma + size_t(crop.top + y) * storedWidth + crop.left, width);
  // One chroma row serves two luma rows, hence crop.top / 2; crop.left stays unhalved because each
  // column pair holds one U and one V byte.
  for (LONG y = 0; y < chromaRows; y++, out += chromaWidth)
    std::memcpy(out, chroma + size_t(crop.top / 2 + y) * storedWidth + crop.left, chromaWidth);
  // When GetTime fails, hasTime is false and start and stop keep the previous frame's values,
  // since the picture is reused.
  picture.hasTime = SUCCEEDED(pSample->GetTime(&picture.start, &picture.stop));
  picture.preroll = pSample->IsPreroll() == S_OK;
  m_shown++;
  // The frame counts as shown whatever the handler returns; its result becomes Receive's result.
  const HRESULT hr = m_handler ? m_handler(picture) : S_OK;

  IMediaSample* released = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_heldLock);
    // A sample is kept, with its own reference, only when the hold count is positive; past the
    // count the oldest goes, so with count 2 the third frame evicts the first.
    if (m_holdCount > 0) {
      pSample->AddRef();
      m_held.push_back(pSample);
      if (static_cast<int>(m_held.size()) > m_holdCount) {
        released = m_held.front();
        m_held.erase(m_held.begin());
      }
    }
  }
  // The evicted sample is released after the lock is dropped.
  if (released) released->Release();
  return hr;
}

}  // namespace cehost
