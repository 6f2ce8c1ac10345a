/*
 * Delivers the configured buffer script from the stream's worker thread, one piece per sample.
 * DecideBufferSize sizes the allocator for the largest piece, and FillBuffer walks the script by
 * buffer index and byte offset, both of which OnThreadCreate resets on each run. Deliver counts
 * the pieces downstream accepts. After the last buffer FillBuffer returns S_FALSE, and a buffer
 * with a failing fillResult returns that failure instead of data.
 */
#include "adopt_new_filter.h"
#include "push_source.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "buffer_request.h"
#include "hostfilter_guids.h"

namespace cehost {

class CPushSource::CPushStream : public CSourceStream {
 public:
  CPushStream(CPushSource* filter, HRESULT* phr)
      : CSourceStream(NAME("Push stream"), phr, filter, u"Output"), m_source(filter) {}

  HRESULT GetMediaType(CMediaType* pmt) override {
    *pmt = m_source->m_config.outputType;
    return S_OK;
  }

  // Each piece is the buffer capped at pieceSize: buffers of 100 and 5000 bytes with pieceSize
  // 1024 ask for 1024-byte buffers. At least one buffer of 1 byte is requested, so an empty script
  // still gets an allocator.
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) override {
    LONG largest = 1;
    for (const PushBuffer& b : m_source->m_config.buffers) {
      const LONG size = static_cast<LONG>(b.bytes.size());
      largest = std::max(largest, m_source->m_config.pieceSize > 0 ? std::min(size, m_source->m_config.pieceSize) : size);
    }
    return dshow::RequestBuffers(pAlloc, request, std::max<LONG>(1, m_source->m_config.bufferCount), largest);
  }

 protected:
  HRESULT OnThreadCreate() override {
    m_buffer = 0;
    m_offset = 0;
    return S_OK;
  }

  HRESULT FillBuffer(IMediaSample* pSample) override {
    const std::vector<PushBuffer>& buffers = m_source->m_config.buffers;
    // S_FALSE past the last buffer makes the base stream send end of stream.
    if (m_buffer >= buffers.size()) return S_FALSE;
    const PushBuffer& b = buffers[m_buffer];
    if (FAILED(b.fillResult)) return b.fillResult;
    // A slow upstream: the pause comes before the first piece only.
    if (m_offset == 0 && b.delayMs) Sleep(b.delayMs);

    const size_t left = b.bytes.size() - m_offset;
    const LONG piece = m_source->m_config.pieceSize;
    // The rest of the buffer, capped at pieceSize: 2500 bytes with pieceSize 1000 go out as 1000,
    // 1000 and 500.
    const size_t n = piece > 0 ? std::min(left, static_cast<size_t>(piece)) : left;
    BYTE* data = nullptr;
    HRESULT hr = pSample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    // A sample smaller than the piece is an error rather than a truncated copy.
    if (n > static_cast<size_t>(pSample->GetSize())) return E_UNEXPECTED;
    // An empty buffer still delivers one zero-length sample carrying its times and flags.
    if (n) std::memcpy(data, b.bytes.data() + m_offset, n);
    pSample->SetActualDataLength(static_cast<LONG>(n));

    if (m_offset == 0) {
      if (b.hasTime) {
        REFERENCE_TIME start = b.start, stop = b.stop;
        pSample->SetTime(&start, &stop);
      }
      if (b.hasMediaTime) {
        LONGLONG start = b.mediaStart, stop = b.mediaStop;
        pSample->SetMediaTime(&start, &stop);
      }
      pSample->SetSyncPoint(b.syncPoint);
      pSample->SetPreroll(b.preroll);
      pSample->SetDiscontinuity(b.discontinuity);
      if (b.type) {
        hr = pSample->SetMediaType(const_cast<CMediaType*>(&*b.type));
        if (FAILED(hr)) return hr;
      }
    }
    m_offset += n;
    if (m_offset >= b.bytes.size()) {
      m_buffer++;
      m_offset = 0;
    }
    return S_OK;
  }

  HRESULT Deliver(IMediaSample* pSample) override {
    const HRESULT hr = CSourceStream::Deliver(pSample);
    // Only S_OK counts; S_FALSE or a failure from downstream is not counted.
    if (hr == S_OK) m_source->m_delivered++;
    return hr;
  }

 private:
  CPushSource* m_source;
  // The worker's position in the script (worker thread only).
  size_t m_buffer = 0;
  size_t m_offset = 0;
};

CPushSource::CPushSource(PushSourceConfig config, HRESULT* phr)
    : CSource(NAME("Push source"), nullptr, CLSID_HostPushSource), m_config(std::move(config)) {
  // The CSourceStream base adds the stream to the filter's pins, so the pointer is not kept here.
  CPushStream* stream = new (std::nothrow) CPushStream(this, phr);
  if (!stream && phr) *phr = E_OUTOFMEMORY;
}

HRESULT CPushSource::Create(PushSourceConfig config, CPushSource** source) {
  HRESULT hr = S_OK;
  return AdoptNewFilter(new (std::nothrow) CPushSource(std::move(config), &hr), &hr, source);
}

}  // namespace cehost
