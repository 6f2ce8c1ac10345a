// VpuEmulator: the video processing unit, device "VCU1:" (records/vpu_records.h). Each open
// context is one client of the unit with at most one decoding instance (VpuInstance); the
// driver also serves physical memory (PHYS_MEM_REQUEST, pools 0 and 1 of the arena).
//
// Requests are checked before anything is followed: a record of the wrong size, a request out
// of order (no instance, no sequence header, no frame buffers), a length beyond the bitstream
// buffer, or an address outside the arena fails with ERROR_INVALID_PARAMETER; a second
// VPU_DEC_INIT on a context with ERROR_ALREADY_EXISTS; H.263 and RealVideo instances with
// ERROR_NOT_SUPPORTED (no configuration of theirs reaches the unit); data without a decodable
// sequence header with ERROR_INVALID_DATA. VPU_DEC_FRAME_RELEASE of a buffer the client does
// not hold fails with ERROR_INVALID_PARAMETER. Closing a context closes its instance and frees
// its memory.
//
// Threads: any thread, any number of contexts at once. `lock_` guards the context table only;
// each instance serialises its own requests (VPU_DEC_FRAME_RELEASE may overtake a decode
// waiting for a free buffer, which is what lets that decode go on).
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "cehost/stream_driver.h"
#include "phys_mem_service.h"

namespace cehost::emulators {

class VpuInstance;

class CEHOST_EXPORT VpuEmulator : public StreamDriver {
 public:
  VpuEmulator();
  ~VpuEmulator() override;

  DWORD Open(DWORD access, DWORD share) override;
  BOOL Close(DWORD open_context) override;
  BOOL IOControl(DWORD open_context, DWORD code, BYTE* in, DWORD in_size, BYTE* out,
                 DWORD out_size, DWORD* bytes_returned) override;

 private:
  std::shared_ptr<VpuInstance> InstanceOf(DWORD open_context);
  BOOL Init(DWORD open_context, const BYTE* in, DWORD in_size);
  BOOL CloseInstance(DWORD open_context, BYTE* out, DWORD out_size);

  std::mutex lock_;
  DWORD next_context_ = 1;                                    // guarded by lock_
  std::map<DWORD, std::shared_ptr<VpuInstance>> instances_;  // guarded by lock_
  PhysMemService memory_;
};

}  // namespace cehost::emulators
