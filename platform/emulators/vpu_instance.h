// VpuInstance: one decoding instance of the emulated video unit (one per open context of
// "VCU1:"), decoding with libavcodec into the NV12 frame buffers its client registered.
//
// Like the hardware, a picture gets a frame buffer when its decoding starts (decode order):
// the buffer is reported as the decoded index of that request. The picture is written into
// the buffer once libavcodec has finished it and is reported for display when its turn comes
// (display order); the buffer then belongs to the client until VPU_DEC_FRAME_RELEASE. A buffer
// held by the client is never written: when no buffer is free, decoding waits for a release
// (from another thread), for the instance to be closed, or gives up after kStallTimeoutMs.
//
// Every address the client hands over is checked against the physical arena: a range outside
// one allocated block, or a virtual address that does not match its physical one, is refused.
//
// Threads: the requests of one instance are serialised by decode_lock_ except ReleaseFrame,
// which may arrive from any thread at any time; the frame-buffer states are guarded by
// state_lock_ (taken after decode_lock_ where both are held).
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "records/vpu_records.h"
#include "vpu_bitstream.h"

namespace cehost::emulators {

class VpuInstance {
 public:
  static constexpr DWORD kMaxFrameBuffers = 32;
  static constexpr DWORD kStallTimeoutMs = 10000;

  // `init` was checked by the driver (standard, bitstream buffer in the arena).
  explicit VpuInstance(const VpuDecInit& init);
  ~VpuInstance();
  VpuInstance(const VpuInstance&) = delete;
  VpuInstance& operator=(const VpuInstance&) = delete;

  // Each returns TRUE, or FALSE with the thread's last error (see vpu_emulator.h).
  BOOL SequenceHeader(DWORD length, VpuSeqInfo* info);
  BOOL RegisterFrameBuffers(const VpuFrameBuffers& buffers);
  BOOL Decode(const VpuDecodeIn& in, VpuDecodeOut* out);
  BOOL ReleaseFrame(DWORD index);
  // Wakes a decode waiting for a frame buffer and makes later waits fail (the instance is
  // being closed).
  void Abort();

 private:
  enum class SlotState { kFree, kDecoding, kReady, kDisplayed };
  struct PictureTag;
  struct Slot {
    SlotState state = SlotState::kFree;
    PictureTag* owner = nullptr;  // the picture being decoded into it (kDecoding)
    bool topFieldFirst = false;
  };

  static int GetBuffer(AVCodecContext* context, AVFrame* frame, int flags);
  static void ReleaseTag(void* opaque, uint8_t* data);
  int ReserveSlot();
  void Output(AVFrame* frame);
  AVCodecContext* OpenContext(bool probe);

  const VpuDecInit init_;

  // Guarded by decode_lock_.
  std::mutex decode_lock_;
  VpuStreamConfig config_;
  bool have_sequence_ = false;
  VpuSeqInfo info_{};
  AVCodecContext* context_ = nullptr;
  std::unique_ptr<PictureTypeReader> types_;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  std::vector<uint8_t> packet_bytes_;  // a padded copy of each chunk, as libavcodec reads ahead
  bool draining_ = false;
  int first_slot_ = -1;        // the buffer the current request's picture was given
  BYTE* buffers_ = nullptr;    // the registered frame buffers (host view)
  DWORD buffers_physical_ = 0;

  // Guarded by state_lock_.
  std::mutex state_lock_;
  std::condition_variable slot_freed_;
  std::vector<Slot> slots_;
  std::deque<int> ready_;  // decoded pictures in display order, not yet reported
  bool aborted_ = false;
};

}  // namespace cehost::emulators
