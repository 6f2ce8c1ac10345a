// CSeekingSourceStream: the output pin of a source that seeks by time, with the seek
// sequence and the end of data that comes too early written once, for every source.
//
// A source's pin derives from it (instead of CSourceStream + CSourceSeeking), supplies
// OnSeek (where to deliver from), FillSample (the next sample) and the CSourceStream duties
// (GetMediaType, DecideBufferSize), and sets m_rtDuration and m_rtStop once it knows the
// length:
//
//   class CMyStream : public CSeekingSourceStream {
//    public:
//     CMyStream(CSource* filter, HRESULT* phr) : CSeekingSourceStream(NAME("My"), phr, filter, u"Output") {}
//    protected:
//     void OnSeek(SeekReason) override { m_next = FrameAt(m_rtStart); m_played = 0; }
//     HRESULT FillSample(IMediaSample* sample) override {
//       if (m_next >= FrameAt(m_rtStop)) return S_FALSE;            // the end: end of stream
//       if (!ReadFrames(...)) return EndOfDataEarly(HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), TimeOf(m_next));
//       ... data, times; sample->SetDiscontinuity(TakeDiscontinuity()); return S_OK;
//     }
//   };
//
// What the base does:
//   - IMediaSeeking on the pin (CSourceSeeking), guarded by m_csStream, which the worker also
//     holds for each FillSample.
//   - When the worker starts: OnSeek(kStarting). Each time delivery starts: the next sample is
//     marked as a discontinuity and a new segment (start, stop, rate) goes downstream.
//   - A new start or rate, or a new stop that StopNeedsRestart says the worker has passed,
//     while the worker exists: flush downstream, stop the worker, OnSeek (under m_csStream),
//     run the worker again. While stopped only the positions change; the next start picks
//     them up.
//   - The data ends early: a source whose file turns out shorter or damaged calls
//     EndOfDataEarly after its own debug message. The graph gets EC_STREAM_ERROR_STOPPED
//     (param1 the reason, param2 the media time delivered up to), and the stream ends there
//     with an ordinary end of stream, so what came before plays and the graph completes; the
//     application reads the event to tell the user. Reasons: HRESULT_FROM_WIN32(
//     ERROR_HANDLE_EOF) for data that stops short (a file cut off), HRESULT_FROM_WIN32(
//     ERROR_INVALID_DATA) for data that cannot be decoded (a damaged frame).
//
// Threads: the IMediaSeeking calls and the restart run on the application's thread;
// OnThreadCreate, OnThreadStartPlay and FillSample on the pin's worker. m_csStream guards the
// positions, the rate and whatever the derived stream keeps for delivery; it is never held
// while the worker is stopped or started (the worker would wait for it). Lock order: the
// filter's state lock (m_cStateLock) before m_csStream.
#pragma once

#include <cstdint>

#include "sourceseeking.h"
#include "sourcestream.h"

class CSeekingSourceStream : public CSourceStream, public CSourceSeeking {
 public:
  DECLARE_IUNKNOWN
  // Adds IMediaSeeking (the CSourceSeeking part); everything else is CSourceStream's.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

 protected:
  // pFilter: the owning source, which the pin adds itself to. *phr receives a failure.
  CSeekingSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pFilter, LPCWSTR pPinName);
  ~CSeekingSourceStream() override;

  enum class SeekReason {
    kStarting,  // the worker is starting (the filter pauses from stopped)
    kNewStart,  // a new start position (playback begins again from it)
    kNewStop,   // a new stop position the delivery has passed
    kNewRate,   // a new rate
  };

  // Required: positions the delivery for a new segment from m_rtStart (kStarting,
  // kNewStart) or as the reason asks. m_csStream is held and the worker is not delivering.
  virtual void OnSeek(SeekReason reason) = 0;
  // Required: fills the next sample: S_OK delivers it, S_FALSE ends the stream (the end of
  // the data, or m_rtStop reached), a failure ends it with EC_ERRORABORT. m_csStream held,
  // on the worker.
  virtual HRESULT FillSample(IMediaSample* pSample) = 0;
  // Optional: whether a new stop position needs the delivery restarted, decided under
  // m_csStream (which the derived stream may use to take the new stop on the fly). The base
  // says no: FillSample compares with m_rtStop each time.
  virtual bool StopNeedsRestart() { return false; }

  // For FillSample: the data ends before it should (see above). Returns S_FALSE, which
  // FillSample returns when the sample holds nothing; a sample that holds data may still be
  // delivered (S_OK), and the next FillBuffer ends the stream. Once per segment.
  HRESULT EndOfDataEarly(HRESULT reason, REFERENCE_TIME position);
  // For FillSample: TRUE for the first sample after a start or a seek (then FALSE).
  BOOL TakeDiscontinuity();
  // For FillSample of a source that counts its data in frames at a fixed rate (PCM sound
  // samples): `count` frames starting at frame `frame` of the file, of which `played` came
  // before them in this segment. Stamps the stream times (from `played`, divided by the
  // rate), the media times (the frame numbers), the sync point and the segment's
  // discontinuity.
  void StampFrames(IMediaSample* pSample, uint64_t played, uint64_t frame, uint64_t count, uint32_t framesPerSecond);

  // Overrides of the worker's and the seeking part's hooks; an override calls the base.
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadStartPlay() override;
  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override;
  HRESULT ChangeRate() override;

  // Guards the seeking positions (it is CSourceSeeking's lock) and the delivery state.
  CCritSec m_csStream;

 private:
  // Takes m_csStream, ends the stream after an early end, else FillSample.
  HRESULT FillBuffer(IMediaSample* pSample) final;
  // The seek sequence: flush, stop the worker, OnSeek, run again (nothing without a worker).
  HRESULT Restart(SeekReason reason);

  // Guarded by m_csStream.
  BOOL m_bDiscontinuity = TRUE;  // the next sample starts a segment
  BOOL m_bDataEnded = FALSE;     // EndOfDataEarly was called in this segment
};
