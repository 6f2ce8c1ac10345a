// KernelIoControl: requests to the kernel itself rather than to a stream driver. The host
// serves one: KIOCTL_MAP_PHYSICAL, which maps a window of physical addresses into a virtual
// range the caller reserved with VirtualAlloc (MEM_RESERVE), uncached, as device code maps
// controller registers. Physical addresses that can be mapped are those of the emulated
// physical memory (cehost/physical_arena.h) and the register windows emulated hardware
// registered (cehost/physical_window.h).
//
//   KIOCTL_MAP_PHYSICAL input, 12 bytes, no output:
//   Offset  Size  Content
//   0       4     physical base shifted right by 8 bits
//   4       4     virtual address of the reserved range
//   8       4     size in bytes
//
// The physical base and the virtual address must be page-aligned (the host maps whole
// pages), and the whole window must lie in one reservation and in one mappable region.
// Failures, with the thread's last error: ERROR_INVALID_PARAMETER for a bad record or an
// unmappable physical range, ERROR_INVALID_ADDRESS for a destination that is not reserved,
// ERROR_NOT_SUPPORTED for any other code.
//
// Threads: any thread.
#pragma once

#include "winioctl.h"

#define KIOCTL_MAP_PHYSICAL CTL_CODE(FILE_DEVICE_UNKNOWN, 2970, METHOD_BUFFERED, FILE_ANY_ACCESS)
static_assert(KIOCTL_MAP_PHYSICAL == 0x222E68);

extern "C" {

CEHOST_EXPORT BOOL KernelIoControl(DWORD dwIoControlCode, LPVOID lpInBuf, DWORD nInBufSize,
                                   LPVOID lpOutBuf, DWORD nOutBufSize, LPDWORD lpBytesReturned);

}  // extern "C"
