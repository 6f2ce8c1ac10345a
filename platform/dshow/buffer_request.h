// RequestBuffers: the request every output pin's DecideBufferSize makes of its allocator.
// Threads: the connecting (application's) thread, as DecideBufferSize.
#pragma once

#include "strmif.h"

namespace cehost::dshow {

// Asks for `count` buffers of `bytes` each (the alignment and prefix as *request has them)
// and checks what was granted: the allocator's failure as it is, E_FAIL when the buffers
// are smaller than asked, else S_OK. *request keeps what was asked for.
inline HRESULT RequestBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, LONG count, LONG bytes) {
  if (!allocator || !request) return E_POINTER;
  request->cBuffers = count;
  request->cbBuffer = bytes;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < bytes ? E_FAIL : S_OK;
}

}  // namespace cehost::dshow
