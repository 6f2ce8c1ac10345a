#include "lossless_reader_stream.h"

#include <cstring>

#include "buffer_request.h"
#include "debug_print.h"
#include "lossless_reader_filter.h"
#include "media_time.h"
#include "sample_table.h"

namespace lossless_reader {

CLosslessReaderStream::CLosslessReaderStream(HRESULT* phr, CLosslessReaderFilter* pFilter)
    : CSeekingSourceStream(nullptr, phr, pFilter, u"Output"), m_pReader(pFilter) {
  CAutoLock lock(&m_csStream);
  m_rtDuration = kDefaultDuration;
  m_rtStop = kDefaultDuration;
}

CLosslessReaderStream::~CLosslessReaderStream() = default;

void CLosslessReaderStream::SetDuration(REFERENCE_TIME duration) {
  CAutoLock lock(&m_csStream);
  m_rtDuration = duration;
  m_rtStop = duration;
}

HRESULT CLosslessReaderStream::GetMediaType(CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pFilter->pStateLock());
  return pmt->Set(m_pReader->m_mt);
}

HRESULT CLosslessReaderStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pRequest, E_POINTER);
  CAutoLock lock(m_pFilter->pStateLock());
  return cehost::dshow::RequestBuffers(pAlloc, pRequest, kSampleCount, kSampleBytes);
}

STDMETHODIMP CLosslessReaderStream::Notify(IBaseFilter*, Quality) { return S_OK; }

void CLosslessReaderStream::OnSeek(SeekReason reason) {
  if (reason == SeekReason::kStarting || reason == SeekReason::kNewStart) {
    // The worker may have filled one more sample between a seek and its stop, moving both
    // on: the new start holds all the same. A start set while stopped is where playback
    // begins (frame 0 for a start of 0).
    m_rtPosition = m_rtStart;
    m_rtStreamTime = 0;
  }
  if (!Reposition(m_rtPosition)) {
    if (reason == SeekReason::kStarting)
      DebugPrint(u"CLosslessReaderStream::OnThreadCreate - alac_seek() failed.");
    else
      DebugPrint(u"CLosslessReaderStream::UpdateFromSeek - alac_seek() failed.");
  }
}

bool CLosslessReaderStream::StopNeedsRestart() { return m_rtPosition >= m_rtStop; }

bool CLosslessReaderStream::Reposition(REFERENCE_TIME position) {
  CLosslessReaderFilter* f = m_pReader;
  const uint32_t rate = f->m_demux_res.sound_sample_rate;
  // Whole seconds times the rate; a position before 0 means 0, one beyond what 32 bits count
  // lies past the end of any track.
  const double target = position <= 0 ? 0.0 : double(position / UNITS) * rate;
  if (target >= 4294967296.0) return false;
  uint32_t done = 0, index = 0;
  if (!alac_seek(&f->m_demux_res, &f->m_stream, uint32_t(target), &done, &index)) return false;
  f->m_index = index;
  f->m_pendingOffset = 0;
  f->m_pendingBytes = 0;
  m_rtPosition = cehost::FramesToTime(done, rate);
  return true;
}

CLosslessReaderStream::FrameResult CLosslessReaderStream::DecodeNextFrame() {
  CLosslessReaderFilter* f = m_pReader;
  if (f->m_index >= f->m_demux_res.sample_size_count) {
    DebugPrint(u"CLosslessReaderStream::FillBuffer - EOF, pFilter->m_index = %d", int(f->m_index));
    return FrameResult::kEnd;
  }
  uint32_t duration = 0, size = 0;
  if (!lookup_sample(&f->m_demux_res, f->m_index, &duration, &size)) {
    DebugPrint(u"CLosslessReaderStream::FillBuffer - sample failed.");
    return FrameResult::kEnd;
  }
  if (size > CLosslessReaderFilter::kCompressedFrameBytes) {
    DebugPrint(u"CLosslessReaderStream::FillBuffer - sorry buffer too small! (is 1024 * 64 want %i)", int(size));
    return FrameResult::kEnd;
  }
  // A frame the file does not hold whole is not decoded: its missing bytes would be read as
  // whatever the buffer held.
  if (!stream_read_full(&f->m_stream, size, f->m_buffer)) {
    DebugPrint(u"CLosslessReaderStream::FillBuffer - the file ends inside frame %d of %d.", int(f->m_index),
               int(f->m_demux_res.sample_size_count));
    return FrameResult::kCut;
  }
  uint32_t bytes = 0;
  if (!decode_frame(&f->m_alac, f->m_buffer, size, f->m_pDestBuffer, f->m_destBufferBytes, &bytes)) {
    DebugPrint(u"CLosslessReaderStream::FillBuffer - frame %d cannot be decoded.", int(f->m_index));
    return FrameResult::kDamaged;
  }
  f->m_index += 1;
  f->m_pendingOffset = 0;
  f->m_pendingBytes = bytes;
  return FrameResult::kDecoded;
}

HRESULT CLosslessReaderStream::FillSample(IMediaSample* pSample) {
  CLosslessReaderFilter* f = m_pReader;
  if (m_rtPosition >= m_rtStop) return S_FALSE;

  BYTE* data = nullptr;
  HRESULT hr = pSample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  // Whole sound samples only (DecideBufferSize made the sample larger than one).
  const uint32_t unit = f->m_alac.bytes_per_frame > 0 ? uint32_t(f->m_alac.bytes_per_frame) : 1;
  const uint32_t room = uint32_t(pSample->GetSize()) - uint32_t(pSample->GetSize()) % unit;
  ASSERT(room > 0);

  uint32_t filled = 0;
  FrameResult end = FrameResult::kDecoded;  // why the frames stopped, if they did
  while (filled < room) {
    if (f->m_pendingBytes == 0) {
      end = DecodeNextFrame();
      if (end != FrameResult::kDecoded) break;
    }
    const uint32_t n = f->m_pendingBytes < room - filled ? f->m_pendingBytes : room - filled;
    std::memcpy(data + filled, f->m_pDestBuffer + f->m_pendingOffset, n);
    filled += n;
    f->m_pendingOffset += n;
    f->m_pendingBytes -= n;
    if (f->m_pendingBytes == 0 && f->m_index >= f->m_demux_res.sample_size_count) break;
  }
  const HRESULT early = end == FrameResult::kCut       ? HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)
                        : end == FrameResult::kDamaged ? HRESULT_FROM_WIN32(ERROR_INVALID_DATA)
                                                       : S_OK;
  if (filled == 0) {
    if (FAILED(early)) return EndOfDataEarly(early, m_rtPosition);
    return S_FALSE;
  }
  // What this sample holds is delivered; an end of the frames ends the stream next time.
  pSample->SetActualDataLength(LONG(filled));

  const DemuxResult& res = f->m_demux_res;
  const int64_t bytes_per_second = int64_t(res.sound_sample_size / 8) * res.channel_count * res.sound_sample_rate;
  const REFERENCE_TIME d = REFERENCE_TIME(filled) * UNITS / bytes_per_second;
  REFERENCE_TIME start = REFERENCE_TIME(double(m_rtStreamTime) / m_dRateSeeking);
  REFERENCE_TIME stop = start + REFERENCE_TIME(double(d) / m_dRateSeeking);
  pSample->SetTime(&start, &stop);
  m_rtStreamTime += d;
  m_rtPosition += d;

  pSample->SetSyncPoint(TRUE);
  if (TakeDiscontinuity()) pSample->SetDiscontinuity(TRUE);
  if (FAILED(early)) EndOfDataEarly(early, m_rtPosition);
  return S_OK;
}

STDMETHODIMP CLosslessReaderStream::SetRate(double dRate) {
  if (dRate != 1.0) return E_INVALIDARG;
  return CSourceSeeking::SetRate(dRate);
}

}  // namespace lossless_reader
