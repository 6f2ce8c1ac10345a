// PHYS_MEM_REQUEST: the request for physically contiguous memory that the video drivers
// ("VCU1:", "MSC0:") serve and the physical-memory allocators send. One DeviceIoControl with
// code IOCTL_PHYS_MEM_REQUEST, the 24-byte record below as input buffer and no output buffer;
// the driver writes its answers into the same record. All fields are 32-bit little-endian.
//
//   Offset  Allocate (command 1)                        Free (command 0)
//   0       memory pool: 0 or 1                          same pool as the allocation
//   4       1                                            0
//   8       out: physical address of the block           in: physical address of the block
//   12      out: virtual address in the caller's process in: virtual address of the block
//   16      size in bytes                                0
//   20      out: nonzero on success (sent as 0)          out: nonzero on success (sent as 0)
//
// A request succeeds only when DeviceIoControl returns nonzero and the word at offset 20 is
// nonzero afterwards.
#pragma once

#include <cstddef>

#include "winioctl.h"

#define IOCTL_PHYS_MEM_REQUEST CTL_CODE(FILE_DEVICE_UNKNOWN, 4020, METHOD_BUFFERED, FILE_ANY_ACCESS)
static_assert(IOCTL_PHYS_MEM_REQUEST == 0x223ED0);

struct PHYS_MEM_REQUEST {
  DWORD dwPool;
  DWORD dwCommand;  // PHYS_MEM_ALLOCATE or PHYS_MEM_FREE
  DWORD dwPhysicalAddress;
  DWORD dwVirtualAddress;
  DWORD dwSize;
  DWORD dwResult;
};
static_assert(sizeof(PHYS_MEM_REQUEST) == 24 && offsetof(PHYS_MEM_REQUEST, dwResult) == 20);

constexpr DWORD PHYS_MEM_FREE = 0;
constexpr DWORD PHYS_MEM_ALLOCATE = 1;
