// KernelIoControl and the table of register windows it can map besides the physical arena.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include "cehost/physical_arena.h"
#include "cehost/physical_window.h"
#include "cehost/virtual_memory.h"
#include "pkfuncs.h"

namespace cehost {

namespace {

constexpr DWORD kPage = PhysicalArena::kPageSize;

// Its fd stays open so MapWindow can map ranges of the same bytes into device code's reservations;
// view is the emulator's own mapping.
struct Window {
  DWORD size;  // page multiple
  int fd;      // memory file holding the registers
  void* view;  // the emulator's mapping
};

std::mutex g_windows_lock;
std::map<DWORD, Window> g_windows;  // physical base -> window; guarded by g_windows_lock

// True when the half-open ranges share a byte; the 64-bit sums keep a range ending at 4 GiB, such
// as 0xFFFFF000 plus 0x1000, from wrapping to zero.
bool Overlaps(uint64_t a, uint64_t a_size, uint64_t b, uint64_t b_size) {
  return a < b + b_size && b < a + a_size;
}

// Maps [physical, physical + size) of a register window at `address`; false when no single
// window holds the range (the arena is asked by the caller).
bool MapWindow(DWORD physical, DWORD size, void* address, bool* found) {
  std::lock_guard<std::mutex> guard(g_windows_lock);
  // upper_bound then one step back gives the window with the greatest base at or below physical;
  // begin means no window starts that low.
  auto it = g_windows.upper_bound(physical);
  *found = false;
  if (it == g_windows.begin()) return false;
  --it;
  // A range that runs past that window's end is not its range; found stays false, so the arena is
  // asked and refuses it.
  if (uint64_t{physical} + size > uint64_t{it->first} + it->second.size) return false;
  *found = true;
  // found is already true here, so a failed mapping ends the request with this call's error
  // instead of falling through to the arena.
  return MapIntoReservation(address, size, it->second.fd, physical - it->first);
}

BOOL MapPhysical(const BYTE* in, DWORD in_size) {
  if (!in || in_size != 12) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD record[3];
  std::memcpy(record, in, sizeof record);
  // For example 0x00F02040 becomes 0xF0204000, while 0x01000000 would lose its top bit.
  if (record[0] > 0x00FFFFFFu) {  // the physical base must fit 32 bits once shifted back
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD physical = record[0] << 8;
  void* const address = reinterpret_cast<void*>(static_cast<uintptr_t>(record[1]));
  const DWORD size = record[2];
  // The size needs no alignment, only to be nonzero.
  if (size == 0 || physical % kPage != 0 || record[1] % kPage != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool found = false;
  if (MapWindow(physical, size, address, &found)) return TRUE;
  if (found) return FALSE;
  return PhysicalArena::Instance().MapInto(physical, size, address) ? TRUE : FALSE;
}

}  // namespace

void* AddPhysicalWindow(DWORD physical, DWORD size) {
  // Page-rounded size in 64 bits: 0x124 becomes 0x1000, and physical + bytes may reach 2^32
  // without wrapping.
  const uint64_t bytes = (uint64_t{size} + kPage - 1) / kPage * kPage;
  if (size == 0 || physical % kPage != 0 || physical + bytes > (uint64_t{1} << 32) ||
      Overlaps(physical, bytes, PhysicalArena::kPhysicalBase, PhysicalArena::kSize)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(g_windows_lock);
  for (const auto& [base, window] : g_windows) {
    if (Overlaps(physical, bytes, base, window.size)) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return nullptr;
    }
  }
  // A memory file, so that the emulator's view and every range KernelIoControl maps share the same
  // bytes; new pages read as zero.
  const int fd = memfd_create("cehost-register-window", MFD_CLOEXEC);
  void* view = MAP_FAILED;
  if (fd >= 0 && ftruncate(fd, static_cast<off_t>(bytes)) == 0)
    view = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    if (fd >= 0) close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  g_windows[physical] = Window{static_cast<DWORD>(bytes), fd, view};
  return view;
}

bool RemovePhysicalWindow(DWORD physical) {
  std::lock_guard<std::mutex> guard(g_windows_lock);
  auto it = g_windows.find(physical);
  if (it == g_windows.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Only the emulator's view goes; mappings device code made keep the file's pages alive after
  // close until they are unmapped.
  munmap(it->second.view, it->second.size);
  close(it->second.fd);
  g_windows.erase(it);
  return true;
}

}  // namespace cehost

extern "C" {

BOOL KernelIoControl(DWORD dwIoControlCode, LPVOID lpInBuf, DWORD nInBufSize, LPVOID, DWORD,
                     LPDWORD lpBytesReturned) {
  if (lpBytesReturned) *lpBytesReturned = 0;
  if (dwIoControlCode == KIOCTL_MAP_PHYSICAL)
    return cehost::MapPhysical(static_cast<const BYTE*>(lpInBuf), nInBufSize);
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

}  // extern "C"
