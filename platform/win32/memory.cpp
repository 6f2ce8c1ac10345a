// Local and heap memory, and virtual memory reserved below 4 GiB.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_set>

#include "cehost/kernel_object.h"
#include "cehost/virtual_memory.h"

namespace {

// Every local or heap block carries its size in a 16-byte header (keeps 16-byte alignment),
// so LocalSize/HeapSize answer exactly what was asked for.
constexpr size_t kHeader = 16;

// Reserves kHeader extra bytes, stores the requested size in the first sizeof(size_t) of them and
// returns the address just past the header. For example, AllocBlock(10, false) mallocs 26 bytes,
// stores 10 and returns raw + 16. The first check makes a request that would wrap bytes + kHeader
// come back as null instead of producing a tiny block.
void* AllocBlock(size_t bytes, bool zero) {
  if (bytes > SIZE_MAX - kHeader) return nullptr;
  // With calloc the header is zeroed too, but the memcpy below overwrites it, so only the payload
  // relies on the zeroing.
  auto* raw = static_cast<unsigned char*>(zero ? std::calloc(1, bytes + kHeader)
                                               : std::malloc(bytes + kHeader));
  if (!raw) return nullptr;
  std::memcpy(raw, &bytes, sizeof bytes);
  return raw + kHeader;
}

// Recovers the pointer malloc/realloc returned. It holds only for blocks made by AllocBlock or
// ReallocBlock.
unsigned char* HeaderOf(void* block) { return static_cast<unsigned char*>(block) - kHeader; }

// Returns the size the caller asked for, not what malloc reserved. The memcpy reads the header
// through a byte pointer, so nothing is assumed about how the header bytes are typed.
size_t SizeOf(const void* block) {
  size_t n;
  std::memcpy(&n, static_cast<const unsigned char*>(block) - kHeader, sizeof n);
  return n;
}

// The old size is read before realloc, because realloc may move or free the old header. Only the
// grown tail is zeroed: old 10, new 30 with zero set clears payload bytes 10..29. On failure
// std::realloc leaves the original block intact, and null is returned.
void* ReallocBlock(void* block, size_t bytes, bool zero) {
  if (bytes > SIZE_MAX - kHeader) return nullptr;
  const size_t old = SizeOf(block);
  auto* raw = static_cast<unsigned char*>(std::realloc(HeaderOf(block), bytes + kHeader));
  if (!raw) return nullptr;
  std::memcpy(raw, &bytes, sizeof bytes);
  if (zero && bytes > old) std::memset(raw + kHeader + old, 0, bytes - old);
  return raw + kHeader;
}

// A private heap remembers its blocks so that HeapDestroy can free them all.
class HeapObject : public cehost::KernelObject {
 public:
  // Frees by header address because blocks_ holds the payload pointers handed to callers.
  ~HeapObject() override {
    for (void* b : blocks_) std::free(HeaderOf(b));
  }
  std::mutex lock_;
  std::unordered_set<void*> blocks_;  // guarded by lock_
};

// The process heap: blocks are not tracked (it is never destroyed).
HANDLE ProcessHeapHandle() {
  // A function-local static is initialised once, so every call returns the same handle.
  // Comparisons against it are how the heap functions recognise the process heap.
  static HANDLE heap = cehost::IssueHandle(std::make_shared<HeapObject>());
  return heap;
}

// Reservations made by VirtualAlloc: base -> size. Guarded by g_virtual_lock.
std::mutex g_virtual_lock;
// Keyed by base address so that upper_bound followed by one step back finds the only reservation
// that can contain a given address.
std::map<uintptr_t, size_t> g_reservations;

// Reservation bases are aligned to this 64 KiB boundary.
constexpr size_t kGranularity = 0x10000;

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// Maps `size` bytes at a 64 KiB boundary below 4 GiB.
void* MapLow(size_t size, int prot) {
  // Over-maps by one granule so an aligned start with `size` bytes after it always fits inside the
  // span. With base 0x12345000: aligned = 0x12350000, the head trim is 0xB000 and the tail trim is
  // 0x10000 − 0xB000 = 0x5000.
  const size_t span = size + kGranularity;
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#if defined(__x86_64__)
  flags |= MAP_32BIT;  // the first 2 GiB
  void* p = mmap(nullptr, span, prot, flags, -1, 0);
#else
  // The address is only a hint without MAP_FIXED, so the kernel may place the mapping elsewhere.
  // The 4 GiB check below catches that case.
  void* p = mmap(reinterpret_cast<void*>(0x40000000), span, prot, flags, -1, 0);
#endif
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t base = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (base + kGranularity - 1) & ~(kGranularity - 1);
  // The whole span is unmapped when the aligned range would end above 4 GiB.
  if (aligned + size > 0x100000000ull) {
    munmap(p, span);
    return nullptr;
  }
  if (aligned > base) munmap(p, aligned - base);
  const uintptr_t end = base + span;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  return reinterpret_cast<void*>(aligned);
}

// Only the low byte is consulted. Every value other than PAGE_NOACCESS and PAGE_READONLY becomes
// read-write.
int ProtectionOf(DWORD flProtect) {
  switch (flProtect & 0xFF) {
    case PAGE_NOACCESS: return PROT_NONE;
    case PAGE_READONLY: return PROT_READ;
    default: return PROT_READ | PROT_WRITE;
  }
}

}  // namespace

namespace cehost {

// Validates the arguments, rounds size up to whole pages, then under g_virtual_lock checks
// containment and maps. With 4096-byte pages, size 5000 maps 8192 bytes, and that whole rounded
// range must lie inside the reservation.
bool MapIntoReservation(void* address, size_t size, int fd, off_t offset) {
  const size_t page = PageSize();
  const uintptr_t start = reinterpret_cast<uintptr_t>(address);
  if (size == 0 || start % page != 0 || offset < 0 || static_cast<size_t>(offset) % page != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const size_t bytes = (size + page - 1) & ~(page - 1);
  std::lock_guard<std::mutex> guard(g_virtual_lock);
  auto it = g_reservations.upper_bound(start);
  // upper_bound gives the first base above start. The comma expression steps back to the greatest
  // base not above start, then rejects the call if the rounded end passes that reservation's end.
  if (it == g_reservations.begin() || (--it, start + bytes > it->first + it->second)) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return false;
  }
  // MAP_FIXED replaces the reservation's pages in place. The g_reservations entry is left
  // unchanged, so a later MEM_RELEASE munmaps these pages with the rest.
  if (mmap(address, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, offset) == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

}  // namespace cehost

extern "C" {

// Flags other than LMEM_ZEROINIT are ignored. The handle is the payload pointer itself.
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  void* p = AllocBlock(uBytes, (uFlags & LMEM_ZEROINIT) != 0);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

HLOCAL LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags) {
  if (!hMem) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // On failure hMem stays valid and unchanged.
  void* p = ReallocBlock(hMem, uBytes, (uFlags & LMEM_ZEROINIT) != 0);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

HLOCAL LocalFree(HLOCAL hMem) {
  // Always returns null. Freeing a null handle does nothing.
  if (hMem) std::free(HeaderOf(hMem));
  return nullptr;
}

SIZE_T LocalSize(HLOCAL hMem) { return hMem ? SizeOf(hMem) : 0; }

HANDLE GetProcessHeap(void) { return ProcessHeapHandle(); }

// The size and option arguments are ignored. Each call creates a separate HeapObject with an empty
// block set.
HANDLE HeapCreate(DWORD, SIZE_T, SIZE_T) { return cehost::IssueHandle(std::make_shared<HeapObject>()); }

BOOL HeapDestroy(HANDLE hHeap) {
  // The process heap handle is refused, so its function-local static can never be closed.
  if (hHeap == ProcessHeapHandle()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only a handle that names a HeapObject reaches CloseHandle. Blocks still tracked are freed by
  // ~HeapObject when the object is destroyed.
  if (!cehost::LookupHandleAs<HeapObject>(hHeap)) return FALSE;
  return CloseHandle(hHeap);
}

LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
  auto heap = cehost::LookupHandleAs<HeapObject>(hHeap);
  if (!heap) return nullptr;
  void* p = AllocBlock(dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Process-heap blocks are not recorded, since that heap is never destroyed.
  if (hHeap != ProcessHeapHandle()) {
    std::lock_guard<std::mutex> guard(heap->lock_);
    heap->blocks_.insert(p);
  }
  return p;
}

LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
  auto heap = cehost::LookupHandleAs<HeapObject>(hHeap);
  if (!heap) return nullptr;
  if (!lpMem) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool tracked = hHeap != ProcessHeapHandle();
  // The lock is taken even for the process heap. It covers the membership check, the realloc and
  // the set update together, so a concurrent HeapFree of the same block cannot interleave.
  std::lock_guard<std::mutex> guard(heap->lock_);
  if (tracked && !heap->blocks_.count(lpMem)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* p = ReallocBlock(lpMem, dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // realloc may move the block, so the old pointer is replaced by the new one in the set.
  if (tracked) {
    heap->blocks_.erase(lpMem);
    heap->blocks_.insert(p);
  }
  return p;
}

BOOL HeapFree(HANDLE hHeap, DWORD, LPVOID lpMem) {
  auto heap = cehost::LookupHandleAs<HeapObject>(hHeap);
  if (!heap) return FALSE;
  if (!lpMem) return TRUE;
  if (hHeap != ProcessHeapHandle()) {
    std::lock_guard<std::mutex> guard(heap->lock_);
    // On a private heap a pointer that is not in the set fails without being freed.
    if (!heap->blocks_.erase(lpMem)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  std::free(HeaderOf(lpMem));
  return TRUE;
}

SIZE_T HeapSize(HANDLE hHeap, DWORD, LPCVOID lpMem) {
  // (SIZE_T)-1 signals failure. Heap membership of lpMem is not checked here.
  if (!cehost::LookupHandleAs<HeapObject>(hHeap) || !lpMem) return static_cast<SIZE_T>(-1);
  return SizeOf(lpMem);
}

LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect) {
  if (dwSize == 0 || !(flAllocationType & (MEM_RESERVE | MEM_COMMIT))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const size_t page = PageSize();
  std::lock_guard<std::mutex> guard(g_virtual_lock);
  // Commit path: start is rounded down and end up to pages. With 4096-byte pages, lpAddress
  // 0x10001010 and size 0x100 give [0x10001000, 0x10002000). The rounded start is returned.
  if (lpAddress && !(flAllocationType & MEM_RESERVE)) {
    // Commit pages inside an existing reservation.
    const uintptr_t start = reinterpret_cast<uintptr_t>(lpAddress) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(lpAddress) + dwSize + page - 1) & ~(page - 1);
    auto it = g_reservations.upper_bound(start);
    if (it == g_reservations.begin() || (--it, end > it->first + it->second)) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return nullptr;
    }
    if (mprotect(reinterpret_cast<void*>(start), end - start, ProtectionOf(flProtect)) != 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    return reinterpret_cast<void*>(start);
  }
  if (lpAddress) {
    // Reservations at a caller-chosen address are not offered by the host.
    SetLastError(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  // A new reservation covers whole pages. MEM_COMMIT applies the requested protection at once;
  // reserve-only pages get PROT_NONE until a later commit.
  const size_t size = (dwSize + page - 1) & ~(page - 1);
  void* p = MapLow(size, (flAllocationType & MEM_COMMIT) ? ProtectionOf(flProtect) : PROT_NONE);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The rounded size is recorded, and MEM_RELEASE later unmaps exactly that much.
  g_reservations[reinterpret_cast<uintptr_t>(p)] = size;
  return p;
}

BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType) {
  const size_t page = PageSize();
  std::lock_guard<std::mutex> guard(g_virtual_lock);
  const uintptr_t addr = reinterpret_cast<uintptr_t>(lpAddress);
  // dwFreeType is compared for equality, so combined flags fall through to
  // ERROR_INVALID_PARAMETER. MEM_RELEASE needs the exact base and dwSize 0.
  if (dwFreeType == MEM_RELEASE) {
    auto it = g_reservations.find(addr);
    if (dwSize != 0 || it == g_reservations.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Unmapping the recorded size also removes any MapIntoReservation mappings inside it.
    munmap(lpAddress, it->second);
    g_reservations.erase(it);
    return TRUE;
  }
  if (dwFreeType == MEM_DECOMMIT) {
    const uintptr_t start = addr & ~(page - 1);
    auto it = g_reservations.upper_bound(start);
    if (it == g_reservations.begin()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    --it;
    // dwSize 0 decommits from the rounded-down address through the end of the reservation.
    const uintptr_t end = dwSize == 0 ? it->first + it->second
                                      : (addr + dwSize + page - 1) & ~(page - 1);
    if (end > it->first + it->second) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    // MADV_DONTNEED discards private anonymous page contents, so a later commit reads zeros.
    // PROT_NONE then makes the pages inaccessible until they are committed again.
    madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    mprotect(reinterpret_cast<void*>(start), end - start, PROT_NONE);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // extern "C"
