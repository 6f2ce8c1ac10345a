/*
 * Implements the machinery shared by seeking source pins. The seeking part uses m_csStream as its
 * lock, and the worker's hooks reset the delivery state and call OnSeek. Each start of delivery
 * sends the current positions downstream as a new segment. FillBuffer guards FillSample behind the
 * early-end flag, and every position change that needs it goes through Restart.
 */
#include "seekingstream.h"

#include "media_time.h"
#include "source.h"

CSeekingSourceStream::CSeekingSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pFilter, LPCWSTR pPinName)
    : CSourceStream(pObjectName, phr, pFilter, pPinName),
      CSourceSeeking(pObjectName, static_cast<IPin*>(this), phr, &m_csStream) {}

CSeekingSourceStream::~CSeekingSourceStream() = default;

STDMETHODIMP CSeekingSourceStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMediaSeeking) return CSourceSeeking::NonDelegatingQueryInterface(riid, ppv);
  return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSeekingSourceStream::OnThreadCreate() {
  CAutoLock lock(&m_csStream);
  m_bDataEnded = FALSE;
  // A fresh worker starts with the early-end flag cleared and the delivery positioned from
  // m_rtStart.
  OnSeek(SeekReason::kStarting);
  return S_OK;
}

HRESULT CSeekingSourceStream::OnThreadStartPlay() {
  REFERENCE_TIME start, stop;
  double rate;
  {
    // The positions are copied under the lock so the segment is consistent, and sent downstream
    // after the lock is released.
    CAutoLock lock(&m_csStream);
    m_bDiscontinuity = TRUE;
    start = m_rtStart;
    stop = m_rtStop;
    rate = m_dRateSeeking;
  }
  return DeliverNewSegment(start, stop, rate);
}

HRESULT CSeekingSourceStream::FillBuffer(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  CAutoLock lock(&m_csStream);
  // After an early end FillSample is not called again, and S_FALSE ends the stream.
  if (m_bDataEnded) return S_FALSE;
  return FillSample(pSample);
}

HRESULT CSeekingSourceStream::EndOfDataEarly(HRESULT reason, REFERENCE_TIME position) {
  if (!m_bDataEnded) {
    m_bDataEnded = TRUE;
    // Queued before the end of stream that follows, so the application has it by the time
    // the run completes.
    m_pFilter->NotifyEvent(EC_STREAM_ERROR_STOPPED, reason, static_cast<LONG_PTR>(position));
  }
  return S_FALSE;
}

BOOL CSeekingSourceStream::TakeDiscontinuity() {
  const BOOL was = m_bDiscontinuity;
  m_bDiscontinuity = FALSE;
  return was;
}

void CSeekingSourceStream::StampFrames(IMediaSample* pSample, uint64_t played, uint64_t frame, uint64_t count,
                                       uint32_t framesPerSecond) {
  // Stream time counts from the segment start and is divided by the rate. At rate 2.0, frames that
  // come to 10000000 units are stamped at 5000000, while media times stay unscaled file frame
  // numbers.
  REFERENCE_TIME start = REFERENCE_TIME(double(cehost::FramesToTime(played, framesPerSecond)) / m_dRateSeeking);
  REFERENCE_TIME stop = REFERENCE_TIME(double(cehost::FramesToTime(played + count, framesPerSecond)) / m_dRateSeeking);
  pSample->SetTime(&start, &stop);
  LONGLONG mediaStart = LONGLONG(frame), mediaStop = LONGLONG(frame + count);
  pSample->SetMediaTime(&mediaStart, &mediaStop);
  pSample->SetSyncPoint(TRUE);
  pSample->SetDiscontinuity(TakeDiscontinuity());
}

HRESULT CSeekingSourceStream::ChangeStart() { return Restart(SeekReason::kNewStart); }

HRESULT CSeekingSourceStream::ChangeRate() { return Restart(SeekReason::kNewRate); }

HRESULT CSeekingSourceStream::ChangeStop() {
  {
    // The lock is released before Restart, which stops a worker that takes m_csStream in
    // FillBuffer.
    CAutoLock lock(&m_csStream);
    if (!StopNeedsRestart()) return S_OK;
  }
  return Restart(SeekReason::kNewStop);
}

HRESULT CSeekingSourceStream::Restart(SeekReason reason) {
  // Without a worker only the positions change, and the next OnThreadCreate seeks to them.
  if (!ThreadExists()) return S_OK;
  // Downstream drops what it holds first, so that the worker, if it waits for a buffer or
  // on a full queue, gets free and sees the stop.
  DeliverBeginFlush();
  Stop();
  DeliverEndFlush();
  {
    CAutoLock lock(&m_csStream);
    m_bDataEnded = FALSE;
    OnSeek(reason);
  }
  Run();
  return S_OK;
}
