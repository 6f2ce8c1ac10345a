#include "vpu_emulator.h"

namespace cehost::emulators {

VpuEmulator::VpuEmulator() = default;

VpuEmulator::~VpuEmulator() = default;

DWORD VpuEmulator::Open(DWORD, DWORD) { return next_context_++; }

BOOL VpuEmulator::Close(DWORD open_context) {
  memory_.ReleaseContext(open_context);
  return TRUE;
}

BOOL VpuEmulator::IOControl(DWORD open_context, DWORD code, BYTE* in, DWORD in_size, BYTE*, DWORD,
                            DWORD* bytes_returned) {
  *bytes_returned = 0;
  if (code == IOCTL_PHYS_MEM_REQUEST) return memory_.Serve(open_context, in, in_size);
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

}  // namespace cehost::emulators
