// Media-graph allocators whose buffers are physically contiguous memory obtained from a video
// driver with PHYS_MEM_REQUEST, so that hardware (the video unit, the scaler, the LCD
// controller) can read and write them by physical address.
//
// CPhysicalAllocator holds one block for all its buffers, cut into strides of (prefix + size)
// rounded up to the alignment; it offers IPhysicalMemoryAllocator besides IMemAllocator. The
// three allocators below it each name one device handle (set by the owning filter, not owned),
// one memory pool and one sample class:
//
//   Allocator             Pool  Bytes requested       Samples          Particular rule
//   VideoInputAllocator   0     total + 0xC0000       CPhysicalSample  prefix forced to 8
//   VideoAllocator        0     total                 CFrameSample     none
//   LCDImageAllocator     1     total                 CImageSample     none
//
// The input allocator's extra 0xC0000 bytes, directly behind its last buffer, are the video
// unit's work area (physical base + count x stride).
//
// Use: as any allocator (allocator.h). Memory exists from a Commit that found a non-zero count
// and size until the Free that runs once the allocator is decommitted and every sample is
// home; a Commit with no count or size succeeds and allocates nothing.
//
// Threads: SetProperties, Alloc, Free and the IPhysicalMemoryAllocator methods run under the
// allocator's lock (CBaseAllocator is its own lock), which guards the block members.
#pragma once

#include "allocator.h"
#include "physical_memory.h"

namespace physmem {

// The PHYS_MEM_REQUEST client: allocates `size` bytes from `pool` on the driver `hDevice`;
// returns the physical address and stores the virtual one, or 0 when the request fails.
DWORD RequestPhysicalMemory(HANDLE hDevice, DWORD pool, DWORD size, BYTE** ppVirtual);
// Gives a block back; true when the driver took it.
bool ReturnPhysicalMemory(HANDLE hDevice, DWORD pool, DWORD physical, BYTE* pVirtual);

class CPhysicalAllocator : public CBaseAllocator, public IPhysicalMemoryAllocator {
 public:
  CPhysicalAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CPhysicalAllocator() override;

  DECLARE_IUNKNOWN
  // Adds IPhysicalMemoryAllocator.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // The platform memory allocator's rules: E_POINTER for a null argument; VFW_E_BADALIGN for
  // an alignment that is not a power of two or not a divisor of the allocation granularity;
  // VFW_E_ALREADY_COMMITTED; VFW_E_BUFFERS_OUTSTANDING; E_INVALIDARG for negative values or a
  // buffer that does not fit 32 bits. Grants (prefix + size) rounded up to the alignment,
  // less the prefix.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

  // IPhysicalMemoryAllocator
  STDMETHODIMP GetVirtualBase(DWORD* pdwVirtualBase) override;
  STDMETHODIMP GetPhysicalBase(DWORD* pdwPhysicalBase) override;
  STDMETHODIMP GetTotalSize(DWORD* pdwTotalSize) override;

 protected:
  // Deletes the samples and gives the block back (a failure to give it back is ignored).
  void Free() override;
  // Obtains the block and cuts it into samples; S_FALSE when no count or size is set,
  // E_OUTOFMEMORY when the driver refuses or a sample cannot be made.
  HRESULT Alloc() override;

  // Required: obtains a block of at least `size` bytes; its physical address (0 on failure),
  // its virtual address through *ppVirtual.
  virtual DWORD AllocPhysical(DWORD size, BYTE** ppVirtual) = 0;
  // Required: gives the block back; true when that worked.
  virtual bool FreePhysical(DWORD physical, BYTE* pVirtual) = 0;
  // Optional: one sample over [pBuffer, pBuffer + length) at `physical`; the base makes a
  // CPhysicalSample. Null when out of memory.
  virtual CMediaSample* CreateSample(HRESULT* phr, LPBYTE pBuffer, LONG length, DWORD physical);

  // Guarded by the allocator's lock; all 0 when no block is held.
  DWORD m_dwPhysicalBase = 0;
  LPBYTE m_pVirtualBase = nullptr;
  DWORD m_dwTotalSize = 0;  // bytes of the buffers, without what a derived class adds
};

// A physical allocator whose memory comes from one pool of one driver handle.
class CDriverAllocator : public CPhysicalAllocator {
 public:
  // The handle the allocator sends PHYS_MEM_REQUEST on (borrowed: the owning filter keeps it
  // open while the allocator holds memory). Null or INVALID_HANDLE_VALUE until set.
  void SetDeviceHandle(HANDLE hDevice);

 protected:
  CDriverAllocator(LPCTSTR pName, HRESULT* phr, DWORD pool, DWORD extraBytes);

  DWORD AllocPhysical(DWORD size, BYTE** ppVirtual) override;
  bool FreePhysical(DWORD physical, BYTE* pVirtual) override;

  HANDLE m_hDevice = nullptr;  // guarded by the allocator's lock
  const DWORD m_dwPool;
  const DWORD m_dwExtraBytes;  // asked for behind the buffers
};

// The decoder's input buffers, in pool 0 of "VCU1:", with 8 bytes of room in front of each
// buffer and the video unit's work area behind the last.
class VideoInputAllocator : public CDriverAllocator {
 public:
  static constexpr DWORD kWorkAreaBytes = 0xC0000;
  static constexpr LONG kPrefix = 8;

  VideoInputAllocator(LPUNKNOWN pUnk, HRESULT* phr);
  // Replaces the requested prefix by kPrefix, then the common rules.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
};

// The renderer's frame buffers, which the decoder registers with the video unit: pool 0 of
// "MSC0:" (any driver serving the request will do), CFrameSample samples.
class VideoAllocator : public CDriverAllocator {
 public:
  VideoAllocator(LPUNKNOWN pUnk, HRESULT* phr);

 protected:
  CMediaSample* CreateSample(HRESULT* phr, LPBYTE pBuffer, LONG length, DWORD physical) override;
};

// The renderer's RGB images: pool 1 of "MSC0:", CImageSample samples.
class LCDImageAllocator : public CDriverAllocator {
 public:
  LCDImageAllocator(LPUNKNOWN pUnk, HRESULT* phr);

 protected:
  CMediaSample* CreateSample(HRESULT* phr, LPBYTE pBuffer, LONG length, DWORD physical) override;
};

}  // namespace physmem
