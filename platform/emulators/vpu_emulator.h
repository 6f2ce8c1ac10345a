// VpuEmulator: the video processing unit, device "VCU1:". Each open context is one client of
// the unit; the driver serves it physical memory (PHYS_MEM_REQUEST, memory pool 0 and 1 of
// the arena).
//
// Threads: any thread, any number of contexts at once; the memory service guards its own
// table.
#pragma once

#include <atomic>

#include "cehost/stream_driver.h"
#include "phys_mem_service.h"

namespace cehost::emulators {

class CEHOST_EXPORT VpuEmulator : public StreamDriver {
 public:
  VpuEmulator();
  ~VpuEmulator() override;

  DWORD Open(DWORD access, DWORD share) override;
  // Frees the memory the context still holds.
  BOOL Close(DWORD open_context) override;
  // IOCTL_PHYS_MEM_REQUEST; every other code fails with ERROR_NOT_SUPPORTED.
  BOOL IOControl(DWORD open_context, DWORD code, BYTE* in, DWORD in_size, BYTE* out,
                 DWORD out_size, DWORD* bytes_returned) override;

  PhysMemService& Memory() { return memory_; }

 private:
  std::atomic<DWORD> next_context_{1};
  PhysMemService memory_;
};

}  // namespace cehost::emulators
