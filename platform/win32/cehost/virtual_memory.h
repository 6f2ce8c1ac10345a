// Host-side access to the reservations VirtualAlloc makes: the device manager's
// KernelIoControl maps physical windows (device registers, emulated physical memory) into a
// range the caller reserved, as the device's kernel does.
//
// Threads: any thread; the reservation table's lock is held across the check and the mapping,
// so a concurrent VirtualFree cannot slip in between.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "wintypes.h"

namespace cehost {

// Maps `size` bytes of the file `fd` from `offset` (both page multiples) over
// [address, address + size), which must lie inside one VirtualAlloc reservation (address
// page-aligned). The pages become readable and writable and share their contents with every
// other mapping of the same file range. VirtualFree(MEM_RELEASE) of the reservation unmaps
// them. False with ERROR_INVALID_ADDRESS when the range is not reserved, ERROR_INVALID_PARAMETER
// for an unaligned argument, ERROR_NOT_ENOUGH_MEMORY when the mapping fails.
CEHOST_EXPORT bool MapIntoReservation(void* address, size_t size, int fd, off_t offset);

}  // namespace cehost
