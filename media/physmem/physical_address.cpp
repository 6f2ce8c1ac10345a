/*
 * Maps a physical window into the process. Open reserves an inaccessible virtual range of the
 * window's size and asks the kernel to map the physical base into it. Close releases that range
 * and clears the pointer, so Open can run again.
 */
#include "physical_address.h"

#include <cstdio>

#include "pkfuncs.h"

namespace physmem {

bool cPhysicalAddress::Open() {
  if (m_pMapped) {
    char line[96];
    std::snprintf(line, sizeof line, "[arc][FAIL]cPhysicalAddress::Already Open %x\r\n", m_dwPhysicalBase);
    OutputDebugStringA(line);
    return false;
  }
  // The range is reserved only, never committed; the kernel mapping is what makes it usable.
  void* reserved = VirtualAlloc(nullptr, m_dwSize, MEM_RESERVE, PAGE_NOACCESS);
  if (!reserved) {
    OutputDebugStringA("[arc][FAIL]cPhysicalAddress::Open\r\n");
    return false;
  }
  DWORD record[3] = {m_dwPhysicalBase >> 8, static_cast<DWORD>(reinterpret_cast<uintptr_t>(reserved)), m_dwSize};
  KernelIoControl(KIOCTL_MAP_PHYSICAL, record, sizeof record, nullptr, 0, nullptr);
  m_pMapped = reserved;
  return true;
}

BOOL cPhysicalAddress::Close() {
  if (!m_pMapped) return 0;
  const BOOL result = VirtualFree(m_pMapped, 0, MEM_RELEASE);
  m_pMapped = nullptr;
  return result;
}

}  // namespace physmem
