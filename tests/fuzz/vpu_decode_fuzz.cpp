// Fuzz target for the emulated video unit "VCU1:". The first byte chooses what is fuzzed:
//   even: a stream. +1 standard (AVC, VC-1, MPEG-2, MPEG-4, DivX 3 by value mod 5), then
//         chunks, each a 2-byte big-endian length and its bytes; the first chunk goes through
//         VPU_DEC_SEQ_HEADER, every chunk through VPU_DEC_DECODE, displayed frames are
//         released, the end of the stream is drained, the instance closed.
//   odd:  raw requests. Repeated: a request (byte mod 7), an input size (byte), the record
//         bytes; addresses in the records are whatever the input says, so the unit's checks
//         of sizes, order and addresses are what stands between them and memory.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cehost/emulated_devices.h"
#include "fileapi.h"
#include "physical_allocator.h"
#include "records/vpu_records.h"

namespace {

constexpr DWORD kFrameArea = 48u << 20;

struct Unit {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD bitstream = 0, frames = 0;
  BYTE* bitstreamData = nullptr;
  BYTE* framesData = nullptr;
};

Unit& TheUnit() {
  static Unit unit = [] {
    Unit u;
    cehost::RegisterEmulatedDevices();
    u.handle = CreateFileW(u"VCU1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    u.bitstream = physmem::RequestPhysicalMemory(u.handle, 0, VPU_BITSTREAM_BUFFER_SIZE, &u.bitstreamData);
    u.frames = physmem::RequestPhysicalMemory(u.handle, 0, kFrameArea, &u.framesData);
    return u;
  }();
  return unit;
}

DWORD Address(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

BOOL Send(Unit& u, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) {
  return DeviceIoControl(u.handle, code, const_cast<void*>(in), inSize, out, outSize, nullptr, nullptr);
}

void Stream(Unit& u, const uint8_t* data, size_t size) {
  if (size < 1) return;
  static const DWORD kStandards[] = {STD_AVC, STD_VC1, STD_MPEG2, STD_MPEG4, STD_DIV3};
  VpuDecInit init{};
  init.standard = kStandards[data[0] % 5];
  init.bitstreamPhysical = u.bitstream;
  init.bitstreamVirtual = Address(u.bitstreamData);
  init.bitstreamSize = VPU_BITSTREAM_BUFFER_SIZE;
  init.width = 176;
  init.height = 144;
  std::vector<std::pair<const uint8_t*, DWORD>> chunks;
  for (size_t pos = 1; pos + 2 <= size;) {
    DWORD n = (DWORD{data[pos]} << 8) | data[pos + 1];
    pos += 2;
    if (n > size - pos) n = static_cast<DWORD>(size - pos);
    chunks.emplace_back(data + pos, n);
    pos += n;
  }
  if (chunks.empty() || chunks[0].second == 0 || !Send(u, VPU_DEC_INIT, &init, sizeof init, nullptr, 0)) return;
  VpuDecodeOut out{};
  std::memcpy(u.bitstreamData, chunks[0].first, chunks[0].second);
  DWORD length = chunks[0].second;
  VpuSeqInfo info{};
  if (Send(u, VPU_DEC_SEQ_HEADER, &length, 4, &info, sizeof info) &&
      uint64_t{info.minFrameBuffers} * info.frameBufferSize <= kFrameArea) {
    VpuFrameBuffers buffers{u.frames, Address(u.framesData), info.minFrameBuffers, 0, 0};
    if (Send(u, VPU_DEC_REG_FRAME_BUFFER, &buffers, sizeof buffers, nullptr, 0)) {
      auto decode = [&](const uint8_t* chunk, DWORD n) {
        if (n) std::memcpy(u.bitstreamData, chunk, n);
        VpuDecodeIn in{u.bitstream, Address(u.bitstreamData), n, {}};
        if (!Send(u, VPU_DEC_DECODE, &in, sizeof in, &out, sizeof out)) return false;
        if (out.displayStatus == 1) {
          const DWORD index = static_cast<DWORD>(out.displayIndex);
          if (index >= info.minFrameBuffers || !Send(u, VPU_DEC_FRAME_RELEASE, &index, 4, nullptr, 0))
            __builtin_trap();  // the unit showed a buffer that is not one of the client's
        }
        return out.displayStatus == 1;
      };
      for (const auto& [chunk, n] : chunks)
        if (n) decode(chunk, n);
      for (int i = 0; i < 40 && decode(nullptr, 0); i++) {
      }
    }
  }
  Send(u, VPU_DEC_CLOSE, nullptr, 0, &out, sizeof out);
}

void Requests(Unit& u, const uint8_t* data, size_t size) {
  static const DWORD kCodes[] = {VPU_DEC_INIT, VPU_DEC_SEQ_HEADER, VPU_DEC_REG_FRAME_BUFFER, VPU_DEC_DECODE,
                                 VPU_DEC_FRAME_RELEASE, VPU_DEC_CLOSE, 0x223ED0};
  BYTE out[256];
  for (size_t pos = 0; pos + 2 <= size;) {
    const DWORD code = kCodes[data[pos] % 7];
    size_t n = data[pos + 1];
    pos += 2;
    if (n > size - pos) n = size - pos;
    std::vector<BYTE> in(data + pos, data + pos + n);
    pos += n;
    if (code == 0x223ED0 && n == 24) in[4] = 0;  // frees only: allocations would just leak memory
    Send(u, code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()), out,
         code == VPU_DEC_SEQ_HEADER ? sizeof(VpuSeqInfo) : sizeof(VpuDecodeOut));
  }
  Send(u, VPU_DEC_CLOSE, nullptr, 0, out, sizeof(VpuDecodeOut));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Unit& u = TheUnit();
  if (data[0] % 2 == 0)
    Stream(u, data + 1, size - 1);
  else
    Requests(u, data + 1, size - 1);
  return 0;
}
