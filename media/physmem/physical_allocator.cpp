/*
 * Implements the driver-backed media allocators. SetProperties checks and records the count, size,
 * alignment and prefix. Commit then reaches Alloc, which gets one block of count × stride bytes
 * from the derived class and wraps each stride in a sample made by CreateSample. Free deletes the
 * samples and hands the block to FreePhysical. The driver allocators send PHYS_MEM_REQUEST through
 * the two helpers at the top.
 */
#include "physical_allocator.h"

#include <cstdint>
#include <new>

#include "physical_sample.h"
#include "records/phys_mem_request.h"

namespace physmem {

namespace {

// A null or invalid handle fails without a driver call. Success needs both the ioctl and a
// non-zero dwResult, which is read back from the request after the call.
bool SendPhysMem(HANDLE hDevice, PHYS_MEM_REQUEST* request) {
  if (!hDevice || hDevice == INVALID_HANDLE_VALUE) return false;
  return DeviceIoControl(hDevice, IOCTL_PHYS_MEM_REQUEST, request, sizeof *request, nullptr, 0, nullptr,
                         nullptr) &&
         request->dwResult != 0;
}

// Addresses of this memory fit 32 bits, so the cast keeps the whole address.
DWORD AddressOf(const BYTE* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

DWORD RequestPhysicalMemory(HANDLE hDevice, DWORD pool, DWORD size, BYTE** ppVirtual) {
  PHYS_MEM_REQUEST request{pool, PHYS_MEM_ALLOCATE, 0, 0, size, 0};
  // On failure *ppVirtual is left as the caller set it, and 0 is returned.
  if (!SendPhysMem(hDevice, &request)) return 0;
  *ppVirtual = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(request.dwVirtualAddress));
  return request.dwPhysicalAddress;
}

bool ReturnPhysicalMemory(HANDLE hDevice, DWORD pool, DWORD physical, BYTE* pVirtual) {
  PHYS_MEM_REQUEST request{pool, PHYS_MEM_FREE, physical, AddressOf(pVirtual), 0, 0};
  return SendPhysMem(hDevice, &request);
}

CPhysicalAllocator::CPhysicalAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr) {}

// Memory is given back by Free only: a committed allocator holds a reference on itself, so it
// is never destroyed holding a block it could still use.
CPhysicalAllocator::~CPhysicalAllocator() {
  while (CMediaSample* pSample = m_lFree.RemoveHead()) delete pSample;
}

STDMETHODIMP CPhysicalAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IPhysicalMemoryAllocator) return GetInterface(static_cast<IPhysicalMemoryAllocator*>(this), ppv);
  return CBaseAllocator::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CPhysicalAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  CheckPointer(pActual, E_POINTER);
  CheckPointer(pRequest, E_POINTER);
  CAutoLock lck(this);
  *pActual = ALLOCATOR_PROPERTIES{};
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  // The alignment must be a positive power of two that divides the granularity. With a granularity
  // of 0x10000, 16 passes, 24 fails the power-of-two test, and 0x20000 fails because 0x10000 &
  // 0x1FFFF is non-zero.
  const LONG align = pRequest->cbAlign;
  if (align <= 0 || (align & (align - 1)) != 0 ||
      (info.dwAllocationGranularity & static_cast<DWORD>(align - 1)) != 0)
    return VFW_E_BADALIGN;
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  // Fewer free samples than allocated ones means some are still held, and their buffers would be
  // cut from under them.
  if (m_lAllocated != m_lFree.GetCount()) return VFW_E_BUFFERS_OUTSTANDING;
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;

  // Computed in 64 bits so prefix plus size cannot overflow. For example, request {3, 100, 16, 8}
  // gives 108, which rounds to 112 and grants 112 − 8 = 104.
  int64_t size = int64_t{pRequest->cbPrefix} + pRequest->cbBuffer;
  size = (size + align - 1) / align * align;
  // For example, 0x7FFFFFF0 with alignment 32 rounds to 0x80000000, which is above INT32_MAX and
  // so refused.
  if (size > INT32_MAX) return E_INVALIDARG;
  pActual->cBuffers = m_lCount = pRequest->cBuffers;
  pActual->cbBuffer = m_lSize = static_cast<LONG>(size - pRequest->cbPrefix);
  pActual->cbAlign = m_lAlignment = align;
  pActual->cbPrefix = m_lPrefix = pRequest->cbPrefix;
  m_bChanged = TRUE;
  return S_OK;
}

HRESULT CPhysicalAllocator::Alloc() {
  CAutoLock lck(this);
  HRESULT hr = CBaseAllocator::Alloc();
  if (hr == VFW_E_SIZENOTSET) return S_FALSE;  // zero buffers asked for: nothing to allocate
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) return S_OK;              // nothing changed since the last allocation
  // A changed layout replaces the old block: samples and memory are given back before the new
  // request.
  if (m_dwPhysicalBase) Free();

  // This is the same stride as SetProperties uses. With prefix 8, size 104 and alignment 16 the
  // stride is 112, so three buffers need 336 bytes.
  int64_t stride = int64_t{m_lPrefix} + m_lSize;
  if (m_lAlignment > 1) stride = (stride + m_lAlignment - 1) / m_lAlignment * m_lAlignment;
  const int64_t total = stride * m_lCount;
  // One stride fits 32 bits but count × stride may not, so larger totals are refused before the
  // driver sees a truncated size.
  if (total > UINT32_MAX) return E_OUTOFMEMORY;

  BYTE* pVirtual = nullptr;
  const DWORD physical = AllocPhysical(static_cast<DWORD>(total), &pVirtual);
  // Both addresses must come back. m_dwPhysicalBase stays 0, so the getters keep answering E_FAIL.
  if (physical == 0 || !pVirtual) {
    m_dwTotalSize = 0;
    return E_OUTOFMEMORY;
  }
  m_dwPhysicalBase = physical;
  m_pVirtualBase = pVirtual;
  m_dwTotalSize = static_cast<DWORD>(total);

  // Each buffer begins prefix bytes into its stride, at base + i × stride + prefix. With stride
  // 112 and prefix 8 that gives offsets 8, 120 and 232. m_lAllocated is 0 here, either initially
  // or after Free.
  for (LONG i = 0; m_lAllocated < m_lCount; i++) {
    const int64_t offset = i * stride + m_lPrefix;
    hr = S_OK;
    CMediaSample* pSample = CreateSample(&hr, m_pVirtualBase + offset, m_lSize,
                                         m_dwPhysicalBase + static_cast<DWORD>(offset));
    // One failed sample unwinds everything: Free deletes the samples already listed and returns
    // the block.
    if (!pSample || FAILED(hr)) {
      delete pSample;
      Free();
      return E_OUTOFMEMORY;
    }
    m_lFree.Add(pSample);
    m_lAllocated++;
  }
  // Cleared only on success, so the next Commit allocates again after a failure.
  m_bChanged = FALSE;
  return S_OK;
}

void CPhysicalAllocator::Free() {
  CAutoLock lck(this);
  while (CMediaSample* pSample = m_lFree.RemoveHead()) delete pSample;
  m_lAllocated = 0;
  // With no block held, as after a refused Alloc, no driver call is made.
  if (m_dwPhysicalBase) {
    FreePhysical(m_dwPhysicalBase, m_pVirtualBase);
    m_dwPhysicalBase = 0;
    m_pVirtualBase = nullptr;
    m_dwTotalSize = 0;
  }
  // Marks the layout changed so the next Commit allocates afresh.
  m_bChanged = TRUE;
}

CMediaSample* CPhysicalAllocator::CreateSample(HRESULT* phr, LPBYTE pBuffer, LONG length, DWORD physical) {
  return new (std::nothrow) CPhysicalSample(NAME("Physical memory sample"), this, phr, pBuffer, length, physical);
}

STDMETHODIMP CPhysicalAllocator::GetVirtualBase(DWORD* pdwVirtualBase) {
  CAutoLock lck(this);
  if (!pdwVirtualBase || !m_dwPhysicalBase) return E_FAIL;
  *pdwVirtualBase = AddressOf(m_pVirtualBase);
  return S_OK;
}

STDMETHODIMP CPhysicalAllocator::GetPhysicalBase(DWORD* pdwPhysicalBase) {
  CAutoLock lck(this);
  if (!pdwPhysicalBase || !m_dwPhysicalBase) return E_FAIL;
  *pdwPhysicalBase = m_dwPhysicalBase;
  return S_OK;
}

STDMETHODIMP CPhysicalAllocator::GetTotalSize(DWORD* pdwTotalSize) {
  CAutoLock lck(this);
  if (!pdwTotalSize || !m_dwPhysicalBase) return E_FAIL;
  *pdwTotalSize = m_dwTotalSize;
  return S_OK;
}

CDriverAllocator::CDriverAllocator(LPCTSTR pName, HRESULT* phr, DWORD pool, DWORD extraBytes)
    : CPhysicalAllocator(pName, nullptr, phr), m_dwPool(pool), m_dwExtraBytes(extraBytes) {}

void CDriverAllocator::SetDeviceHandle(HANDLE hDevice) {
  CAutoLock lck(this);
  m_hDevice = hDevice;
}

DWORD CDriverAllocator::AllocPhysical(DWORD size, BYTE** ppVirtual) {
  // Refuses sizes that the extra bytes would wrap past 32 bits. For the input allocator, that is
  // anything above 0xFFFFFFFF − 0xC0000.
  if (size > UINT32_MAX - m_dwExtraBytes) return 0;
  // The extra bytes follow the buffers, so the work area starts at physical base + total.
  // m_dwTotalSize does not count it.
  return RequestPhysicalMemory(m_hDevice, m_dwPool, size + m_dwExtraBytes, ppVirtual);
}

bool CDriverAllocator::FreePhysical(DWORD physical, BYTE* pVirtual) {
  return ReturnPhysicalMemory(m_hDevice, m_dwPool, physical, pVirtual);
}

VideoInputAllocator::VideoInputAllocator(LPUNKNOWN, HRESULT* phr)
    : CDriverAllocator(NAME("VideoInputAllocator"), phr, 0, kWorkAreaBytes) {}

STDMETHODIMP VideoInputAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  CheckPointer(pRequest, E_POINTER);
  // Works on a copy, so the caller's request keeps its own prefix while pActual reports kPrefix.
  ALLOCATOR_PROPERTIES request = *pRequest;
  request.cbPrefix = kPrefix;
  return CPhysicalAllocator::SetProperties(&request, pActual);
}

VideoAllocator::VideoAllocator(LPUNKNOWN, HRESULT* phr) : CDriverAllocator(NAME("VideoAllocator"), phr, 0, 0) {}

CMediaSample* VideoAllocator::CreateSample(HRESULT* phr, LPBYTE pBuffer, LONG length, DWORD physical) {
  return new (std::nothrow) CFrameSample(NAME("Frame sample"), this, phr, pBuffer, length, physical);
}

LCDImageAllocator::LCDImageAllocator(LPUNKNOWN, HRESULT* phr)
    : CDriverAllocator(NAME("LCDImageAllocator"), phr, 1, 0) {}

CMediaSample* LCDImageAllocator::CreateSample(HRESULT* phr, LPBYTE pBuffer, LONG length, DWORD physical) {
  return new (std::nothrow) CImageSample(NAME("Image sample"), this, phr, pBuffer, length, physical);
}

}  // namespace physmem
