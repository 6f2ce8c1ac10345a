/*
 * Defines media samples that carry a physical address beside their buffer. CPhysicalSample answers
 * IPhysicalMemorySample and otherwise defers to CMediaSample. CFrameSample adds IDecodedFrame,
 * whose setters only store the decoder's description of a frame. It also runs the stored release
 * routine when its last reference is dropped.
 */
#include "physical_sample.h"

namespace physmem {

CPhysicalSample::CPhysicalSample(LPCTSTR pName, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer,
                                 LONG length, DWORD dwPhysical)
    : CMediaSample(pName, pAllocator, phr, pBuffer, length), m_dwPhysical(dwPhysical) {}

STDMETHODIMP CPhysicalSample::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // Hands out this view with its own reference, as QueryInterface requires.
  if (riid == IID_IPhysicalMemorySample) {
    *ppv = static_cast<IPhysicalMemorySample*>(this);
    AddRef();
    return S_OK;
  }
  return CMediaSample::QueryInterface(riid, ppv);
}

CFrameSample::CFrameSample(LPCTSTR pName, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length,
                           DWORD dwPhysical)
    : CPhysicalSample(pName, pAllocator, phr, pBuffer, length, dwPhysical) {}

STDMETHODIMP CFrameSample::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IDecodedFrame) {
    *ppv = static_cast<IDecodedFrame*>(this);
    AddRef();
    return S_OK;
  }
  return CPhysicalSample::QueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CFrameSample::Release() {
  // Only the holder of the last reference can see a count of 1, so the routine runs once per
  // use of the sample, before the buffer can be handed out again.
  if (m_cRef == 1 && m_pfnRelease) m_pfnRelease(m_hRelease, m_dwReleaseIndex);
  return CMediaSample::Release();
}

STDMETHODIMP CFrameSample::SetPlanes(DWORD dwPlane1, DWORD dwPlane2, DWORD dwPlane3) {
  m_dwPlane[0] = dwPlane1;
  m_dwPlane[1] = dwPlane2;
  m_dwPlane[2] = dwPlane3;
  // From here on, GetPhysicalAddress reports the first plane rather than the sample's own buffer.
  m_dwPhysical = dwPlane1;
  return S_OK;
}

STDMETHODIMP CFrameSample::SetFrameSize(LONG lWidth, LONG lHeight) {
  m_lStoredWidth = lWidth;
  m_lStoredHeight = lHeight;
  return S_OK;
}

STDMETHODIMP CFrameSample::SetScanMode(DWORD dwScanMode) {
  m_dwScanMode = dwScanMode;
  return S_OK;
}

STDMETHODIMP CFrameSample::SetCropRect(const RECT* pCrop) {
  if (!pCrop) return E_FAIL;
  // Copied, so the caller's RECT need not outlive the call.
  m_rcCrop = *pCrop;
  return S_OK;
}

STDMETHODIMP CFrameSample::SetReleaseCallback(PFN_RELEASE_FRAME pfnRelease, HANDLE hDevice, DWORD dwIndex) {
  // A null routine turns the callback off for later releases.
  m_pfnRelease = pfnRelease;
  m_hRelease = hDevice;
  m_dwReleaseIndex = dwIndex;
  return S_OK;
}

}  // namespace physmem
