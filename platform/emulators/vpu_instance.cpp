/*
 * Emulates one decoding session of the unit on top of libavcodec. SequenceHeader probes the first
 * chunk with a throwaway decoder to fill VpuSeqInfo. RegisterFrameBuffers maps the client's
 * buffers and opens the real decoder, whose get_buffer2 hook ties each picture to one frame-buffer
 * slot. Decode feeds one chunk per request, copies output pictures into their slots as NV12, and
 * reports the oldest ready slot; ReleaseFrame frees a displayed slot. decode_lock_ serialises
 * decoding requests; state_lock_ guards slots_, ready_ and aborted_, so ReleaseFrame and Abort can
 * run while a decode waits for a slot.
 */
#include "vpu_instance.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "cehost/physical_arena.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace cehost::emulators {

namespace {

// Rounds up to a multiple of 16: 176 stays 176, 180 becomes 192.
DWORD Align16(DWORD v) { return (v + 15) & ~15u; }

// The host view of [physical, physical + size) when it lies in one allocated block of the
// arena and `virtual_address` is its virtual address; else null (ERROR_INVALID_PARAMETER).
BYTE* MapChecked(DWORD physical, DWORD virtual_address, uint64_t size) {
  PhysicalArena& arena = PhysicalArena::Instance();
  // Sizes that do not fit a DWORD are refused before the arena sees them.
  BYTE* host = size <= 0xFFFFFFFFu ? static_cast<BYTE*>(arena.MapRange(physical, static_cast<DWORD>(size))) : nullptr;
  // The client's virtual address must be the one the arena gives for the physical address, so both
  // fields name the same block.
  if (!host || static_cast<DWORD>(reinterpret_cast<uintptr_t>(arena.ToVirtual(physical))) != virtual_address) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return host;
}

void Log(const char* text) { OutputDebugStringA(text); }

// One row of NV12 chroma from the planar rows libavcodec decodes to: Cb, Cr, Cb, Cr, ...
void Interleave(const uint8_t* u, const uint8_t* v, BYTE* out, int count) {
  int x = 0;
#if defined(__SSE2__)
  // Each pass turns 16 Cb and 16 Cr bytes into 32 interleaved bytes; loads and stores are
  // unaligned because rows start at any offset.
  for (; x + 16 <= count; x += 16) {
    const __m128i cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
    const __m128i cr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_unpacklo_epi8(cb, cr));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x + 16), _mm_unpackhi_epi8(cb, cr));
  }
#endif
  // The remainder, or every byte without SSE2, goes one pair at a time; for count 88, SSE2 does 80
  // and this loop 8.
  for (; x < count; x++) {
    out[2 * x] = u[x];
    out[2 * x + 1] = v[x];
  }
}

}  // namespace

// Ties a picture libavcodec decodes to the frame buffer it was given: wraps the picture's
// first data buffer, so the instance learns when libavcodec lets go of a picture it never
// output (the buffer is freed again then).
struct VpuInstance::PictureTag {
  VpuInstance* instance;
  // Index into slots_ of the frame buffer reserved for this picture.
  int slot;
  AVBufferRef* inner;  // libavcodec's own buffer, released with the wrapper
  // Set by Output once the picture has been copied or dropped, so ReleaseTag leaves the slot alone
  // afterwards.
  bool output = false;
};

VpuInstance::VpuInstance(const VpuDecInit& init) : init_(init) {}

VpuInstance::~VpuInstance() {
  // Abort first so a ReserveSlot waiting on another thread returns; decode_lock_ then makes
  // destruction wait for any request still inside.
  Abort();
  std::lock_guard<std::mutex> guard(decode_lock_);
  // Freeing the context runs ReleaseTag for pictures it still holds, which locks state_lock_ and
  // touches slots_, so it must happen while those members exist.
  avcodec_free_context(&context_);  // releases every picture (and tag) libavcodec still holds
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  types_.reset();
}

void VpuInstance::Abort() {
  std::lock_guard<std::mutex> guard(state_lock_);
  // aborted_ is only checked when no slot is free, so a waiting ReserveSlot returns -1 and
  // GetBuffer fails with EAGAIN.
  aborted_ = true;
  slot_freed_.notify_all();
}

AVCodecContext* VpuInstance::OpenContext(bool probe) {
  const AVCodec* codec = avcodec_find_decoder(config_.codec);
  AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!context) return nullptr;
  // With one thread, get_buffer2 runs inside avcodec_send_packet on the calling thread, which
  // Decode needs to learn first_slot_ before it returns.
  context->thread_count = 1;  // the unit decodes one picture at a time, in the caller's request
  context->thread_type = 0;
  context->apply_cropping = 0;  // the unit reports the crop; buffers hold the whole coded picture
  // DivX 3 and RCV streams get their picture size here; for the others config_ holds 0 and the
  // stream supplies it.
  context->width = config_.width;
  context->height = config_.height;
  if (!config_.extradata.empty()) {
    context->extradata =
        static_cast<uint8_t*>(av_mallocz(config_.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context->extradata) {
      avcodec_free_context(&context);
      return nullptr;
    }
    std::memcpy(context->extradata, config_.extradata.data(), config_.extradata.size());
    context->extradata_size = static_cast<int>(config_.extradata.size());
  }
  // The probe decoder keeps libavcodec's own buffers, so probing reserves no slot; slots_ is still
  // empty then.
  if (!probe) {
    context->opaque = this;
    context->get_buffer2 = &VpuInstance::GetBuffer;
  }
  // On failure the context is freed, which sets it to null, so the caller sees null.
  if (avcodec_open2(context, codec, nullptr) < 0) avcodec_free_context(&context);
  return context;
}

BOOL VpuInstance::SequenceHeader(DWORD length, VpuSeqInfo* info) {
  std::lock_guard<std::mutex> guard(decode_lock_);
  if (length == 0 || length > init_.bitstreamSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const BYTE* data = MapChecked(init_.bitstreamPhysical, init_.bitstreamVirtual, length);
  if (!data) return FALSE;
  const uint8_t* chunk = nullptr;
  size_t chunk_size = 0;
  // config_ is overwritten on each call, so a repeated SequenceHeader before registration replaces
  // the stream's configuration.
  if (!ReadStreamConfig(init_.standard, data, length, init_.width, init_.height, &config_) ||
      !PacketOf(config_, data, length, &chunk, &chunk_size)) {
    Log("VCU1: no sequence header the unit can decode\r\n");
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }

  // Decode the first picture on its own to learn the stream's geometry, as the hardware reads
  // the sequence header.
  AVCodecContext* probe = OpenContext(true);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // The chunk is copied into a padded buffer because libavcodec may read up to
  // AV_INPUT_BUFFER_PADDING_SIZE bytes past a packet's end.
  std::vector<uint8_t> bytes(chunk, chunk + chunk_size);
  bytes.resize(chunk_size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  bool decoded = false;
  if (probe && packet && frame) {
    packet->data = bytes.data();
    packet->size = static_cast<int>(chunk_size);
    avcodec_send_packet(probe, packet);
    // Draining the probe lets a decoder that delays output for reordering still yield the first
    // picture.
    avcodec_send_packet(probe, nullptr);
    decoded = avcodec_receive_frame(probe, frame) == 0;
  }
  BOOL ok = FALSE;
  if (!decoded) {
    Log("VCU1: no picture in the sequence header data\r\n");
    SetLastError(ERROR_INVALID_DATA);
  } else if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) {
    Log("VCU1: only 8-bit 4:2:0 pictures are decoded\r\n");
    SetLastError(ERROR_NOT_SUPPORTED);
  } else if (frame->width <= 0 || frame->height <= 0 || frame->width > 4096 || frame->height > 4096) {
    SetLastError(ERROR_NOT_SUPPORTED);
  } else {
    VpuSeqInfo seq{};
    seq.width = static_cast<DWORD>(frame->width);
    seq.height = static_cast<DWORD>(frame->height);
    // The rate is rounded: 30000/1001 gives 29.97, reported as 30.
    if (probe->framerate.num > 0 && probe->framerate.den > 0)
      seq.frameRate = static_cast<DWORD>(std::lround(av_q2d(probe->framerate)));
    // Hardware keeps the reference pictures and the ones waiting for display order; H.264 says
    // how many it needs, the other standards need two references and the current picture.
    const DWORD reorder = static_cast<DWORD>(std::max(probe->has_b_frames, 0));
    // For H.264, refs 4 and has_b_frames 2 give max(4, 2) + 2 = 6 buffers, capped at 18; every
    // other codec asks for 3.
    seq.minFrameBuffers = config_.codec == AV_CODEC_ID_H264
                              ? std::min<DWORD>(std::max<DWORD>(probe->refs, reorder) + 2, 18)
                              : 3;
    // 176×144 gives 176 × 144 × 3/2 = 38016 bytes; 1920×1080 gives 1920 × 1088 × 3/2 = 3133440.
    seq.frameBufferSize = Align16(seq.width) * Align16(seq.height) * 3 / 2;
    seq.cropLeft = static_cast<DWORD>(frame->crop_left);
    seq.cropRight = static_cast<DWORD>(frame->crop_right);
    seq.cropTop = static_cast<DWORD>(frame->crop_top);
    seq.cropBottom = static_cast<DWORD>(frame->crop_bottom);
    seq.reorderDepth = reorder;
    seq.interlaced = frame->interlaced_frame ? 1 : 0;
    // info_ is the geometry that registration and Output use; a later picture larger than it is
    // dropped in Output.
    info_ = seq;
    *info = seq;
    have_sequence_ = true;
    ok = TRUE;
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&probe);
  return ok;
}

BOOL VpuInstance::RegisterFrameBuffers(const VpuFrameBuffers& buffers) {
  std::lock_guard<std::mutex> guard(decode_lock_);
  // Buffers can be registered once, and only after a successful sequence header.
  if (!have_sequence_ || context_) {
    SetLastError(have_sequence_ ? ERROR_ALREADY_EXISTS : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (buffers.count < info_.minFrameBuffers || buffers.count > kMaxFrameBuffers) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The product is taken in 64 bits so a large count times frame size cannot wrap before
  // MapChecked refuses it.
  BYTE* host = MapChecked(buffers.physicalBase, buffers.virtualBase, uint64_t{buffers.count} * info_.frameBufferSize);
  if (!host) return FALSE;
  if (buffers.workSize &&
      !PhysicalArena::Instance().MapRange(buffers.workPhysical, buffers.workSize)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  context_ = OpenContext(false);
  types_ = std::make_unique<PictureTypeReader>(config_);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!context_ || !packet_ || !frame_) {
    // With context_ null again, Decode keeps failing with ERROR_INVALID_PARAMETER.
    avcodec_free_context(&context_);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // Reserving the largest chunk plus padding here means Decode's assign and resize do not
  // reallocate.
  packet_bytes_.reserve(init_.bitstreamSize + AV_INPUT_BUFFER_PADDING_SIZE);
  buffers_ = host;
  buffers_physical_ = buffers.physicalBase;
  std::lock_guard<std::mutex> state(state_lock_);
  // slots_ is built under state_lock_ because GetBuffer, ReleaseTag and ReleaseFrame use it under
  // that lock only.
  slots_.assign(buffers.count, Slot{});
  return TRUE;
}

// The get_buffer2 hook reserves a slot, lets libavcodec allocate its own picture memory, and swaps
// buf[0] for a wrapper whose free callback is ReleaseTag, tying the slot to that picture's
// lifetime; the picture reaches the slot's memory only when Output copies it.
int VpuInstance::GetBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
  auto* self = static_cast<VpuInstance*>(context->opaque);
  const int slot = self->ReserveSlot();
  // With no slot before the timeout, or after Abort, EAGAIN fails this picture's decode while the
  // request itself still succeeds.
  if (slot < 0) return AVERROR(EAGAIN);
  const int result = avcodec_default_get_buffer2(context, frame, flags);
  auto* tag = result == 0 ? new (std::nothrow) PictureTag{self, slot, frame->buf[0]} : nullptr;
  AVBufferRef* wrapper =
      tag ? av_buffer_create(tag->inner->data, tag->inner->size, &VpuInstance::ReleaseTag, tag, 0) : nullptr;
  // On any failure the reserved slot is made free again and waiters are woken, and libavcodec's
  // own error is passed on.
  if (!wrapper) {
    delete tag;
    if (result == 0) av_frame_unref(frame);
    std::lock_guard<std::mutex> guard(self->state_lock_);
    self->slots_[slot] = Slot{};
    self->slot_freed_.notify_all();
    return result == 0 ? AVERROR(ENOMEM) : result;
  }
  frame->buf[0] = wrapper;
  {
    std::lock_guard<std::mutex> guard(self->state_lock_);
    // owner names the picture holding the slot; Output and ReleaseTag act only while it still
    // points at their tag.
    self->slots_[slot].owner = tag;
  }
  // Decode resets first_slot_ before each packet, so it ends as the slot of the first picture
  // decoded from that packet.
  if (self->first_slot_ < 0) self->first_slot_ = slot;
  return 0;
}

// Runs when libavcodec drops its last reference to a picture, which may come long after Output.
void VpuInstance::ReleaseTag(void* opaque, uint8_t*) {
  auto* tag = static_cast<PictureTag*>(opaque);
  VpuInstance* self = tag->instance;
  {
    std::lock_guard<std::mutex> guard(self->state_lock_);
    Slot& slot = self->slots_[tag->slot];
    // An output picture already gave its slot away, so only a picture never output frees the slot
    // here.
    if (!tag->output && slot.owner == tag) {
      slot = Slot{};  // a picture libavcodec dropped without output: its buffer is free again
      self->slot_freed_.notify_all();
    }
  }
  av_buffer_unref(&tag->inner);
  delete tag;
}

int VpuInstance::ReserveSlot() {
  std::unique_lock<std::mutex> lock(state_lock_);
  // The deadline is fixed once, so repeated wakeups without a free slot do not stretch the wait
  // past kStallTimeoutMs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStallTimeoutMs);
  for (;;) {
    for (size_t i = 0; i < slots_.size(); i++) {
      if (slots_[i].state == SlotState::kFree) {
        slots_[i].state = SlotState::kDecoding;
        return static_cast<int>(i);
      }
    }
    // Checked after the scan, so an aborted instance still gets a slot that is free.
    if (aborted_) return -1;
    // wait_until releases state_lock_, letting ReleaseFrame, ReleaseTag and Abort run.
    if (slot_freed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      Log("VCU1: no free frame buffer; the client holds them all\r\n");
      return -1;
    }
  }
}

void VpuInstance::Output(AVFrame* frame) {
  // Frames whose first buffer is not one of this instance's wrappers are ignored.
  auto* tag = frame->buf[0] ? static_cast<PictureTag*>(av_buffer_get_opaque(frame->buf[0])) : nullptr;
  if (!tag || tag->instance != this) return;
  const DWORD stride = Align16(info_.width), rows = Align16(info_.height);
  // A picture fits within the 16-aligned header geometry: after a 180×144 header, a picture up to
  // 192×144 is accepted.
  const bool fits = frame->width > 0 && frame->height > 0 && static_cast<DWORD>(frame->width) <= stride &&
                    static_cast<DWORD>(frame->height) <= rows &&
                    (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P);
  std::lock_guard<std::mutex> guard(state_lock_);
  Slot& slot = slots_[tag->slot];
  // A tag is output at most once, and only while it still owns its slot.
  if (tag->output || slot.owner != tag) return;
  tag->output = true;
  if (!fits) {  // the stream changed to a size the registered buffers cannot hold
    Log("VCU1: picture larger than the frame buffers, dropped\r\n");
    slot = Slot{};
    slot_freed_.notify_all();
    return;
  }
  // Slot n starts n × frameBufferSize bytes past the base, and chroma follows stride × rows bytes
  // of luma: 25344 for 176×144.
  BYTE* luma = buffers_ + size_t{info_.frameBufferSize} * tag->slot;
  BYTE* chroma = luma + size_t{stride} * rows;
  const int w = frame->width, h = frame->height;
  for (int y = 0; y < h; y++) std::memcpy(luma + size_t{stride} * y, frame->data[0] + ptrdiff_t{frame->linesize[0]} * y, w);
  // Chroma rounds up: a 175×143 picture has 88×72 chroma samples.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (int y = 0; y < ch; y++)
    Interleave(frame->data[1] + ptrdiff_t{frame->linesize[1]} * y, frame->data[2] + ptrdiff_t{frame->linesize[2]} * y,
               chroma + size_t{stride} * y, cw);
  // Clearing owner makes the later ReleaseTag of this picture leave the slot alone.
  slot.owner = nullptr;
  slot.state = SlotState::kReady;
  slot.topFieldFirst = frame->top_field_first != 0;
  // ready_ keeps slots in the order libavcodec outputs them, which is display order.
  ready_.push_back(tag->slot);
}

BOOL VpuInstance::Decode(const VpuDecodeIn& in, VpuDecodeOut* out) {
  std::lock_guard<std::mutex> guard(decode_lock_);
  *out = VpuDecodeOut{};
  // -1 in both indices means nothing was decoded or displayed.
  out->displayIndex = -1;
  out->decodedIndex = -1;
  if (!context_) {
    SetLastError(ERROR_INVALID_PARAMETER);  // no frame buffers registered yet
    return FALSE;
  }
  if (in.length > init_.bitstreamSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (in.length == 0) {
    // End of the stream: hand back the pictures still held for display order.
    if (!draining_) {
      // The null packet is sent once; later zero-length requests only collect remaining pictures
      // until displayStatus stays 0.
      avcodec_send_packet(context_, nullptr);
      draining_ = true;
    }
  } else {
    const BYTE* data = MapChecked(in.physical, in.virtualAddress, in.length);
    if (!data) return FALSE;
    if (draining_) {  // a new stream after the end of the last one
      // After draining, libavcodec takes no new packets until flushed.
      avcodec_flush_buffers(context_);
      draining_ = false;
    }
    const uint8_t* chunk = nullptr;
    size_t chunk_size = 0;
    // A chunk with a bad frame header or no bytes is skipped: success, no decoded picture.
    if (PacketOf(config_, data, in.length, &chunk, &chunk_size) && chunk_size > 0) {
      packet_bytes_.assign(chunk, chunk + chunk_size);
      packet_bytes_.resize(chunk_size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      out->pictureType = types_->Read(packet_bytes_.data(), chunk_size);
      packet_->data = packet_bytes_.data();
      packet_->size = static_cast<int>(chunk_size);
      first_slot_ = -1;
      avcodec_send_packet(context_, packet_);  // a damaged picture is the stream's problem, not the request's
      // packet_ has no buffer of its own, so unref only resets its fields and leaves packet_bytes_
      // alone.
      av_packet_unref(packet_);
      // GetBuffer set first_slot_ during send_packet on this thread.
      if (first_slot_ >= 0) {
        out->decodeStatus = 1;
        out->decodedIndex = first_slot_;
      }
    }
  }
  // Every ready picture is copied now, so several may queue in ready_, but only one is reported
  // per request.
  while (avcodec_receive_frame(context_, frame_) == 0) {
    Output(frame_);
    av_frame_unref(frame_);
  }
  std::lock_guard<std::mutex> state(state_lock_);
  if (!ready_.empty()) {
    const int index = ready_.front();
    ready_.pop_front();
    // The client holds a kDisplayed buffer until VPU_DEC_FRAME_RELEASE; ReserveSlot never picks
    // it.
    slots_[index].state = SlotState::kDisplayed;
    out->displayStatus = 1;
    out->displayIndex = index;
    out->topFieldFirst = slots_[index].topFieldFirst ? 1 : 0;
    // Same layout as Output: index 2 of 176×144 is base + 76032, its chroma 25344 bytes further.
    out->displayLuma = buffers_physical_ + info_.frameBufferSize * static_cast<DWORD>(index);
    out->displayChroma = out->displayLuma + Align16(info_.width) * Align16(info_.height);
  }
  return TRUE;
}

BOOL VpuInstance::ReleaseFrame(DWORD index) {
  std::lock_guard<std::mutex> guard(state_lock_);
  // Only displayed buffers can be released; releasing the same index twice fails because the slot
  // is already free.
  if (index >= slots_.size() || slots_[index].state != SlotState::kDisplayed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  slots_[index] = Slot{};
  // Wakes a decode waiting in ReserveSlot.
  slot_freed_.notify_all();
  return TRUE;
}

}  // namespace cehost::emulators
