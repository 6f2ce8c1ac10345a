// CLosslessReaderStream: the output pin "Output" of CLosslessReaderFilter. Its worker thread
// reads the file's compressed frames in order, decodes them and delivers the PCM in samples
// of 128 KB (4 buffers), time-stamped from 0 at each start or seek; it also answers
// IMediaSeeking (media time; rate 1.0 only).
//
// Samples hold whole sound samples only. A decoded frame that does not fit in what is left of
// a sample continues at the start of the next one, so nothing is dropped whatever the frame
// size. The position compared with the stop time follows the audio actually delivered: after
// a seek it starts at the first sound sample of the frame the decoder restarted at.
//
// Seeking lands on whole seconds and frame starts: a new start, stop or rate while the worker
// exists flushes downstream, stops the worker, repositions the decoder at the frame holding
// (whole seconds of the position) x rate and restarts the worker, which marks a discontinuity
// and announces the new segment (CSeekingSourceStream). A seek while stopped takes effect when
// the worker starts, which positions the decoder at the start position the same way.
//
// A file whose frames stop short of what its tables say (a download cut off), or whose frame
// cannot be decoded, ends the stream after the last whole frame, with a message, and the graph
// is told through CSeekingSourceStream::EndOfDataEarly.
//
// Threads: the seeking calls come from the application's thread; OnSeek(kStarting),
// FillSample and OnThreadStartPlay run on the worker. m_csStream (the seeking base's lock)
// guards the positions, the rate and the discontinuity flag, is held for the whole of each
// FillSample, and is never held while the worker is stopped or started; the decoder state in
// the filter is only touched under it (by the worker, or by the application's thread while
// the worker is stopped).
#pragma once

#include "mtype.h"
#include "seekingstream.h"

namespace lossless_reader {

class CLosslessReaderFilter;

class CLosslessReaderStream : public CSeekingSourceStream {
 public:
  // Bytes of one delivered sample and how many the allocator keeps.
  static constexpr LONG kSampleBytes = 131072;
  static constexpr LONG kSampleCount = 4;
  // The duration and stop position until a file is loaded (60 s).
  static constexpr REFERENCE_TIME kDefaultDuration = 600000000;

  // pFilter: the owning filter, which the pin adds itself to. *phr receives a failure.
  CLosslessReaderStream(HRESULT* phr, CLosslessReaderFilter* pFilter);
  ~CLosslessReaderStream() override;

  // The filter's output type (empty before Load).
  HRESULT GetMediaType(CMediaType* pmt) override;
  // 4 samples of 128 KB; E_FAIL when the allocator grants smaller ones.
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  // Quality messages are ignored.
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;
  // Only 1.0 is accepted (E_INVALIDARG otherwise, nothing changes).
  STDMETHODIMP SetRate(double dRate) override;

  // The loaded file's length, which also becomes the stop position (Load, while stopped).
  void SetDuration(REFERENCE_TIME duration);

 protected:
  // A new start (or the worker's start) positions the decoder at the start and stamps from 0
  // again; a new stop or rate repositions at the current position.
  void OnSeek(SeekReason reason) override;
  // Decodes frames into the sample until it is full or the frames end.
  HRESULT FillSample(IMediaSample* pSample) override;
  // Only when the delivery is already at or past the new stop.
  bool StopNeedsRestart() override;

 private:
  enum class FrameResult { kDecoded, kEnd, kCut, kDamaged };

  // Moves the decoder to the frame holding sound sample (whole seconds of `position`) x rate
  // and sets m_rtPosition to that frame's start. false (nothing moved) when alac_seek fails.
  // m_csStream held; the worker is stopped or is the caller.
  bool Reposition(REFERENCE_TIME position);
  // Decodes the next frame into the filter's frame buffer: kEnd after a message at the end of
  // the frames or at a frame the tables cannot place; kCut when the file ends inside the frame,
  // kDamaged when it cannot be decoded (after messages). m_csStream held, on the worker.
  FrameResult DecodeNextFrame();

  CLosslessReaderFilter* const m_pReader;  // the owning filter

  // Guarded by m_csStream.
  REFERENCE_TIME m_rtPosition = 0;    // media position of the next sample; compared with m_rtStop
  REFERENCE_TIME m_rtStreamTime = 0;  // time stamp of the next sample before rate scaling
};

}  // namespace lossless_reader
