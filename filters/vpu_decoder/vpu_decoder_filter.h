// CVpuDecoder: the VpuDecoder deliverable's filter, "VpuDecoder". It takes compressed video
// samples on its input pin, has the video unit decode them (VideoCodec) straight into frame
// buffers that belong to the downstream renderer's VideoAllocator, and delivers one frame
// sample per displayed picture that only describes the frame (IDecodedFrame); no picture data
// passes through the filter.
//
// The input pin hands out its own VideoInputAllocator (physically contiguous, 8 bytes of room
// before each buffer, the unit's work area behind them) and accepts no other; the output pin
// offers MEDIATYPE_Video / MEDIASUBTYPE_DecodedFrame and uses the renderer's allocator. The
// first sample of a streaming run opens the decoding instance, sizes the renderer's allocator
// (the unit's minimum frame buffers + 4) and registers its memory with the unit; failing
// that, the graph gets EC_VIDEO_DECODE_FAILED. At the end of the stream the pictures the unit
// still holds for display order are delivered before the end of stream.
//
// Threads: Receive, EndOfStream, NewSegment and the flushes come on the upstream streaming
// thread; state changes and connection on the application's thread. m_csReceive serialises
// every use of m_codec (Receive, EndOfStream, NewSegment, Stop); m_csFilter is the filter
// lock of the base classes (pins, allocators, state). Where both are held, m_csFilter comes
// first (the input pin's type check, during connection); Stop takes m_csReceive to close the
// instance and lets it go before the base Stop takes m_csFilter. Receive waits in
// GetDeliveryBuffer for a free frame sample with m_csReceive held.
#pragma once

#include "basefilter.h"
#include "inputpin.h"
#include "outputpin.h"
#include "physical_allocator.h"
#include "video_codec.h"

namespace vpu_decoder {

class CVpuDecoderInputPin;
class CVpuDecoderOutputPin;

class CVpuDecoder : public CBaseFilter {
 public:
  // The factory template's creation function: the filter without a reference, or null with
  // *phr set (E_FAIL when "VCU1:" cannot be opened, E_OUTOFMEMORY).
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  const AMOVIESETUP_FILTER* GetSetupData() override { return SetupData(); }
  // The registration data: "VpuDecoder", merit MERIT_PREFERRED + 2, pins "In" (22 types) and
  // "Out" (MEDIASUBTYPE_DecodedFrame).
  static const AMOVIESETUP_FILTER* SetupData();
  // Closes the decoding instance (under the receive lock), then the base Stop.
  STDMETHODIMP Stop() override;

  // The input pin's type check: the standard selection (media_types.h).
  HRESULT CheckInputType(const CMediaType* pmt);
  // Decodes one sample and delivers the frame it makes displayable, if any. Always S_OK.
  HRESULT Receive(IMediaSample* pSample);
  // Delivers the pictures the unit still holds, then the end of stream.
  HRESULT EndOfStream();
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  HANDLE DeviceForTesting() const { return m_codec.Device(); }

 private:
  friend class CVpuDecoderInputPin;

  CVpuDecoder(LPUNKNOWN pUnk, HRESULT* phr);
  ~CVpuDecoder() override;

  // Steps of Receive, with m_csReceive held.
  bool StartStream(DWORD physical, BYTE* data, LONG length);
  void DeliverFrame(REFERENCE_TIME start, REFERENCE_TIME stop);

  VideoCodec m_codec;                           // guarded by m_csReceive
  CVpuDecoderInputPin* m_pInput = nullptr;      // created by GetPin under m_csFilter
  CVpuDecoderOutputPin* m_pOutput = nullptr;
  CCritSec m_csFilter;
  CCritSec m_csReceive;
};

class CVpuDecoderInputPin : public CBaseInputPin {
 public:
  CVpuDecoderInputPin(CVpuDecoder* pFilter, CCritSec* pLock, HRESULT* phr);
  ~CVpuDecoderInputPin() override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  // The pin's VideoInputAllocator, created on first use.
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  // Only the pin's own allocator (E_FAIL otherwise); it gets the decoder's device handle.
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  // The filter's Receive, without the base pin's checks.
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  physmem::VideoInputAllocator* InputAllocator() const { return m_pInputAllocator; }

 private:
  CVpuDecoder* m_pDecoder;
  physmem::VideoInputAllocator* m_pInputAllocator = nullptr;  // referenced; under the filter lock
};

class CVpuDecoderOutputPin : public CBaseOutputPin {
 public:
  CVpuDecoderOutputPin(CVpuDecoder* pFilter, CCritSec* pLock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  // 0 buffers of 0 bytes for now: the stream's first sample sizes the allocator.
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  STDMETHODIMP Notify(IBaseFilter*, Quality) override { return S_OK; }

  IMemAllocator* Allocator() const { return m_pAllocator; }  // borrowed
};

}  // namespace vpu_decoder
