/*
 * Serves allocate and free requests on the shared physical arena. Each block is recorded by
 * physical address with its pool, its allocating context and its page-rounded size, so frees are
 * checked against the table and a closed context's leftovers can be released.
 */
#include "phys_mem_service.h"

#include <cstring>

#include "cehost/physical_arena.h"

namespace cehost::emulators {

BOOL PhysMemService::Serve(DWORD context, BYTE* in, DWORD in_size) {
  if (!in || in_size != sizeof(PHYS_MEM_REQUEST)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PHYS_MEM_REQUEST request;
  // Works on a copy, so `in` need not be aligned. After a well-formed request the record is
  // written back, with result 0 on failure.
  std::memcpy(&request, in, sizeof request);
  request.dwResult = 0;
  PhysicalArena& arena = PhysicalArena::Instance();
  if (request.dwPool >= PhysicalArena::kPoolCount) {
    std::memcpy(in, &request, sizeof request);
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  BOOL ok = FALSE;
  if (request.dwCommand == PHYS_MEM_ALLOCATE) {
    const DWORD physical = arena.Allocate(request.dwPool, request.dwSize);
    if (physical != 0) {
      std::lock_guard<std::mutex> guard(lock_);
      // With a 4096-byte page, 100000 bytes round up to 102400.
      const DWORD bytes = (request.dwSize + PhysicalArena::kPageSize - 1) & ~(PhysicalArena::kPageSize - 1);
      blocks_[physical] = Block{request.dwPool, context, bytes};
      request.dwPhysicalAddress = physical;
      request.dwVirtualAddress = static_cast<DWORD>(reinterpret_cast<uintptr_t>(arena.ToVirtual(physical)));
      request.dwResult = 1;
      ok = TRUE;
    }
  } else if (request.dwCommand == PHYS_MEM_FREE) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = blocks_.find(request.dwPhysicalAddress);
    // The context is not compared, so any context of this driver may free the block. An address
    // inside a block is not a key and matches nothing.
    const bool matches =
        it != blocks_.end() && it->second.pool == request.dwPool &&
        request.dwVirtualAddress ==
            static_cast<DWORD>(reinterpret_cast<uintptr_t>(arena.ToVirtual(request.dwPhysicalAddress)));
    if (matches && arena.Free(request.dwPool, request.dwPhysicalAddress)) {
      blocks_.erase(it);
      request.dwResult = 1;
      ok = TRUE;
    } else {
      SetLastError(ERROR_INVALID_PARAMETER);
    }
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
  }
  std::memcpy(in, &request, sizeof request);
  return ok;
}

void PhysMemService::ReleaseContext(DWORD context) {
  std::lock_guard<std::mutex> guard(lock_);
  // erase returns the next iterator, which keeps the loop valid as matching blocks are removed.
  for (auto it = blocks_.begin(); it != blocks_.end();) {
    if (it->second.context == context) {
      PhysicalArena::Instance().Free(it->second.pool, it->first);
      it = blocks_.erase(it);
    } else {
      ++it;
    }
  }
}

DWORD PhysMemService::BytesHeldForTesting(DWORD context) const {
  std::lock_guard<std::mutex> guard(lock_);
  DWORD total = 0;
  for (const auto& [physical, block] : blocks_)
    if (block.context == context) total += block.size;
  return total;
}

}  // namespace cehost::emulators
