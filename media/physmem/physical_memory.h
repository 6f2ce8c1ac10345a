// The interfaces of the video path's physically contiguous memory, shared by the decoder and
// the renderer deliverables: the allocator's view of its block (IPhysicalMemoryAllocator), a
// sample's physical address (IPhysicalMemorySample), the description of a decoded frame that
// the decoder writes into a frame sample (IDecodedFrame), and the media subtype of such
// frames.
//
// Physical addresses are 32-bit, as the hardware sees them; virtual addresses of this memory
// also fit 32 bits (the memory lies below 4 GiB).
#pragma once

#include "strmif.h"

// Decoded frames that only describe a picture held in the decoder's frame buffers (the
// samples carry no pixels of their own).
DEFINE_GUID(MEDIASUBTYPE_DecodedFrame, 0x6FBE9A26, 0x3561, 0x4B17, 0xB1, 0x52, 0x5F, 0xFD, 0x29, 0xF0, 0x53, 0x48);

DEFINE_GUID(IID_IPhysicalMemoryAllocator, 0xE016004C, 0x8DB0, 0x40E2, 0xAD, 0xB9, 0x49, 0x4E, 0x38, 0x04, 0x4C, 0xEB);
DEFINE_GUID(IID_IPhysicalMemorySample, 0xE87E4466, 0x0111, 0x41A3, 0xA4, 0x3F, 0x1A, 0x56, 0x90, 0xDF, 0x42, 0x86);
DEFINE_GUID(IID_IDecodedFrame, 0x323B791D, 0xC3BC, 0x40F9, 0xA9, 0xD2, 0xAA, 0x0A, 0x9A, 0xD4, 0xB1, 0x7C);

// The block of physically contiguous memory an allocator holds between Commit and the Free
// after Decommit. Each method stores its value through the pointer and returns S_OK, or
// E_FAIL when the pointer is null or the allocator holds no block.
struct IPhysicalMemoryAllocator : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetVirtualBase(DWORD* pdwVirtualBase) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPhysicalBase(DWORD* pdwPhysicalBase) = 0;
  // Bytes of the sample buffers (without any extra area the allocator keeps behind them).
  virtual HRESULT STDMETHODCALLTYPE GetTotalSize(DWORD* pdwTotalSize) = 0;
  CEHOST_INTERFACE_DTOR(IPhysicalMemoryAllocator)
};

// A sample in physically contiguous memory.
struct IPhysicalMemorySample : public IUnknown {
  // The physical address of the byte GetPointer returns (the value itself, not a result code).
  virtual DWORD STDMETHODCALLTYPE GetPhysicalAddress() = 0;
  CEHOST_INTERFACE_DTOR(IPhysicalMemorySample)
};

// Called by the renderer when its last reference to a described frame goes away, with the
// device handle and frame-buffer index given to SetReleaseCallback; true when the buffer went
// back to the decoder's hardware.
typedef bool (*PFN_RELEASE_FRAME)(HANDLE hDevice, DWORD dwIndex);

// The description of one decoded frame, written by the decoder into a frame sample of the
// renderer's allocator before it delivers the sample.
struct IDecodedFrame : public IUnknown {
  // Physical addresses of the planes (first, second, third); for NV12 the chroma plane is
  // passed twice. The first also becomes the sample's physical address. S_OK.
  virtual HRESULT STDMETHODCALLTYPE SetPlanes(DWORD dwPlane1, DWORD dwPlane2, DWORD dwPlane3) = 0;
  // Stored size in pixels: the picture size rounded up to multiples of 16. S_OK.
  virtual HRESULT STDMETHODCALLTYPE SetFrameSize(LONG lWidth, LONG lHeight) = 0;
  // 1 progressive; 2 interlaced, top field first flag set; 3 interlaced, flag clear. S_OK.
  virtual HRESULT STDMETHODCALLTYPE SetScanMode(DWORD dwScanMode) = 0;
  // Amounts cut from the left, top, right and bottom edges of the stored frame (in the
  // RECT's four fields, in that order); what remains is the visible picture. Copied; E_FAIL
  // for a null pointer.
  virtual HRESULT STDMETHODCALLTYPE SetCropRect(const RECT* pCrop) = 0;
  // The routine the sample calls, with hDevice and dwIndex, whenever its last reference goes
  // away, until another SetReleaseCallback replaces it. S_OK.
  virtual HRESULT STDMETHODCALLTYPE SetReleaseCallback(PFN_RELEASE_FRAME pfnRelease, HANDLE hDevice,
                                                       DWORD dwIndex) = 0;
  CEHOST_INTERFACE_DTOR(IDecodedFrame)
};
