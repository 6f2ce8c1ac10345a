// Register windows of emulated hardware: ranges of physical addresses outside the physical
// memory arena (a controller's registers, for example the LCD controller's at 0xF0204000)
// that device code maps with KernelIoControl(KIOCTL_MAP_PHYSICAL) and reads and writes like
// memory. The emulator that adds a window gets its own view of the same bytes and reads the
// registers from there.
//
// Threads: any thread; the window table has its own lock.
#pragma once

#include "windows.h"

namespace cehost {

// Backs [physical, physical + size) with fresh zeroed memory (size rounded up to whole pages)
// and returns the emulator's view of it, valid until RemovePhysicalWindow. Null with
// ERROR_INVALID_PARAMETER for an unaligned or empty window or one that overlaps the arena,
// ERROR_ALREADY_EXISTS when it overlaps another window, ERROR_NOT_ENOUGH_MEMORY when the
// memory cannot be had.
CEHOST_EXPORT void* AddPhysicalWindow(DWORD physical, DWORD size);

// Drops the window that starts at `physical` and the emulator's view of it. Ranges that device
// code still has mapped keep their memory until unmapped. False with ERROR_INVALID_PARAMETER
// when no window starts there.
CEHOST_EXPORT bool RemovePhysicalWindow(DWORD physical);

}  // namespace cehost
