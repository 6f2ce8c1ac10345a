/*
 * Drives one decoding instance of the "VCU1:" device through DeviceIoControl requests and tracks
 * frames lent to the renderer. A VideoCodec carries the init record that SetStandard and the flags
 * fill in, rewrites each sample in place for the configured standard, submits it, and pairs the
 * unit's decoded and displayed frame indices through a list of pending timestamp nodes drawn from
 * a per-object free list. The lease map is shared by all instances under one mutex; CloseDevice
 * and ReleaseDisplayFrame pass the closing of a handle between them.
 */
#include "video_codec.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "combase.h"
#include "fileapi.h"

namespace vpu_decoder {

namespace {

// Longer messages are cut to 255 characters by vsnprintf before going to the debugger output.
void Log(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  OutputDebugStringA(line);
}

// Big-endian read; the bytes 00 00 01 2C give 300.
DWORD ReadBe32(const BYTE* p) { return (DWORD{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

void WriteLe32(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
  p[2] = static_cast<BYTE>(v >> 16);
  p[3] = static_cast<BYTE>(v >> 24);
}

// The device records hold addresses as DWORD, so the pointer is cut to 32 bits.
DWORD AddressOf(const BYTE* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

// Frames handed to the renderer keep the decoder's device handle until they come back: a
// handle whose decoder went away is closed by the last ReleaseDisplayFrame, and while such
// frames are out the module counts as in use, so it is not unloaded under their release
// routine. Guarded by g_leaseLock.
struct Lease {
  // Frames leased through LeaseFrame and not yet returned through ReleaseDisplayFrame.
  LONG outstanding = 0;
  // Its presence also tells the last release to close the handle.
  std::unique_ptr<CBaseObject> keepLoaded;  // set once the owner asked to close the handle
};
std::mutex g_leaseLock;
// An entry exists from the first lease until its count drops to zero, so CloseDevice reads a
// present entry as frames still out.
std::map<HANDLE, Lease> g_leases;

bool NoPrefixRoom() {
  Log("VideoCodec::PrepareBitstream::no room in the sample buffer\r\n");
  return false;
}

}  // namespace

const char* StandardName(DWORD standard) {
  static const char* const kNames[] = {"STD_AVC", "STD_VC1", "STD_MPEG2", "STD_MPEG4", "STD_H263", "STD_DIV3", "STD_RV"};
  // Values 0 to 6 index the table; any other value prints "STD_?".
  return standard < 7 ? kNames[standard] : "STD_?";
}

void LeaseFrame(HANDLE hDevice) {
  std::lock_guard<std::mutex> guard(g_leaseLock);
  // operator[] creates the entry at 0 on the first lease.
  g_leases[hDevice].outstanding++;
}

bool ReleaseUndeliveredFrame(HANDLE hDevice, DWORD dwIndex) {
  return DeviceIoControl(hDevice, VPU_DEC_FRAME_RELEASE, &dwIndex, sizeof dwIndex, nullptr, 0, nullptr, nullptr) == 1;
}

bool ReleaseDisplayFrame(HANDLE hDevice, DWORD dwIndex) {
  // The frame goes back to the unit outside the lock, before the lease count drops.
  const bool released = ReleaseUndeliveredFrame(hDevice, dwIndex);
  std::lock_guard<std::mutex> guard(g_leaseLock);
  auto it = g_leases.find(hDevice);
  // A handle with no entry changes nothing; at zero the entry is erased, and the handle is closed
  // only if CloseDevice has already given it up.
  if (it != g_leases.end() && --it->second.outstanding <= 0) {
    if (it->second.keepLoaded) CloseHandle(hDevice);
    g_leases.erase(it);
  }
  return released;
}

VideoCodec::VideoCodec() : mhVCU(INVALID_HANDLE_VALUE) {}

VideoCodec::~VideoCodec() = default;

bool VideoCodec::OpenDevice() {
  // Share mode 0 opens the device exclusively, so a second open while this handle is held fails.
  if (mhVCU == INVALID_HANDLE_VALUE)
    mhVCU = CreateFileW(u"VCU1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
  return mhVCU != INVALID_HANDLE_VALUE;
}

bool VideoCodec::CloseDevice() {
  // A handle that is already invalid counts as closed.
  if (mhVCU == INVALID_HANDLE_VALUE) return true;
  {
    std::lock_guard<std::mutex> guard(g_leaseLock);
    auto it = g_leases.find(mhVCU);
    if (it != g_leases.end()) {
      // Frames are still out: their last release closes the handle.
      it->second.keepLoaded = std::make_unique<CBaseObject>(NAME("VCU1: handle of delivered frames"));
      mhVCU = INVALID_HANDLE_VALUE;
      return true;
    }
  }
  // When CloseHandle fails, the handle is kept and false is returned.
  if (CloseHandle(mhVCU)) mhVCU = INVALID_HANDLE_VALUE;
  return mhVCU == INVALID_HANDLE_VALUE;
}

void VideoCodec::SetStandard(VpuStandard standard, LONG width, LONG height) {
  mInit.standard = standard;
  mInit.width = static_cast<DWORD>(width);
  mInit.height = static_cast<DWORD>(height);
}

bool VideoCodec::SetSequenceHeader(const BYTE* pHeader, LONG lLength) {
  // The old header goes first, so an empty or failed copy leaves no header.
  mpSeqHeader.reset();
  mnSeqHeaderLen = 0;
  if (lLength <= 0) return true;
  mpSeqHeader.reset(new (std::nothrow) BYTE[lLength]);
  if (!mpSeqHeader) return false;
  std::memcpy(mpSeqHeader.get(), pHeader, lLength);
  mnSeqHeaderLen = lLength;
  return true;
}

bool VideoCodec::Open(DWORD dwPhysical, BYTE* pVirtual, LONG lLength) {
  // A second Open without Close is refused.
  if (mbOpen) return false;
  const bool avc = mInit.standard == STD_AVC;
  mInit.bitstreamPhysical = dwPhysical;
  mInit.bitstreamVirtual = AddressOf(pVirtual);
  mInit.bitstreamSize = kBitstreamBufferSize;
  mInit.word36 = mInit.word48 = mInit.word52 = mInit.word64 = 0;
  mInit.word56 = mInit.word60 = 1;
  // Only AVC gets a work area, at the address given to SetWorkArea.
  mInit.workPhysical = avc ? mnWorkPhys : 0;
  mInit.workSize = avc ? kAvcWorkSize : 0;
  // INIT failed, so nothing is open and no Close is needed.
  if (!DeviceIoControl(mhVCU, VPU_DEC_INIT, &mInit, sizeof mInit, nullptr, 0, nullptr, nullptr)) {
    Log("VPU_DEC_INIT fail\r\n");
    return false;
  }
  mbOpen = true;
  Log("VpuDecoder::VideoCodec::mhVCU=%08x\r\n", static_cast<DWORD>(reinterpret_cast<uintptr_t>(mhVCU)));
  DWORD length = static_cast<DWORD>(lLength);
  if (!DeviceIoControl(mhVCU, VPU_DEC_SEQ_HEADER, &length, sizeof length, &mSeqInfo, sizeof mSeqInfo, nullptr,
                       nullptr)) {
    Log("VPU_DEC_SEQ_HEADER fail\r\n");
    // INIT succeeded, so Close sends VPU_DEC_CLOSE and also resets the timestamps.
    Close();
    return false;
  }
  Log("%s MinCount=%d MinSize=%d w=%d h=%d fps=%d %d\r\n", StandardName(mInit.standard), mSeqInfo.minFrameBuffers,
      mSeqInfo.frameBufferSize, mSeqInfo.width, mSeqInfo.height, mSeqInfo.frameRate, mSeqInfo.reorderDepth);
  return true;
}

bool VideoCodec::RegisterFrameBuffers(DWORD dwPhysical, DWORD dwVirtual, DWORD dwCount) {
  if (!mbOpen) return false;
  const bool avc = mInit.standard == STD_AVC;
  // The AVC frame work area follows the work area directly: mnWorkPhys + 0x80000, 0x40000 bytes,
  // so 0xC0000 bytes in all from mnWorkPhys.
  mFrameBuffers = VpuFrameBuffers{dwPhysical, dwVirtual, dwCount, avc ? mnWorkPhys + kAvcWorkSize : 0,
                                  avc ? kAvcFrameWorkSize : 0};
  if (!DeviceIoControl(mhVCU, VPU_DEC_REG_FRAME_BUFFER, &mFrameBuffers, sizeof mFrameBuffers, nullptr, 0, nullptr,
                       nullptr)) {
    Log("VPU_DEC_REG_FRAME_BUFFER fail\r\n");
    return false;
  }
  Log("Initialize Complete frame buffer count=%d\r\n", dwCount);
  return true;
}

bool VideoCodec::PrepareBitstream(DWORD* pdwPhysical, BYTE** ppVirtual, LONG* plLength, LONG lCapacity) {
  // Works on copies: a sample that cannot be prepared keeps its description.
  DWORD p = *pdwPhysical;
  BYTE* v = *ppVirtual;
  int64_t n = *plLength;
  int64_t capacity = lCapacity;
  // Negative or over-capacity lengths are refused before any byte is touched.
  if (n < 0 || n > capacity) return false;
  switch (mInit.standard) {
    case STD_AVC: {
      // Each 4-byte length is replaced by a start code, and pos jumps to the next prefix. With n =
      // 20 and two lengths of 6, pos goes 10, then 20, and the loop stops because 24 is not below
      // 20.
      if (!mbLengthPrefixed || n <= 4) return true;
      int64_t pos = 0;
      do {
        const DWORD length = ReadBe32(v + pos);
        static const BYTE kStartCode[4] = {0, 0, 0, 1};
        std::memcpy(v + pos, kStartCode, 4);
        pos += 4 + int64_t{length};
      } while (pos + 4 < n);
      // A last prefix that points past the data claims bytes of the buffer, never beyond it.
      if (pos > n) *plLength = static_cast<LONG>(pos < capacity ? pos : capacity);
      return true;
    }
    case STD_VC1: {
      if (mbVc1Advanced) {
        // Data not starting with 00 00 01 gets kFrameStart in the 4 bytes in front of it; capacity
        // grows by 4 because it is now counted from the new start.
        if (n < 4 || !(v[0] == 0 && v[1] == 0 && v[2] == 1)) {
          static const BYTE kFrameStart[4] = {0, 0, 1, 0x0D};
          v -= 4;
          p -= 4;
          std::memcpy(v, kFrameStart, 4);
          n += 4;
          capacity += 4;
        }
        // Before the instance opens (the first sample), the stored header minus its first byte
        // goes in front. A 15-byte header inserts 14 bytes and needs n + 14 + 4 to fit, the
        // trailing zero word included.
        if (!mbOpen) {
          if (mnSeqHeaderLen > 1) {
            const int64_t k = mnSeqHeaderLen - 1;
            if (n + k + 4 > capacity) return NoPrefixRoom();
            std::memmove(v + k, v, static_cast<size_t>(n));
            std::memcpy(v, mpSeqHeader.get() + 1, static_cast<size_t>(k));
            n += k;
          } else if (n < 4 || !(v[0] == 0 && v[1] == 0 && v[2] == 1 && v[3] == 0x0F)) {
            Log("VideoCodec::STD_VC1::no sequence header\r\n");
            return false;
          }
        }
        if (n + 4 > capacity) return NoPrefixRoom();
        std::memset(v + n, 0, 4);  // the unit reads a zero word behind the data
      } else {
        // Main profile uses the whole 8-byte room in front: the data length as a little-endian
        // word, then a zero word.
        v -= 8;
        p -= 8;
        WriteLe32(v, static_cast<DWORD>(n));
        WriteLe32(v + 4, 0);
        n += 8;
        capacity += 8;
        if (!mbOpen) {
          // k covers the 4-byte marker, the 4-byte length, the header and six 4-byte words; a
          // 4-byte header gives 4 + 4 + 4 + 24 = 36.
          const int64_t k = int64_t{mnSeqHeaderLen} + 32;
          if (n + k > capacity) return NoPrefixRoom();
          std::memmove(v + k, v, static_cast<size_t>(n));
          static const BYTE kRcv[4] = {0, 0, 0, 0xC5};
          std::memcpy(v, kRcv, 4);
          WriteLe32(v + 4, static_cast<DWORD>(mnSeqHeaderLen));
          if (mnSeqHeaderLen > 0) std::memcpy(v + 8, mpSeqHeader.get(), static_cast<size_t>(mnSeqHeaderLen));
          BYTE* tail = v + 8 + mnSeqHeaderLen;
          const DWORD words[6] = {mInit.height, mInit.width, 12, 0, 0, 0};
          for (int i = 0; i < 6; i++) WriteLe32(tail + 4 * i, words[i]);
          n += k;
        }
      }
      *pdwPhysical = p;
      *ppVirtual = v;
      *plLength = static_cast<LONG>(n);
      return true;
    }
    default: return true;
  }
}

// Reuses a freed node when there is one; otherwise allocates, and mNodes owns the new node.
// Returns nullptr only when allocation fails.
TimestampNode* VideoCodec::TakeNode() {
  if (TimestampNode* node = mpFree) {
    mpFree = node->pNext;
    return node;
  }
  auto node = std::unique_ptr<TimestampNode>(new (std::nothrow) TimestampNode{});
  if (!node) return nullptr;
  mNodes.push_back(std::move(node));
  return mNodes.back().get();
}

// Freed nodes go back to the pool and are deleted only with the object.
void VideoCodec::FreeNode(TimestampNode* pNode) {
  pNode->pNext = mpFree;
  mpFree = pNode;
}

bool VideoCodec::SendDecode(DWORD dwPhysical, BYTE* pVirtual, LONG lLength, int64_t llStart, int64_t llStop) {
  mDecodeIn = VpuDecodeIn{dwPhysical, AddressOf(pVirtual), static_cast<DWORD>(lLength), {}};
  if (!DeviceIoControl(mhVCU, VPU_DEC_DECODE, &mDecodeIn, sizeof mDecodeIn, &mDecodeOut, sizeof mDecodeOut, nullptr,
                       nullptr)) {
    Log("VPU_DEC_DECODE fail\r\n");
    return false;
  }
  // A node is made only when a picture was decoded into a frame buffer. If TakeNode fails, the
  // times are lost and Display later gives that frame back undelivered.
  if (mDecodeOut.decodeStatus == 1 && mDecodeOut.decodedIndex >= 0) {
    if (TimestampNode* node = TakeNode()) {
      *node = TimestampNode{mpPending, mDecodeOut.decodedIndex, mDecodeOut.pictureType, llStart, llStop, 0};
      if (mInit.standard == STD_RV) {
        // A B picture takes the time of the last displayed reference picture (set in Display).
        node->llStart = node->dwPictureType == VPU_PICTURE_B ? mllLastRefTime : llStart;
        node->llStop = 0;
        node->lRvTimestamp = static_cast<LONG>(mDecodeOut.rvTimestamp);
      }
      mpPending = node;
    }
  }
  return true;
}

bool VideoCodec::Display(int64_t* pllStart, int64_t* pllStop) {
  if (mDecodeOut.displayStatus != 1) return false;
  TimestampNode** link = &mpPending;
  while (*link && (*link)->lIndex != mDecodeOut.displayIndex) link = &(*link)->pNext;
  TimestampNode* node = *link;
  if (!node) {
    ReleaseUndeliveredFrame(mhVCU, static_cast<DWORD>(mDecodeOut.displayIndex));  // no times: dropped
    return false;
  }
  *link = node->pNext;

  if (mbPreroll && node->dwPictureType == VPU_PICTURE_I && (mInit.standard != STD_RV || node->lRvTimestamp >= 0))
    mbPreroll = false;

  if (mInit.standard == STD_RV) {
    const int64_t r = node->lRvTimestamp;
    // The first displayed RV picture fixes the base, and later times count from it.
    if (mnRvBase < 0) mnRvBase = node->lRvTimestamp;
    const int64_t ms = node->llStart / 10000;
    // This picks the smallest value not below ms whose low 13 bits equal r. With ms = 10000 and r
    // = 100: 18091 masked gives 16384, and OR 100 gives 16484. The ms result is then scaled to 100
    // ns units.
    const int64_t msAligned = ((ms + 0x1FFF - r) & ~int64_t{0x1FFF}) | r;
    *pllStart = (msAligned - mnRvBase) * 10000;
    *pllStop = *pllStart + 1;
    if (node->dwPictureType != VPU_PICTURE_B) mllLastRefTime = node->llStart;
  } else {
    // Pictures displayed out of decode order take the smallest time still pending, so the
    // displayed times rise whichever order the samples' times came in.
    TimestampNode* earliest = nullptr;
    for (TimestampNode* p = mpPending; p; p = p->pNext)
      if (!earliest || p->llStart < earliest->llStart) earliest = p;
    // If a pending node holds 40 while the displayed one holds 80, the output gets 40 and that
    // node takes 80.
    if (earliest && earliest->llStart < node->llStart) {
      *pllStart = earliest->llStart;
      *pllStop = earliest->llStop;
      earliest->llStart = node->llStart;
      earliest->llStop = node->llStop;
    } else {
      *pllStart = node->llStart;
      *pllStop = node->llStop;
    }
  }
  FreeNode(node);
  return true;
}

bool VideoCodec::Decode(DWORD dwPhysical, BYTE* pVirtual, LONG lLength, int64_t* pllStart, int64_t* pllStop) {
  if (!mbOpen) return false;
  // The sample's times go in, and Display overwrites them only when a frame is shown.
  if (!SendDecode(dwPhysical, pVirtual, lLength, *pllStart, *pllStop)) return false;
  return Display(pllStart, pllStop);
}

bool VideoCodec::Drain(int64_t* pllStart, int64_t* pllStop) {
  if (!mbOpen) return false;
  for (;;) {
    // An empty submission asks for held pictures; the loop stops when the unit reports nothing to
    // display.
    if (!SendDecode(0, nullptr, 0, 0, 0) || mDecodeOut.displayStatus != 1) return false;
    if (Display(pllStart, pllStop)) return true;  // else a picture without times was dropped
  }
}

bool VideoCodec::ResetTimestamps() {
  // Pending nodes return to the pool, and mnRvBase = -1 lets the next RV picture set the base.
  while (TimestampNode* node = mpPending) {
    mpPending = node->pNext;
    FreeNode(node);
  }
  mbPreroll = true;
  mllLastRefTime = 0;
  mnRvBase = -1;
  return true;
}

bool VideoCodec::Close() {
  // Timestamps are reset even when no instance is open.
  ResetTimestamps();
  if (!mbOpen) return false;
  // If VPU_DEC_CLOSE fails, mbOpen stays true.
  if (!DeviceIoControl(mhVCU, VPU_DEC_CLOSE, nullptr, 0, &mDecodeOut, sizeof mDecodeOut, nullptr, nullptr)) {
    Log("VPU_DEC_CLOSE fail\r\n");
    return false;
  }
  mbOpen = false;
  return true;
}

}  // namespace vpu_decoder
