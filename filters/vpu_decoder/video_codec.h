// VideoCodec: the video decoder filter's connection to the video processing unit "VCU1:"
// (records/vpu_records.h). It owns the device handle, opens and closes one decoding instance,
// registers the renderer's frame buffers, rewrites each compressed sample in place into the
// byte stream the unit expects (PrepareBitstream), submits it (Decode) and keeps the list of
// decoded pictures not yet displayed, from which every displayed frame gets its times.
//
// Calling order: OpenDevice (filter construction); per streaming run PrepareBitstream and Open
// on the first sample, RegisterFrameBuffers once, then PrepareBitstream and Decode per sample
// (and Drain at the end of the stream); Close on stop or failure; ResetTimestamps on a new
// segment; CloseDevice at filter destruction.
//
// Threads: no thread or lock of its own; the filter calls everything under its receive lock.
// ReleaseDisplayFrame is a free routine called wherever a delivered frame is released. The
// node pool belongs to the object (two decoders in one process do not share it).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "records/vpu_records.h"

namespace vpu_decoder {

// A decoded picture not yet displayed.
struct TimestampNode {
  TimestampNode* pNext;
  LONG lIndex;         // frame buffer it was decoded into
  DWORD dwPictureType;
  int64_t llStart;     // 100 ns
  int64_t llStop;
  LONG lRvTimestamp;   // STD_RV picture time stamp, ms
};

class VideoCodec {
 public:
  static constexpr DWORD kBitstreamBufferSize = VPU_BITSTREAM_BUFFER_SIZE;
  static constexpr DWORD kAvcWorkSize = 0x80000;
  static constexpr DWORD kAvcFrameWorkSize = 0x40000;

  VideoCodec();
  ~VideoCodec();
  VideoCodec(const VideoCodec&) = delete;
  VideoCodec& operator=(const VideoCodec&) = delete;

  // Opens "VCU1:" unless open; true when the handle is valid afterwards.
  bool OpenDevice();
  // Closes the handle; true when it is invalid afterwards.
  bool CloseDevice();

  // Opens the decoding instance on the first prepared sample (p, v, n) and reads the stream's
  // sequence information. False when already open, or when VPU_DEC_INIT or
  // VPU_DEC_SEQ_HEADER fails (logged; the instance is closed again).
  bool Open(DWORD dwPhysical, BYTE* pVirtual, LONG lLength);
  // Registers `count` frame buffers laid out from the given base. False when not open or the
  // request fails (logged).
  bool RegisterFrameBuffers(DWORD dwPhysical, DWORD dwVirtual, DWORD dwCount);
  // Rewrites the sample in place into the unit's byte stream. *pdwPhysical, *ppVirtual, *plLength
  // describe the data; lCapacity is how many bytes the sample buffer holds from *ppVirtual on,
  // and the buffer has 8 bytes of room in front (the input allocator's prefix). The data may
  // move back into that room and grow towards the end of the buffer, never past it. False when
  // the sample cannot be prepared (no VC-1 sequence header, or no room; logged).
  bool PrepareBitstream(DWORD* pdwPhysical, BYTE** ppVirtual, LONG* plLength, LONG lCapacity);
  // Submits one prepared sample; true when a frame is to be delivered now, with its times in
  // *pllStart and *pllStop (which arrive as the sample's times, 0 when it had none).
  bool Decode(DWORD dwPhysical, BYTE* pVirtual, LONG lLength, int64_t* pllStart, int64_t* pllStop);
  // At the end of the stream: asks the unit for the next picture it still holds for display
  // order; true with its times when there is one. Call until false.
  bool Drain(int64_t* pllStart, int64_t* pllStop);
  // Forgets the pending pictures and arms the preroll marking (a new segment). Always true.
  bool ResetTimestamps();
  // ResetTimestamps, then closes the instance; false when none was open or VPU_DEC_CLOSE failed.
  bool Close();

  // Standard selection (done by the filter's input-type check before the instance opens).
  void SetStandard(VpuStandard standard, LONG width, LONG height);
  void SetLengthPrefixed(bool lengthPrefixed) { mbLengthPrefixed = lengthPrefixed; }
  void SetVc1Advanced(bool advanced) { mbVc1Advanced = advanced; }
  // Copies the sequence header behind a VIDEOINFOHEADER; false when out of memory (then no
  // header is kept).
  bool SetSequenceHeader(const BYTE* pHeader, LONG lLength);
  void SetWorkArea(DWORD dwPhysical) { mnWorkPhys = dwPhysical; }

  HANDLE Device() const { return mhVCU; }
  bool IsOpen() const { return mbOpen; }
  bool IsPreroll() const { return mbPreroll; }
  VpuStandard Standard() const { return static_cast<VpuStandard>(mInit.standard); }
  const VpuSeqInfo& SequenceInfo() const { return mSeqInfo; }
  const VpuDecodeOut& DecodeOutput() const { return mDecodeOut; }
  // Nodes this object allocated (a pool that only grows; for tests).
  size_t NodesAllocatedForTesting() const { return mNodes.size(); }

 private:
  TimestampNode* TakeNode();
  void FreeNode(TimestampNode* pNode);
  bool SendDecode(DWORD dwPhysical, BYTE* pVirtual, LONG lLength, int64_t llStart, int64_t llStop);
  bool Display(int64_t* pllStart, int64_t* pllStop);

  HANDLE mhVCU;
  bool mbOpen = false;
  VpuDecInit mInit{};
  VpuSeqInfo mSeqInfo{};
  VpuFrameBuffers mFrameBuffers{};
  VpuDecodeIn mDecodeIn{};
  VpuDecodeOut mDecodeOut{};
  bool mbPreroll = false;
  int64_t mllLastRefTime = 0;
  LONG mnRvBase = 0;
  TimestampNode* mpPending = nullptr;
  bool mbLengthPrefixed = false;
  bool mbVc1Advanced = false;
  std::unique_ptr<BYTE[]> mpSeqHeader;
  LONG mnSeqHeaderLen = 0;
  DWORD mnWorkPhys = 0;

  TimestampNode* mpFree = nullptr;                    // nodes not in use
  std::vector<std::unique_ptr<TimestampNode>> mNodes;  // every node ever allocated
};

// The release routine handed to the renderer with each delivered frame: gives the frame
// buffer back to the unit; true when the driver answered exactly 1. Every frame so handed out
// is counted first with LeaseFrame: the device handle stays open until the last of them comes
// back, even when the decoder is destroyed before (CloseDevice then leaves the closing to the
// last release, and the module is kept loaded until then).
bool ReleaseDisplayFrame(HANDLE hDevice, DWORD dwIndex);
void LeaseFrame(HANDLE hDevice);
// Gives a frame buffer back that was never handed out (no lease).
bool ReleaseUndeliveredFrame(HANDLE hDevice, DWORD dwIndex);

// The name of a standard as the log prints it ("STD_AVC", ...).
const char* StandardName(DWORD standard);

}  // namespace vpu_decoder
