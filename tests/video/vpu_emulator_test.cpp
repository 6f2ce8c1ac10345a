// The emulated video unit "VCU1:" driven by its requests directly: bad requests are refused
// before anything is followed, frame buffers the client holds stall decoding instead of being
// overwritten, and the end of a stream hands back every picture still held.
#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include "cehost/emulated_devices.h"
#include "cehost/physical_arena.h"
#include "fileapi.h"
#include "physical_allocator.h"
#include "records/vpu_records.h"
#include "video_test_util.h"

namespace cehost::test {
namespace {

// Cuts a pointer to a DWORD for the 32-bit virtual address fields of the unit's records.
DWORD Address(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

// One client of the unit with a bitstream buffer and a frame-buffer area of its own.
class Unit {
 public:
  // Opens "VCU1:" and asks it for two physical blocks, one of the bitstream buffer's size and one
  // of 8 MiB for frame buffers; each comes back as a physical address plus a pointer to its bytes.
  Unit() {
    EXPECT_TRUE(RegisterEmulatedDevices());
    handle_ = CreateFileW(u"VCU1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
    bitstream_ = physmem::RequestPhysicalMemory(handle_, 0, VPU_BITSTREAM_BUFFER_SIZE, &bitstreamData_);
    frames_ = physmem::RequestPhysicalMemory(handle_, 0, 8 << 20, &framesData_);
    EXPECT_NE(bitstream_, 0u);
    EXPECT_NE(frames_, 0u);
  }
  ~Unit() { CloseHandle(handle_); }

  // No byte count or overlapped record is used; the BOOL result and GetLastError tell the outcome.
  BOOL Send(DWORD code, const void* in, DWORD inSize, void* out = nullptr, DWORD outSize = 0) {
    return DeviceIoControl(handle_, code, const_cast<void*>(in), inSize, out, outSize, nullptr, nullptr);
  }
  // A 176x144 INIT record over this client's bitstream buffer, with the work area left zero.
  VpuDecInit InitRecord(DWORD standard) const {
    VpuDecInit init{};
    init.standard = standard;
    init.bitstreamPhysical = bitstream_;
    init.bitstreamVirtual = Address(bitstreamData_);
    init.bitstreamSize = VPU_BITSTREAM_BUFFER_SIZE;
    init.width = 176;
    init.height = 144;
    return init;
  }
  // INIT and SEQ_HEADER on the first chunk, then REG with `count` buffers (0: the minimum).
  VpuSeqInfo Start(DWORD standard, const std::vector<BYTE>& first, DWORD count = 0) {
    VpuDecInit init = InitRecord(standard);
    EXPECT_TRUE(Send(VPU_DEC_INIT, &init, sizeof init));
    std::memcpy(bitstreamData_, first.data(), first.size());
    DWORD length = static_cast<DWORD>(first.size());
    VpuSeqInfo info{};
    EXPECT_TRUE(Send(VPU_DEC_SEQ_HEADER, &length, 4, &info, sizeof info)) << GetLastError();
    // A count of 0 takes the minimum the unit just reported; the buffers start at the beginning of
    // the 8 MiB block.
    VpuFrameBuffers buffers{frames_, Address(framesData_), count ? count : info.minFrameBuffers, 0, 0};
    EXPECT_TRUE(Send(VPU_DEC_REG_FRAME_BUFFER, &buffers, sizeof buffers)) << GetLastError();
    // Kept so Buffer can work out where each frame buffer starts.
    info_ = info;
    return info;
  }
  VpuDecodeOut Decode(const std::vector<BYTE>& chunk) {
    // An empty chunk copies nothing and sends length 0, which is how the tests ask for held
    // pictures at the end of a stream.
    if (!chunk.empty()) std::memcpy(bitstreamData_, chunk.data(), chunk.size());
    VpuDecodeIn in{bitstream_, Address(bitstreamData_), static_cast<DWORD>(chunk.size()), {}};
    VpuDecodeOut out{};
    EXPECT_TRUE(Send(VPU_DEC_DECODE, &in, sizeof in, &out, sizeof out)) << GetLastError();
    return out;
  }
  BOOL Release(LONG index) {
    const DWORD i = static_cast<DWORD>(index);
    return Send(VPU_DEC_FRAME_RELEASE, &i, 4);
  }
  // The NV12 bytes of frame buffer `index`.
  std::vector<BYTE> Buffer(LONG index) const {
    // Buffer i starts i * frameBufferSize bytes in: with 38016-byte buffers, buffer 2 starts at
    // byte 76032.
    const BYTE* p = framesData_ + size_t(info_.frameBufferSize) * index;
    return std::vector<BYTE>(p, p + info_.frameBufferSize);
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DWORD bitstream_ = 0, frames_ = 0;
  BYTE* bitstreamData_ = nullptr;
  BYTE* framesData_ = nullptr;
  VpuSeqInfo info_{};
};

std::vector<std::vector<BYTE>> Chunks(const char* file) {
  std::vector<std::vector<BYTE>> chunks;
  // Only the sample bytes are kept; times and sync flags are dropped.
  for (PushBuffer& b : ReadClip(VideoFixture(file)).buffers) chunks.push_back(std::move(b.bytes));
  return chunks;
}

TEST(VpuEmulator, RefusesBadRequestsBeforeFollowingThem) {
  const auto chunks = Chunks("avc_annexb.h264");
  Unit unit;
  auto expectFailure = [&](const char* what, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                           DWORD error) {
    // Cleared first, so an error left by an earlier call cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(unit.Send(code, in, inSize, out, outSize)) << what;
    EXPECT_EQ(GetLastError(), error) << what;
  };
  VpuSeqInfo info{};
  VpuDecodeOut out{};
  DWORD length = 100;
  expectFailure("sequence header before INIT", VPU_DEC_SEQ_HEADER, &length, 4, &info, sizeof info,
                ERROR_INVALID_PARAMETER);
  expectFailure("CLOSE without an instance", VPU_DEC_CLOSE, nullptr, 0, &out, sizeof out, ERROR_INVALID_PARAMETER);

  VpuDecInit init = unit.InitRecord(STD_AVC);
  expectFailure("short INIT record", VPU_DEC_INIT, &init, 76, nullptr, 0, ERROR_INVALID_PARAMETER);
  struct BadInit {
    const char* what;
    void (*change)(VpuDecInit*);
    DWORD error;
  };
  const BadInit badInits[] = {
      {"unknown standard", [](VpuDecInit* r) { r->standard = 9; }, ERROR_INVALID_PARAMETER},
      {"H.263", [](VpuDecInit* r) { r->standard = STD_H263; }, ERROR_NOT_SUPPORTED},
      {"RealVideo", [](VpuDecInit* r) { r->standard = STD_RV; }, ERROR_NOT_SUPPORTED},
      {"bitstream outside the arena", [](VpuDecInit* r) { r->bitstreamPhysical = 0x1000; }, ERROR_INVALID_PARAMETER},
      {"virtual address not the physical one's", [](VpuDecInit* r) { r->bitstreamVirtual += 16; },
       ERROR_INVALID_PARAMETER},
      {"work area outside the arena",
       [](VpuDecInit* r) {
         r->workPhysical = 0xF0000000;
         r->workSize = 0x80000;
       },
       ERROR_INVALID_PARAMETER},
  };
  // Each bad record is a copy of the good one with one field changed, so one refusal is checked at
  // a time.
  for (const BadInit& b : badInits) {
    VpuDecInit bad = init;
    b.change(&bad);
    expectFailure(b.what, VPU_DEC_INIT, &bad, sizeof bad, nullptr, 0, b.error);
  }
  ASSERT_TRUE(unit.Send(VPU_DEC_INIT, &init, sizeof init));
  // The first INIT succeeded; a second one is refused and leaves that instance as it is.
  expectFailure("second INIT", VPU_DEC_INIT, &init, sizeof init, nullptr, 0, ERROR_ALREADY_EXISTS);

  length = VPU_BITSTREAM_BUFFER_SIZE + 1;
  expectFailure("length beyond the bitstream buffer", VPU_DEC_SEQ_HEADER, &length, 4, &info, sizeof info,
                ERROR_INVALID_PARAMETER);
  // 4096 bytes of filler with no sequence header anywhere in them.
  std::memset(unit.bitstreamData_, 0x5A, 4096);
  length = 4096;
  expectFailure("no sequence header in the data", VPU_DEC_SEQ_HEADER, &length, 4, &info, sizeof info,
                ERROR_INVALID_DATA);
  length = 100;
  expectFailure("short output record", VPU_DEC_SEQ_HEADER, &length, 4, &info, 100, ERROR_INVALID_PARAMETER);

  std::memcpy(unit.bitstreamData_, chunks[0].data(), chunks[0].size());
  length = static_cast<DWORD>(chunks[0].size());
  ASSERT_TRUE(unit.Send(VPU_DEC_SEQ_HEADER, &length, 4, &info, sizeof info));
  EXPECT_EQ(info.width, 176u);
  EXPECT_EQ(info.height, 144u);
  // NV12 at 176x144: 25344 luma bytes plus half as many for chroma gives 38016.
  EXPECT_EQ(info.frameBufferSize, 176u * 144u * 3 / 2);

  VpuDecodeIn in{unit.bitstream_, Address(unit.bitstreamData_), length, {}};
  expectFailure("DECODE before frame buffers", VPU_DEC_DECODE, &in, sizeof in, &out, sizeof out,
                ERROR_INVALID_PARAMETER);
  struct BadBuffers {
    const char* what;
    VpuFrameBuffers record;
  };
  const BadBuffers badBuffers[] = {
      {"fewer than the minimum", {unit.frames_, Address(unit.framesData_), info.minFrameBuffers - 1, 0, 0}},
      {"more than the unit has", {unit.frames_, Address(unit.framesData_), 33, 0, 0}},
      {"area outside the arena", {0x10000000, 0x10000000, info.minFrameBuffers, 0, 0}},
      {"area past its block", {unit.frames_ + (8u << 20) - 4096, Address(unit.framesData_) + (8u << 20) - 4096,
                               info.minFrameBuffers, 0, 0}},
  };
  for (const BadBuffers& b : badBuffers)
    expectFailure(b.what, VPU_DEC_REG_FRAME_BUFFER, &b.record, sizeof b.record, nullptr, 0, ERROR_INVALID_PARAMETER);
  VpuFrameBuffers buffers{unit.frames_, Address(unit.framesData_), info.minFrameBuffers, 0, 0};
  ASSERT_TRUE(unit.Send(VPU_DEC_REG_FRAME_BUFFER, &buffers, sizeof buffers));

  struct BadDecode {
    const char* what;
    VpuDecodeIn record;
  };
  const BadDecode badDecodes[] = {
      {"data outside the arena", {0x1000, 0x1000, 100, {}}},
      {"length beyond the bitstream buffer", {unit.bitstream_, in.virtualAddress, VPU_BITSTREAM_BUFFER_SIZE + 16, {}}},
      {"data past its block", {unit.bitstream_ + VPU_BITSTREAM_BUFFER_SIZE - 8, in.virtualAddress + VPU_BITSTREAM_BUFFER_SIZE - 8, 64, {}}},
      {"virtual address not the physical one's", {unit.bitstream_, in.virtualAddress + 4, 100, {}}},
  };
  for (const BadDecode& b : badDecodes)
    expectFailure(b.what, VPU_DEC_DECODE, &b.record, sizeof b.record, &out, sizeof out, ERROR_INVALID_PARAMETER);
  expectFailure("short decode output", VPU_DEC_DECODE, &in, sizeof in, &out, 200, ERROR_INVALID_PARAMETER);
  // Index 0 lies in range but has never been shown, so it is not held; 99 is out of range.
  const DWORD notHeld = 0, outOfRange = 99;
  expectFailure("release of a buffer not held", VPU_DEC_FRAME_RELEASE, &notHeld, 4, nullptr, 0,
                ERROR_INVALID_PARAMETER);
  expectFailure("release of no buffer", VPU_DEC_FRAME_RELEASE, &outOfRange, 4, nullptr, 0, ERROR_INVALID_PARAMETER);
  expectFailure("unknown request", VPU_DEC_CLOSE + 4, nullptr, 0, nullptr, 0, ERROR_NOT_SUPPORTED);

  // After all that the instance still decodes.
  const VpuDecodeOut first = unit.Decode(chunks[0]);
  EXPECT_EQ(first.decodeStatus, 1u);
  EXPECT_EQ(first.pictureType, VPU_PICTURE_I);
  EXPECT_TRUE(unit.Send(VPU_DEC_CLOSE, nullptr, 0, &out, sizeof out));
}

// Displayed buffers are kept and never released, so the unit runs out of free buffers. Each DECODE
// runs on its own thread; one that takes over 500 ms counts as stalled, the held buffers are
// checked unchanged, and releasing one must let it finish within 5 s. The loop ends after the
// first stall.
TEST(VpuEmulator, HeldFramesStallDecodingAndAreNeverOverwritten) {
  const auto chunks = Chunks("avc_annexb.h264");
  Unit unit;
  const VpuSeqInfo info = unit.Start(STD_AVC, chunks[0]);
  std::vector<std::pair<LONG, std::vector<BYTE>>> held;  // displayed buffers, as they were shown
  bool stalled = false;
  for (size_t i = 0; i < chunks.size() && !stalled; i++) {
    // The lambda holds unit by reference; get() below waits for the thread before the next
    // iteration.
    auto decode = std::async(std::launch::async, [&unit, &chunks, i] { return unit.Decode(chunks[i]); });
    if (decode.wait_for(std::chrono::milliseconds(500)) == std::future_status::timeout) {
      stalled = true;
      EXPECT_GE(held.size(), 1u);
      for (const auto& [index, bytes] : held) EXPECT_TRUE(unit.Buffer(index) == bytes) << "buffer " << index;
      ASSERT_TRUE(unit.Release(held.front().first));  // one buffer back: decoding goes on
      ASSERT_EQ(decode.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
    const VpuDecodeOut out = decode.get();
    for (const auto& [index, bytes] : held) {
      // The buffer just released may be written by the unit now, so it is left out of the check.
      if (stalled && index == held.front().first) continue;
      EXPECT_TRUE(unit.Buffer(index) == bytes) << "held buffer " << index << " written";
    }
    if (out.displayStatus == 1) {
      ASSERT_GE(out.displayIndex, 0);
      // Start registered only the minimum, so every display index must fall below it.
      ASSERT_LT(static_cast<DWORD>(out.displayIndex), info.minFrameBuffers);
      held.emplace_back(out.displayIndex, unit.Buffer(out.displayIndex));
    }
  }
  EXPECT_TRUE(stalled) << "with every displayed frame held, decoding must wait for one";
}

// Six buffers are registered and each shown buffer is copied and released at once, so nothing
// stalls. Pictures shown while the stream runs are fewer than the chunks; the rest must come out
// of empty DECODE requests, in display order, matching ffmpeg's frames.
TEST(VpuEmulator, EndOfStreamHandsBackEveryPictureInDisplayOrder) {
  const auto chunks = Chunks("mpeg2.m2v");
  const Clip clip = ReadClip(VideoFixture("mpeg2.m2v"));
  const auto expected = FfmpegFrames(VideoFixture("mpeg2.m2v"), clip.width, clip.height);
  Unit unit;
  const VpuSeqInfo info = unit.Start(STD_MPEG2, chunks[0], 6);
  std::vector<std::vector<BYTE>> shown;
  auto take = [&](const VpuDecodeOut& out) {
    if (out.displayStatus != 1) return;
    // Buffers lie back to back from the start of the frame block; chroma follows the 176*144 luma
    // bytes.
    EXPECT_EQ(out.displayLuma, unit.frames_ + info.frameBufferSize * DWORD(out.displayIndex));
    EXPECT_EQ(out.displayChroma, out.displayLuma + 176 * 144);
    shown.push_back(unit.Buffer(out.displayIndex));
    EXPECT_TRUE(unit.Release(out.displayIndex));
  };
  bool reordered = false;
  for (const auto& chunk : chunks) {
    const VpuDecodeOut out = unit.Decode(chunk);
    EXPECT_EQ(out.decodeStatus, 1u);
    // Set when a call shows a buffer other than the one it decoded into, that is a B picture shown
    // ahead of its reference.
    reordered |= out.displayStatus == 1 && out.displayIndex != out.decodedIndex;
    take(out);
  }
  EXPECT_TRUE(reordered) << "B-pictures are shown before the reference decoded ahead of them";
  EXPECT_LT(shown.size(), chunks.size());
  // Each empty request can hand back one held picture; the count check below confirms these four
  // drained them all.
  for (int i = 0; i < 4; i++) take(unit.Decode({}));
  ASSERT_EQ(shown.size(), expected.size());
  for (size_t i = 0; i < shown.size(); i++) {
    // The buffer is NV12 of the stored size; the clip's visible size is the same here.
    EXPECT_TRUE(std::equal(expected[i].begin(), expected[i].end(), shown[i].begin())) << "frame " << i;
  }
}

}  // namespace
}  // namespace cehost::test
