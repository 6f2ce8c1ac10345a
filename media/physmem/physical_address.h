// cPhysicalAddress: one window of physical addresses (a controller's registers) mapped into
// the process, through a reserved virtual range and KernelIoControl(KIOCTL_MAP_PHYSICAL).
//
// Use: construct with the window, Open, read and write through Address(), Close (or let the
// destructor close it). Failures are logged as "[arc][FAIL]..." debug lines.
//
// Threads: Open and Close by one thread at a time (the owning filter's constructor and
// destructor); the mapped registers may be touched from any thread.
#pragma once

#include "windows.h"

namespace physmem {

class cPhysicalAddress {
 public:
  cPhysicalAddress(DWORD physicalBase, DWORD size) : m_dwPhysicalBase(physicalBase), m_dwSize(size) {}
  ~cPhysicalAddress() { Close(); }
  cPhysicalAddress(const cPhysicalAddress&) = delete;
  cPhysicalAddress& operator=(const cPhysicalAddress&) = delete;

  // Reserves a range and has the window mapped there. False when already open or when no
  // range can be reserved. The mapping request's own result is not examined: the kernel
  // either maps the window or leaves the reserved range inaccessible.
  bool Open();
  // Unmaps; the VirtualFree result, 0 when nothing was mapped.
  BOOL Close();

  // The mapped window; null when not open.
  volatile DWORD* Address() const { return static_cast<volatile DWORD*>(m_pMapped); }

 private:
  DWORD m_dwPhysicalBase;
  DWORD m_dwSize;
  void* m_pMapped = nullptr;
};

}  // namespace physmem
