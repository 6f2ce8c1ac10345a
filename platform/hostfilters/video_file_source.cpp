#include "video_file_source.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "adopt_new_filter.h"
#include "hostfilter_guids.h"
#include "sourcestream.h"

namespace cehost {

class CVideoFileSource::CStream : public CSourceStream {
 public:
  CStream(CVideoFileSource* source, std::unique_ptr<VideoFileReader> reader, HRESULT* phr)
      : CSourceStream(NAME("Video file output"), phr, source, u"Output"), m_source(source),
        m_reader(std::move(reader)) {}

  HRESULT GetMediaType(CMediaType* pMediaType) override { return pMediaType->Set(m_reader->MediaType()); }

  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = std::max<LONG>(request->cBuffers, 4);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, kBufferBytes);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < kBufferBytes ? E_FAIL : S_OK;
  }

 protected:
  HRESULT FillBuffer(IMediaSample* pSample) override {
    if (!m_reader->Next(&m_sample)) {
      if (m_reader->LastError().empty()) return S_FALSE;
      OutputDebugStringA(("video source: " + m_reader->LastError() + "\r\n").c_str());
      return E_FAIL;
    }
    BYTE* data = nullptr;
    pSample->GetPointer(&data);
    if (!data || m_sample.bytes.size() > static_cast<size_t>(pSample->GetSize())) {
      OutputDebugStringA("video source: a sample larger than the decoder's bitstream buffer\r\n");
      return E_FAIL;
    }
    std::memcpy(data, m_sample.bytes.data(), m_sample.bytes.size());
    pSample->SetActualDataLength(static_cast<LONG>(m_sample.bytes.size()));
    REFERENCE_TIME start = m_sample.start, stop = m_sample.stop;
    pSample->SetTime(&start, &stop);
    pSample->SetSyncPoint(m_sample.syncPoint);
    m_source->m_position = start;
    return S_OK;
  }

 private:
  CVideoFileSource* m_source;
  std::unique_ptr<VideoFileReader> m_reader;  // the worker's while it runs
  VideoSample m_sample;
};

CVideoFileSource::CVideoFileSource(std::unique_ptr<VideoFileReader> reader, HRESULT* phr)
    : CSource(NAME("Video file source"), nullptr, CLSID_HostVideoFileSource, phr), m_duration(reader->Duration()) {
  if (!new (std::nothrow) CStream(this, std::move(reader), phr)) *phr = E_OUTOFMEMORY;
}

HRESULT CVideoFileSource::Create(const std::string& path, CVideoFileSource** source, std::string* error) {
  std::unique_ptr<VideoFileReader> reader = VideoFileReader::Open(path, error);
  if (!reader) return E_FAIL;
  HRESULT hr = S_OK;
  return AdoptNewFilter(new (std::nothrow) CVideoFileSource(std::move(reader), &hr), &hr, source);
}

}  // namespace cehost
