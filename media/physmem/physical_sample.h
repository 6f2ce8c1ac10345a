// The samples of the physical-memory allocators (physical_allocator.h):
//
// - CPhysicalSample: a media sample over a piece of physically contiguous memory that also
//   answers IPhysicalMemorySample with the physical address of its data.
// - CFrameSample: a physical sample that carries the description of one decoded frame
//   (IDecodedFrame), set by the decoder and read by the renderer, and calls the decoder's
//   release routine when its last reference goes away.
// - CImageSample: a physical sample holding an RGB image, with where the renderer places it.
//
// Samples are created and deleted by their allocator; in between they circulate as the
// allocator's free list and their users' references allow (sample.h).
//
// Threads: as CMediaSample: one owner at a time sets and reads the fields. The release
// routine of a CFrameSample runs on whatever thread drops the last reference.
#pragma once

#include "physical_memory.h"
#include "sample.h"
#include "wxdebug.h"

namespace physmem {

class CPhysicalSample : public CMediaSample, public IPhysicalMemorySample {
 public:
  // pBuffer/length: the sample's piece of the allocator's block; dwPhysical: the physical
  // address of pBuffer.
  CPhysicalSample(LPCTSTR pName, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length,
                  DWORD dwPhysical);

  // Adds IPhysicalMemorySample; every other IID is CMediaSample's.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return CMediaSample::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return CMediaSample::Release(); }

  STDMETHODIMP_(DWORD) GetPhysicalAddress() override { return m_dwPhysical; }

 protected:
  DWORD m_dwPhysical;  // physical address of m_pBuffer (a frame's first plane once described)
};

class CFrameSample : public CPhysicalSample, public IDecodedFrame {
 public:
  CFrameSample(LPCTSTR pName, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length,
               DWORD dwPhysical);

  // Adds IDecodedFrame; every other IID is CPhysicalSample's.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return CMediaSample::AddRef(); }
  // When the reference being released is the last one, calls the release routine (if one
  // was set) before the sample goes back to its allocator. The routine stays set.
  STDMETHODIMP_(ULONG) Release() override;

  // IDecodedFrame
  STDMETHODIMP SetPlanes(DWORD dwPlane1, DWORD dwPlane2, DWORD dwPlane3) override;
  STDMETHODIMP SetFrameSize(LONG lWidth, LONG lHeight) override;
  STDMETHODIMP SetScanMode(DWORD dwScanMode) override;
  STDMETHODIMP SetCropRect(const RECT* pCrop) override;
  STDMETHODIMP SetReleaseCallback(PFN_RELEASE_FRAME pfnRelease, HANDLE hDevice, DWORD dwIndex) override;

  // The description, for the renderer that owns the allocator.
  DWORD Plane(int n) const { return m_dwPlane[n]; }  // n = 0, 1, 2
  LONG StoredWidth() const { return m_lStoredWidth; }
  LONG StoredHeight() const { return m_lStoredHeight; }
  DWORD ScanMode() const { return m_dwScanMode; }
  const RECT& CropRect() const { return m_rcCrop; }

 private:
  DWORD m_dwPlane[3] = {};
  LONG m_lStoredWidth = 0;
  LONG m_lStoredHeight = 0;
  DWORD m_dwScanMode = 0;
  RECT m_rcCrop = {};
  HANDLE m_hRelease = nullptr;
  DWORD m_dwReleaseIndex = 0;
  PFN_RELEASE_FRAME m_pfnRelease = nullptr;
};

class CImageSample : public CPhysicalSample {
 public:
  using CPhysicalSample::CPhysicalSample;

  // Where the renderer shows the image, in screen pixels.
  void SetPlacement(LONG x, LONG y, LONG width, LONG height) {
    m_lX = x;
    m_lY = y;
    m_lWidth = width;
    m_lHeight = height;
  }
  LONG X() const { return m_lX; }
  LONG Y() const { return m_lY; }
  LONG Width() const { return m_lWidth; }
  LONG Height() const { return m_lHeight; }

 private:
  LONG m_lX = 0;
  LONG m_lY = 0;
  LONG m_lWidth = 0;
  LONG m_lHeight = 0;
};

}  // namespace physmem
