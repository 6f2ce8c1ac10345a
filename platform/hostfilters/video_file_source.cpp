/*
 * Reads a video file's compressed pictures and delivers them on one output pin. Load opens a
 * VideoFileReader and hands it to the pin's CStream, which takes the duration and stop time from
 * it. On the pin's worker, each FillSample takes the reader's next sample, copies it into the
 * buffer and stamps it relative to the segment start. OnSeek repositions the reader to the start
 * position. Load must run before the pin can report a media type, and only once per filter.
 */
#include "video_file_source.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "adopt_new_filter.h"
#include "buffer_request.h"
#include "cehost/text.h"
#include "hostfilter_guids.h"
#include "seekingstream.h"

namespace cehost {

class CVideoFileSource::CStream : public CSeekingSourceStream {
 public:
  CStream(CVideoFileSource* filter, HRESULT* phr) : CSeekingSourceStream(NAME("Video file output"), phr, filter, u"Output") {}

  void SetReader(std::unique_ptr<VideoFileReader> reader) {
    CAutoLock lock(&m_csStream);
    m_reader = std::move(reader);
    m_rtDuration = m_reader->Duration();
    m_rtStop = m_rtDuration;
  }

  HRESULT GetMediaType(CMediaType* pMediaType) override {
    CAutoLock lock(&m_csStream);
    if (!m_reader) return E_UNEXPECTED;
    return pMediaType->Set(m_reader->MediaType());
  }

  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) override {
    // Asks for at least four buffers, each kBufferBytes long, whatever the downstream pin
    // requested.
    return dshow::RequestBuffers(pAlloc, request, std::max<LONG>(request->cBuffers, 4), kBufferBytes);
  }

 protected:
  void OnSeek(SeekReason) override {
    // A start at or below zero seeks to the beginning, so a negative start is never passed to the
    // reader.
    if (m_rtStart > 0) m_reader->Seek(m_rtStart);
    else m_reader->Seek(0);
  }

  HRESULT FillSample(IMediaSample* pSample) override {
    // If Next fails and LastError is empty, the file simply ended and S_FALSE ends the stream
    // normally. A non-empty error ends it early.
    if (!m_reader->Next(&m_sample)) {
      if (m_reader->LastError().empty()) return S_FALSE;
      return DataEnds(m_reader->LastError());
    }
    // The stop test applies only once a stop earlier than the duration was set. For example, with
    // a duration of 10 s and a stop of 4 s, a picture starting at 4 s ends the stream and is not
    // delivered. Pictures without times always pass.
    if (m_sample.hasTime && m_rtStop < m_rtDuration && m_sample.start >= m_rtStop) return S_FALSE;
    BYTE* data = nullptr;
    pSample->GetPointer(&data);
    // A picture bigger than the allocator's buffer is never truncated. The stream ends early
    // instead.
    if (!data || m_sample.bytes.size() > static_cast<size_t>(pSample->GetSize()))
      return DataEnds("a sample larger than the decoder's bitstream buffer");
    std::memcpy(data, m_sample.bytes.data(), m_sample.bytes.size());
    pSample->SetActualDataLength(static_cast<LONG>(m_sample.bytes.size()));
    // Times count from the segment's start, as the new segment announced it.
    REFERENCE_TIME start = m_sample.start - m_rtStart, stop = m_sample.stop - m_rtStart;
    pSample->SetTime(&start, &stop);
    pSample->SetSyncPoint(m_sample.syncPoint);
    // TakeDiscontinuity flags the first sample after a start or seek.
    pSample->SetDiscontinuity(TakeDiscontinuity());
    return S_OK;
  }

 private:
  HRESULT DataEnds(const std::string& why) {
    OutputDebugStringA(("video file source: " + why + "\r\n").c_str());
    // The early end is reported at the start time of the sample that failed.
    return EndOfDataEarly(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), m_sample.start);
  }

  // Guarded by m_csStream.
  std::unique_ptr<VideoFileReader> m_reader;
  VideoSample m_sample;
};

CVideoFileSource::CVideoFileSource(HRESULT* phr) : CSource(NAME("Video file source"), nullptr, CLSID_HostVideoFileSource) {
  CAutoLock lock(&m_cStateLock);
  m_pStream = new (std::nothrow) CStream(this, phr);
  // When the pin cannot be allocated, the failure goes back through phr, if the caller gave one.
  if (!m_pStream && phr) *phr = E_OUTOFMEMORY;
}

CVideoFileSource::~CVideoFileSource() = default;

HRESULT CVideoFileSource::Create(CVideoFileSource** source) {
  HRESULT hr = S_OK;
  // The constructor's status in hr is handed to AdoptNewFilter together with the new object, or
  // together with null if the allocation failed.
  return AdoptNewFilter(new (std::nothrow) CVideoFileSource(&hr), &hr, source);
}

CUnknown* WINAPI CVideoFileSource::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  if (pUnk) {
    *phr = CLASS_E_NOAGGREGATION;
    return nullptr;
  }
  auto* source = new (std::nothrow) CVideoFileSource(phr);
  if (!source) *phr = E_OUTOFMEMORY;
  return source;
}

STDMETHODIMP CVideoFileSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
  return CSource::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CVideoFileSource::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) {
  CheckPointer(pszFileName, E_POINTER);
  CAutoLock lock(&m_cStateLock);
  // A file name is recorded only after a successful Load. A failed Load can therefore be retried,
  // but a second Load after success is refused.
  if (!m_fileName.empty()) return E_UNEXPECTED;
  std::unique_ptr<VideoFileReader> reader = VideoFileReader::Open(ToUtf8(pszFileName), &m_loadError);
  if (!reader) {
    // The reason goes to the debug output, where whoever loads the file by CLSID finds it.
    OutputDebugStringA(("video file source: " + m_loadError + "\r\n").c_str());
    return VFW_E_INVALID_FILE_FORMAT;
  }
  m_pStream->SetReader(std::move(reader));
  m_fileName = pszFileName;
  m_loadError.clear();
  return S_OK;
}

STDMETHODIMP CVideoFileSource::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  CheckPointer(ppszFileName, E_POINTER);
  CAutoLock lock(&m_cStateLock);
  *ppszFileName = nullptr;
  if (!m_fileName.empty()) {
    const HRESULT hr = AMGetWideString(m_fileName.c_str(), ppszFileName);
    if (FAILED(hr)) return hr;
  }
  if (pmt) {
    CMediaType mt;
    // Before Load the pin has no reader and GetMediaType fails, so an empty initialised type is
    // copied instead.
    if (FAILED(m_pStream->GetMediaType(&mt))) mt.InitMediaType();
    return CopyMediaType(pmt, &mt);
  }
  return S_OK;
}

std::string CVideoFileSource::LoadError() {
  CAutoLock lock(&m_cStateLock);
  return m_loadError;
}

}  // namespace cehost
