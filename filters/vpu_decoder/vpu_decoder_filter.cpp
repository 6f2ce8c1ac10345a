/*
 * Implements the VpuDecoder filter and its two pins. Compressed samples arrive through the input
 * pin and go to CVpuDecoder::Receive, which runs every step of m_codec under m_csReceive. The
 * first sample of a run opens the codec. StartStream then resizes the renderer's allocator and
 * registers its memory with the unit. DeliverFrame hands each displayed picture downstream as a
 * sample that only describes it, and the release callback set on that sample gives the frame
 * buffer back to the unit.
 */
#include "vpu_decoder_filter.h"

#include <new>

#include "amvideo.h"
#include "media_types.h"
#include "physical_memory.h"
#include "vpu_decoder_clsid.h"

namespace vpu_decoder {

namespace {

const AMOVIESETUP_MEDIATYPE kOutputType = {&MEDIATYPE_Video, &MEDIASUBTYPE_DecodedFrame};
// The 22 in the input pin entry is the registered type count, so it must match the number of
// entries in kInputTypes.
const AMOVIESETUP_PIN kPins[] = {
    {u"In", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 22, kInputTypes},
    {u"Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, &kOutputType},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_VpuDecoder, u"VpuDecoder", MERIT_PREFERRED + 2, 2, kPins};

// Rounds up to a multiple of 16, for example 1080 becomes 1088 and 1920 stays 1920.
LONG Align16(LONG v) { return (v + 15) & ~15; }

}  // namespace

// ---- CVpuDecoder ----

CUnknown* WINAPI CVpuDecoder::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* filter = new (std::nothrow) CVpuDecoder(pUnk, phr);
  if (!filter) {
    *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  // The constructor reports a failed device open only through *phr, so the half-made filter is
  // deleted here.
  if (FAILED(*phr)) {
    delete filter;
    return nullptr;
  }
  return filter;
}

CVpuDecoder::CVpuDecoder(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(NAME("VpuDecoder"), pUnk, &m_csFilter, CLSID_VpuDecoder) {
  // The object is still fully constructed when the open fails, so its destructor runs CloseDevice
  // on that path too.
  if (!m_codec.OpenDevice() && phr) *phr = E_FAIL;
}

CVpuDecoder::~CVpuDecoder() {
  m_codec.CloseDevice();
  delete m_pInput;
  delete m_pOutput;
}

CBasePin* CVpuDecoder::GetPin(int n) {
  CAutoLock lock(&m_csFilter);
  // Both pins are made together on the first call. If the output pin cannot be allocated, the
  // input pin is dropped as well, so a later call retries with neither pin present.
  if (!m_pInput) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) CVpuDecoderInputPin(this, &m_csFilter, &hr);
    if (!m_pInput) return nullptr;
    m_pOutput = new (std::nothrow) CVpuDecoderOutputPin(this, &m_csFilter, &hr);
    if (!m_pOutput) {
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

const AMOVIESETUP_FILTER* CVpuDecoder::SetupData() { return &kSetup; }

STDMETHODIMP CVpuDecoder::Stop() {
  {
    CAutoLock lock(&m_csReceive);
    // After this Close, the next run's first sample goes through StartStream again.
    m_codec.Close();
  }
  return CBaseFilter::Stop();
}

HRESULT CVpuDecoder::CheckInputType(const CMediaType* pmt) {
  // The major type is checked before the lock. SelectStandard writes the chosen standard into
  // m_codec, which is why it runs under m_csReceive.
  if (*pmt->Type() != MEDIATYPE_Video) return E_FAIL;
  CAutoLock lock(&m_csReceive);
  return SelectStandard(*pmt, &m_codec);
}

HRESULT CVpuDecoder::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  {
    CAutoLock lock(&m_csReceive);
    m_codec.ResetTimestamps();
  }
  // The segment is passed downstream outside the receive lock.
  return m_pOutput->DeliverNewSegment(tStart, tStop, dRate);
}

bool CVpuDecoder::StartStream(DWORD physical, BYTE* data, LONG length) {
  IPhysicalMemoryAllocator* input = nullptr;
  DWORD base = 0, total = 0;
  physmem::VideoInputAllocator* inputAllocator = m_pInput->InputAllocator();
  // If the input allocator lacks the physical interface, or either query fails, no work area is
  // set and Open still runs. For example, base 0x1000000 with total 0x200000 puts the work area at
  // 0x1200000.
  if (inputAllocator &&
      SUCCEEDED(inputAllocator->QueryInterface(IID_IPhysicalMemoryAllocator, reinterpret_cast<void**>(&input)))) {
    // The work area lies directly behind the input buffers.
    if (SUCCEEDED(input->GetPhysicalBase(&base)) && SUCCEEDED(input->GetTotalSize(&total)))
      m_codec.SetWorkArea(base + total);
    input->Release();
  }
  if (!m_codec.Open(physical, data, length)) {
    NotifyEvent(EC_VIDEO_DECODE_FAILED, 0, 0);
    return false;
  }

  const VpuSeqInfo& info = m_codec.SequenceInfo();
  IMemAllocator* output = m_pOutput->Allocator();
  bool ok = output != nullptr;
  // The unit's minimum plus four buffers, so a minimum of 5 asks for 9 buffers of frameBufferSize
  // bytes, with alignment 1 and no prefix.
  ALLOCATOR_PROPERTIES request{static_cast<LONG>(info.minFrameBuffers + 4), static_cast<LONG>(info.frameBufferSize), 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  IPhysicalMemoryAllocator* frames = nullptr;
  if (ok) {
    // The allocator has to be decommitted before its properties can change. It is recommitted only
    // when the granted properties equal the request exactly.
    output->Decommit();
    // What is registered with the unit must be what the allocator really holds.
    ok = SUCCEEDED(output->SetProperties(&request, &actual)) && actual.cBuffers == request.cBuffers &&
         actual.cbBuffer == request.cbBuffer && actual.cbPrefix == 0 && SUCCEEDED(output->Commit());
  }
  if (ok) ok = SUCCEEDED(output->QueryInterface(IID_IPhysicalMemoryAllocator, reinterpret_cast<void**>(&frames)));
  DWORD physicalBase = 0, virtualBase = 0, size = 0;
  // The frame buffers must form one block of exactly cBuffers × cbBuffer bytes, because only its
  // base addresses and the buffer count reach the unit.
  if (ok)
    ok = SUCCEEDED(frames->GetPhysicalBase(&physicalBase)) && SUCCEEDED(frames->GetVirtualBase(&virtualBase)) &&
         SUCCEEDED(frames->GetTotalSize(&size)) &&
         size == static_cast<DWORD>(actual.cBuffers) * static_cast<DWORD>(actual.cbBuffer) &&
         m_codec.RegisterFrameBuffers(physicalBase, virtualBase, static_cast<DWORD>(actual.cBuffers));
  if (frames) frames->Release();
  // Any failure after Open closes the instance again and raises the event; Receive still returns
  // S_OK.
  if (!ok) {
    m_codec.Close();
    NotifyEvent(EC_VIDEO_DECODE_FAILED, 0, 0);
  }
  return ok;
}

void CVpuDecoder::DeliverFrame(REFERENCE_TIME start, REFERENCE_TIME stop) {
  const VpuDecodeOut& out = m_codec.DecodeOutput();
  // This index picks the unit's frame buffer that is handed back on every path below.
  const DWORD index = static_cast<DWORD>(out.displayIndex);
  IMediaSample* sample = nullptr;
  IDecodedFrame* frame = nullptr;
  if (FAILED(m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample ||
      FAILED(sample->QueryInterface(IID_IDecodedFrame, reinterpret_cast<void**>(&frame)))) {
    // The frame cannot be shown: give its buffer back rather than lose it.
    if (sample) sample->Release();
    ReleaseUndeliveredFrame(m_codec.Device(), index);
    return;
  }
  // The release routine first: from here on, every way the sample goes releases this frame.
  LeaseFrame(m_codec.Device());
  frame->SetReleaseCallback(&ReleaseDisplayFrame, m_codec.Device(), index);

  const VpuSeqInfo& info = m_codec.SequenceInfo();
  const LONG w = static_cast<LONG>(info.width), h = static_cast<LONG>(info.height);
  // The unit decodes into 16-aligned planes, and the padding is added to the right and bottom
  // crop. At 1920×1080 the height becomes 1088, so cropBottom grows by 8.
  const LONG aw = Align16(w), ah = Align16(h);
  frame->SetPlanes(out.displayLuma, out.displayChroma, out.displayChroma);
  frame->SetFrameSize(aw, ah);
  // Progressive gives 1, top field first gives 2, and bottom field first gives 3.
  frame->SetScanMode(info.interlaced == 0 ? 1 : (out.topFieldFirst ? 2 : 3));
  const RECT crop{static_cast<LONG>(info.cropLeft), static_cast<LONG>(info.cropTop),
                  static_cast<LONG>(info.cropRight) + (aw - w), static_cast<LONG>(info.cropBottom) + (ah - h)};
  frame->SetCropRect(&crop);
  // The zero pair Receive uses when a sample has no time leaves the output sample untimed.
  if (start < stop) sample->SetTime(&start, &stop);
  if (m_codec.IsPreroll()) sample->SetPreroll(TRUE);
  // Describes the visible picture, not the aligned planes, for example 1920 × 1080 × 3 / 2 =
  // 3110400.
  sample->SetActualDataLength(w * h * 3 / 2);
  m_pOutput->Deliver(sample);
  // Only this filter's references are dropped here. The frame buffer returns to the unit through
  // the callback once the last reference downstream goes.
  frame->Release();
  sample->Release();
}

HRESULT CVpuDecoder::Receive(IMediaSample* pSample) {
  const LONG length = pSample->GetActualDataLength();
  // Every path returns S_OK, so upstream keeps streaming when a sample is dropped or the stream
  // fails to start.
  if (length <= 0) return S_OK;
  BYTE* data = nullptr;
  if (FAILED(pSample->GetPointer(&data)) || !data) return S_OK;
  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(pSample->GetTime(&start, &stop))) start = stop = 0;
  IPhysicalMemorySample* physicalSample = nullptr;
  // Samples that do not come from a physical-memory allocator are dropped.
  if (FAILED(pSample->QueryInterface(IID_IPhysicalMemorySample, reinterpret_cast<void**>(&physicalSample))))
    return S_OK;
  DWORD physical = physicalSample->GetPhysicalAddress();
  physicalSample->Release();

  CAutoLock lock(&m_csReceive);
  LONG prepared = length;
  // PrepareBitstream may move the address, pointer and length through these pointers, with the
  // buffer's full size as its limit.
  if (!m_codec.PrepareBitstream(&physical, &data, &prepared, pSample->GetSize())) return S_OK;
  if (!m_codec.IsOpen() && !StartStream(physical, data, prepared)) return S_OK;
  // Decode may consume the sample without making a picture displayable, in which case nothing is
  // delivered.
  if (m_codec.Decode(physical, data, prepared, &start, &stop)) DeliverFrame(start, stop);
  return S_OK;
}

HRESULT CVpuDecoder::EndOfStream() {
  {
    CAutoLock lock(&m_csReceive);
    REFERENCE_TIME start = 0, stop = 0;
    while (m_codec.Drain(&start, &stop)) DeliverFrame(start, stop);
  }
  return m_pOutput->DeliverEndOfStream();
}

// ---- CVpuDecoderInputPin ----

CVpuDecoderInputPin::CVpuDecoderInputPin(CVpuDecoder* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(NAME("VpuDecoder input"), pFilter, pLock, phr, u"XForm In"), m_pDecoder(pFilter) {}

CVpuDecoderInputPin::~CVpuDecoderInputPin() {
  // Drops the pin's own reference, taken with NonDelegatingAddRef when the allocator was created.
  if (m_pInputAllocator) m_pInputAllocator->Release();
}

HRESULT CVpuDecoderInputPin::CheckMediaType(const CMediaType* pmt) { return m_pDecoder->CheckInputType(pmt); }

STDMETHODIMP CVpuDecoderInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  CheckPointer(ppAllocator, E_POINTER);
  CAutoLock lock(m_pLock);
  if (!m_pInputAllocator) {
    HRESULT hr = S_OK;
    // The allocator has no outer object, so the pin keeps one reference for itself and adds
    // another for each caller.
    auto* allocator = new (std::nothrow) physmem::VideoInputAllocator(nullptr, &hr);
    if (!allocator) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
      delete allocator;
      return hr;
    }
    allocator->NonDelegatingAddRef();
    m_pInputAllocator = allocator;
  }
  *ppAllocator = m_pInputAllocator;
  m_pInputAllocator->AddRef();
  return S_OK;
}

STDMETHODIMP CVpuDecoderInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  {
    CAutoLock lock(m_pLock);
    // An upstream allocator is refused, so the connection can only use memory the unit can address
    // physically.
    if (!pAllocator || !m_pInputAllocator || pAllocator != static_cast<IMemAllocator*>(m_pInputAllocator))
      return E_FAIL;
    m_pInputAllocator->SetDeviceHandle(m_pDecoder->m_codec.Device());
  }
  return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

STDMETHODIMP CVpuDecoderInputPin::Receive(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  return m_pDecoder->Receive(pSample);
}

STDMETHODIMP CVpuDecoderInputPin::EndOfStream() {
  // CheckStreaming refuses the end of stream while stopped or flushing.
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_pDecoder->EndOfStream();
}

STDMETHODIMP CVpuDecoderInputPin::BeginFlush() {
  // The pin is marked flushing first, so samples are rejected before the flush reaches downstream.
  const HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return m_pDecoder->m_pOutput->DeliverBeginFlush();
}

STDMETHODIMP CVpuDecoderInputPin::EndFlush() {
  // The reverse order of BeginFlush: downstream leaves flushing before this pin accepts samples
  // again.
  const HRESULT hr = m_pDecoder->m_pOutput->DeliverEndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP CVpuDecoderInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  // The base pin records the segment values before the decoder resets its timestamps.
  CBasePin::NewSegment(tStart, tStop, dRate);
  return m_pDecoder->NewSegment(tStart, tStop, dRate);
}

// ---- CVpuDecoderOutputPin ----

CVpuDecoderOutputPin::CVpuDecoderOutputPin(CVpuDecoder* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(NAME("VpuDecoder output"), pFilter, pLock, phr, u"XForm Out") {}

HRESULT CVpuDecoderOutputPin::CheckMediaType(const CMediaType* pmt) {
  return *pmt->Type() == MEDIATYPE_Video && *pmt->Subtype() == MEDIASUBTYPE_DecodedFrame ? S_OK
                                                                                          : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CVpuDecoderOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  // Exactly one output type is offered.
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  pMediaType->InitMediaType();
  pMediaType->SetType(&MEDIATYPE_Video);
  pMediaType->SetSubtype(&MEDIASUBTYPE_DecodedFrame);
  pMediaType->SetFormatType(&FORMAT_VideoInfo);
  pMediaType->SetVariableSize();
  pMediaType->SetTemporalCompression(FALSE);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pMediaType->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!vih) return E_OUTOFMEMORY;
  *vih = VIDEOINFOHEADER{};
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 16;
  vih->bmiHeader.biCompression = FourCC('R', 'Z', '4', '0');
  return S_OK;
}

HRESULT CVpuDecoderOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES*) {
  // Zero buffers keep the connection cheap; StartStream sets the real count and size.
  ALLOCATOR_PROPERTIES request{0, 0, 1, 0}, actual{};
  return pAlloc->SetProperties(&request, &actual);
}

}  // namespace vpu_decoder
