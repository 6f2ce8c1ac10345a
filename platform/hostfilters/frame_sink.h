// CFrameSink: a renderer for tools and tests that takes decoded frames
// (MEDIATYPE_Video / MEDIASUBTYPE_DecodedFrame) through its own VideoAllocator, as the panel
// renderer does, and hands each frame it is shown to a handler as NV12 bytes cropped to the
// visible picture: the luma plane, then the interleaved chroma plane, no padding.
//
// It runs without a clock: every frame is handled when it arrives. The frame buffers come from
// the emulated video unit "VCU1:" (it serves the same physical memory as the scaler's driver);
// the frames are read from them by physical address, as hardware would. The sink signals
// EC_COMPLETE at the end of the stream.
//
// Threads: the upstream streaming thread calls Receive and the handler; state changes come
// from the application's thread. m_heldLock guards the held samples; the counters are atomic.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "basefilter.h"
#include "inputpin.h"
#include "physical_allocator.h"

namespace cehost {

struct DecodedPicture {
  LONG width = 0;   // visible size
  LONG height = 0;
  std::vector<BYTE> nv12;  // width x height luma, then (width rounded up to even) x height / 2 chroma
  bool hasTime = false;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool preroll = false;
};

class CFrameSink : public CBaseFilter {
 public:
  // Sees every frame in the order shown; a failure is returned upstream. Called on the
  // streaming thread.
  using FrameHandler = std::function<HRESULT(const DecodedPicture&)>;

  // A new sink with one reference.
  static HRESULT Create(FrameHandler handler, CFrameSink** sink);

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;

  // Keeps the last `count` frame samples referenced after handling them, as a renderer that
  // holds frames on screen would (0, the default: release each at once). Stopping or flushing
  // lets go of them.
  void HoldFramesForTesting(int count);
  int FramesShown() const { return m_shown; }
  // Frames that arrived in a form the sink could not read (not from its allocator, no usable
  // description, planes outside physical memory).
  int FramesRefused() const { return m_refused; }

 private:
  class CInputPin;
  friend class CInputPin;

  CFrameSink(FrameHandler handler, HRESULT* phr);
  ~CFrameSink() override;

  HRESULT Receive(IMediaSample* pSample);
  void ReleaseHeld();

  FrameHandler m_handler;
  CCritSec m_csFilter;
  CInputPin* m_pPin = nullptr;
  HANDLE m_hMemory = INVALID_HANDLE_VALUE;  // "VCU1:", where the frame buffers come from
  std::atomic<int> m_shown{0};
  std::atomic<int> m_refused{0};
  DecodedPicture m_picture;  // the streaming thread's, reused for every frame
  std::mutex m_heldLock;
  std::vector<IMediaSample*> m_held;  // guarded by m_heldLock; referenced
  int m_holdCount = 0;                // guarded by m_heldLock
};

}  // namespace cehost
