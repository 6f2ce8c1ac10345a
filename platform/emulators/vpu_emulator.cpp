/*
 * Dispatches the unit's DeviceIoControl requests for each open context. Physical-memory requests
 * go to the PhysMemService. INIT and CLOSE create and remove the context's VpuInstance. Every
 * other request looks the instance up and hands it a record that has been size-checked and copied.
 * The context table is touched only under lock_. An instance is taken from the table as a
 * shared_ptr before it is used, so a concurrent Close aborts it but cannot destroy it in the
 * middle of a request.
 */
#include "vpu_emulator.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "cehost/physical_arena.h"
#include "vpu_instance.h"

extern "C" {
#include <libavutil/log.h>
}

namespace cehost::emulators {

namespace {

// Sets the thread's last error and returns FALSE, so a handler reports a failure in one statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Copies a fixed-size record out of the caller's buffer; false unless it is exactly that size.
template <typename Record>
bool ReadRecord(const BYTE* in, DWORD in_size, Record* record) {
  // A null buffer or any size other than the record's fails; for the one-word requests Record is
  // DWORD, so exactly 4 bytes are required.
  if (!in || in_size != sizeof(Record)) return false;
  std::memcpy(record, in, sizeof(Record));
  return true;
}

// libavcodec's messages about damaged streams belong to the unit's diagnostics, not to the
// program's standard error.
void LogToDebugOutput(void*, int level, const char* format, va_list args) {
  // Messages above libavutil's current log level are dropped; longer lines are cut to 511
  // characters by vsnprintf.
  if (level > av_log_get_level()) return;
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  OutputDebugStringA(line);
}

}  // namespace

VpuEmulator::VpuEmulator() {
  static std::once_flag once;
  // The log callback is process-wide in libavutil, so it is installed once however many emulators
  // are built.
  std::call_once(once, [] { av_log_set_callback(&LogToDebugOutput); });
}

VpuEmulator::~VpuEmulator() = default;

DWORD VpuEmulator::Open(DWORD, DWORD) {
  std::lock_guard<std::mutex> guard(lock_);
  // Contexts are numbered from 1. Open only hands out a number; the instance is created later by
  // VPU_DEC_INIT.
  return next_context_++;
}

BOOL VpuEmulator::Close(DWORD open_context) {
  std::shared_ptr<VpuInstance> instance;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = instances_.find(open_context);
    if (it != instances_.end()) {
      // The instance is moved out under the lock and aborted after the lock is released, so no
      // table lock is held while a waiting decode wakes.
      instance = std::move(it->second);
      instances_.erase(it);
    }
  }
  // Abort wakes a decode waiting for a frame buffer; the instance itself goes when the last
  // shared_ptr, possibly held by that request, is dropped.
  if (instance) instance->Abort();
  instance.reset();
  // The context's physical memory is released even when it never had an instance.
  memory_.ReleaseContext(open_context);
  return TRUE;
}

std::shared_ptr<VpuInstance> VpuEmulator::InstanceOf(DWORD open_context) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = instances_.find(open_context);
  return it == instances_.end() ? nullptr : it->second;
}

BOOL VpuEmulator::Init(DWORD open_context, const BYTE* in, DWORD in_size) {
  VpuDecInit init;
  if (!ReadRecord(in, in_size, &init)) return Fail(ERROR_INVALID_PARAMETER);
  // Codes beyond STD_RV are unknown; H.263 and RealVideo are known but refused with a different
  // error.
  if (init.standard > STD_RV) return Fail(ERROR_INVALID_PARAMETER);
  if (init.standard == STD_H263 || init.standard == STD_RV) return Fail(ERROR_NOT_SUPPORTED);
  PhysicalArena& arena = PhysicalArena::Instance();
  // The bitstream size must be 1 to 16 × 0x100000 bytes, its first byte must map, and its virtual
  // address must equal the arena's view of that physical address; a given work area must map
  // whole.
  if (init.bitstreamSize == 0 || init.bitstreamSize > 16 * VPU_BITSTREAM_BUFFER_SIZE ||
      !arena.MapRange(init.bitstreamPhysical, 1) ||
      static_cast<DWORD>(reinterpret_cast<uintptr_t>(arena.ToVirtual(init.bitstreamPhysical))) !=
          init.bitstreamVirtual ||
      (init.workSize && !arena.MapRange(init.workPhysical, init.workSize)))
    return Fail(ERROR_INVALID_PARAMETER);
  // The instance is built outside the lock; if the context already has one, the new one is
  // dropped.
  auto instance = std::make_shared<VpuInstance>(init);
  std::lock_guard<std::mutex> guard(lock_);
  // A second INIT on the same context fails and leaves the first instance in place.
  if (!instances_.emplace(open_context, std::move(instance)).second) return Fail(ERROR_ALREADY_EXISTS);
  return TRUE;
}

BOOL VpuEmulator::CloseInstance(DWORD open_context, BYTE* out, DWORD out_size) {
  std::shared_ptr<VpuInstance> instance;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = instances_.find(open_context);
    if (it == instances_.end()) return Fail(ERROR_INVALID_PARAMETER);
    instance = std::move(it->second);
    instances_.erase(it);
  }
  // Same abort as Close, but the context and its physical memory stay open for a later INIT.
  instance->Abort();
  // At most 232 bytes of the caller's output are zeroed; bytes_returned stays 0.
  if (out) std::memset(out, 0, out_size < sizeof(VpuDecodeOut) ? out_size : sizeof(VpuDecodeOut));
  return TRUE;
}

BOOL VpuEmulator::IOControl(DWORD open_context, DWORD code, BYTE* in, DWORD in_size, BYTE* out, DWORD out_size,
                            DWORD* bytes_returned) {
  *bytes_returned = 0;
  // These three requests work on the context itself rather than on an existing instance, so they
  // are dispatched before the lookup.
  switch (code) {
    case IOCTL_PHYS_MEM_REQUEST: return memory_.Serve(open_context, in, in_size);
    case VPU_DEC_INIT: return Init(open_context, in, in_size);
    case VPU_DEC_CLOSE: return CloseInstance(open_context, out, out_size);
    default: break;
  }
  // The shared_ptr keeps the instance alive for the whole request even if another thread closes
  // the context.
  std::shared_ptr<VpuInstance> instance = InstanceOf(open_context);
  switch (code) {
    case VPU_DEC_SEQ_HEADER: {
      // The one-word input is the length of the data already placed at the start of the bitstream
      // buffer.
      DWORD length;
      if (!instance || !ReadRecord(in, in_size, &length) || !out || out_size != sizeof(VpuSeqInfo))
        return Fail(ERROR_INVALID_PARAMETER);
      VpuSeqInfo info;
      // The instance has set the last error on failure, so FALSE is returned without Fail.
      if (!instance->SequenceHeader(length, &info)) return FALSE;
      std::memcpy(out, &info, sizeof info);
      *bytes_returned = sizeof info;
      return TRUE;
    }
    case VPU_DEC_REG_FRAME_BUFFER: {
      VpuFrameBuffers buffers;
      if (!instance || !ReadRecord(in, in_size, &buffers)) return Fail(ERROR_INVALID_PARAMETER);
      return instance->RegisterFrameBuffers(buffers);
    }
    case VPU_DEC_DECODE: {
      VpuDecodeIn request;
      if (!instance || !ReadRecord(in, in_size, &request) || !out || out_size != sizeof(VpuDecodeOut))
        return Fail(ERROR_INVALID_PARAMETER);
      VpuDecodeOut result;
      if (!instance->Decode(request, &result)) return FALSE;
      std::memcpy(out, &result, sizeof result);
      *bytes_returned = sizeof result;
      return TRUE;
    }
    case VPU_DEC_FRAME_RELEASE: {
      DWORD index;
      if (!instance || !ReadRecord(in, in_size, &index)) return Fail(ERROR_INVALID_PARAMETER);
      // Releasing does not take the instance's decode lock, so it can free a buffer while a Decode
      // on another thread waits for one.
      return instance->ReleaseFrame(index);
    }
    default: return Fail(ERROR_NOT_SUPPORTED);
  }
}

}  // namespace cehost::emulators
