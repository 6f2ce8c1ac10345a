// The decoding requests of the video processing unit, device "VCU1:", and their records. Every
// request is one DeviceIoControl with the code below (CTL_CODE of FILE_DEVICE_UNKNOWN,
// METHOD_BUFFERED, FILE_ANY_ACCESS); all fields are 32-bit little-endian words; physical
// addresses come before the matching virtual addresses.
//
//   Request                   Function  Input                    Output
//   VPU_DEC_INIT              4061      VpuDecInit, 80 bytes     none
//   VPU_DEC_SEQ_HEADER        4062      one word: data length    VpuSeqInfo, 104 bytes
//   VPU_DEC_REG_FRAME_BUFFER  4064      VpuFrameBuffers, 20      none
//   VPU_DEC_DECODE            4070      VpuDecodeIn, 36 bytes    VpuDecodeOut, 232 bytes
//   VPU_DEC_FRAME_RELEASE     4071      one word: buffer index   none
//   VPU_DEC_CLOSE             4079      none                     232 bytes (not read)
//
// Frame buffers are NV12: a luma plane of stride W16 (the picture width rounded up to 16) and
// H16 rows, then one plane of interleaved chroma (Cb, Cr) of stride W16 and H16 / 2 rows; the
// unit lays them out one after another from the registered base, indexed from 0.
//
// A DECODE of length 0 asks for the end of the stream: the unit reports the pictures it still
// holds, one per request, until its display status is 0.
#pragma once

#include <cstddef>

#include "winioctl.h"

#define VPU_DEC_INIT CTL_CODE(FILE_DEVICE_UNKNOWN, 4061, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define VPU_DEC_SEQ_HEADER CTL_CODE(FILE_DEVICE_UNKNOWN, 4062, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define VPU_DEC_REG_FRAME_BUFFER CTL_CODE(FILE_DEVICE_UNKNOWN, 4064, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define VPU_DEC_DECODE CTL_CODE(FILE_DEVICE_UNKNOWN, 4070, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define VPU_DEC_FRAME_RELEASE CTL_CODE(FILE_DEVICE_UNKNOWN, 4071, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define VPU_DEC_CLOSE CTL_CODE(FILE_DEVICE_UNKNOWN, 4079, METHOD_BUFFERED, FILE_ANY_ACCESS)
static_assert(VPU_DEC_INIT == 0x223F74 && VPU_DEC_SEQ_HEADER == 0x223F78 && VPU_DEC_REG_FRAME_BUFFER == 0x223F80 &&
              VPU_DEC_DECODE == 0x223F98 && VPU_DEC_FRAME_RELEASE == 0x223F9C && VPU_DEC_CLOSE == 0x223FBC);

// The compressed formats the unit decodes.
enum VpuStandard : DWORD {
  STD_AVC = 0,
  STD_VC1 = 1,
  STD_MPEG2 = 2,
  STD_MPEG4 = 3,
  STD_H263 = 4,
  STD_DIV3 = 5,
  STD_RV = 6,
};

// Picture types in VpuDecodeOut.
constexpr DWORD VPU_PICTURE_I = 0;
constexpr DWORD VPU_PICTURE_P = 1;
constexpr DWORD VPU_PICTURE_B = 2;

constexpr DWORD VPU_BITSTREAM_BUFFER_SIZE = 0x100000;

struct VpuDecInit {
  DWORD reserved0[3];
  DWORD standard;            // VpuStandard
  DWORD bitstreamPhysical;   // the first prepared sample's data
  DWORD bitstreamVirtual;
  DWORD bitstreamSize;       // VPU_BITSTREAM_BUFFER_SIZE
  DWORD width;               // picture size from the media type (DivX 3 streams carry none)
  DWORD height;
  DWORD word36;              // 0
  DWORD workPhysical;        // STD_AVC: the work area; else 0
  DWORD workSize;            // STD_AVC: 0x80000; else 0
  DWORD word48;              // 0
  DWORD word52;              // 0
  DWORD word56;              // 1
  DWORD word60;              // 1
  DWORD word64;              // 0
  DWORD reserved68[3];
};
static_assert(sizeof(VpuDecInit) == 80 && offsetof(VpuDecInit, workPhysical) == 40);

struct VpuSeqInfo {
  DWORD width;          // picture width (for AVC the coded width, a multiple of 16)
  DWORD height;
  DWORD frameRate;      // frames per second, rounded; 0 when the stream does not say
  DWORD minFrameBuffers;
  DWORD frameBufferSize;  // bytes of one NV12 frame buffer
  DWORD word20[2];
  DWORD cropLeft;       // pixels cut off each edge to give the visible picture
  DWORD cropRight;
  DWORD cropTop;
  DWORD cropBottom;
  DWORD word44[5];
  DWORD reorderDepth;   // offset 64: pictures the unit holds back for display order
  DWORD word68[7];
  DWORD interlaced;     // offset 96: nonzero for an interlaced stream
  DWORD word100;
};
static_assert(sizeof(VpuSeqInfo) == 104 && offsetof(VpuSeqInfo, cropLeft) == 28 &&
              offsetof(VpuSeqInfo, reorderDepth) == 64 && offsetof(VpuSeqInfo, interlaced) == 96);

struct VpuFrameBuffers {
  DWORD physicalBase;
  DWORD virtualBase;
  DWORD count;
  DWORD workPhysical;  // STD_AVC: work area + 0x80000; else 0
  DWORD workSize;      // STD_AVC: 0x40000; else 0
};
static_assert(sizeof(VpuFrameBuffers) == 20);

struct VpuDecodeIn {
  DWORD physical;  // the prepared data
  DWORD virtualAddress;
  DWORD length;
  DWORD reserved[6];
};
static_assert(sizeof(VpuDecodeIn) == 36);

struct VpuDecodeOut {
  DWORD pictureType;    // of the decoded picture: VPU_PICTURE_I, _P, _B
  LONG displayIndex;    // frame buffer to display now
  LONG decodedIndex;    // frame buffer just decoded into; negative when none
  DWORD displayStatus;  // 1: a frame is ready for display
  DWORD decodeStatus;   // 1: a picture was decoded
  DWORD word20[10];
  DWORD topFieldFirst;  // offset 60: field order of the displayed frame
  DWORD word64;
  DWORD rvTimestamp;    // offset 68: RealVideo picture time stamp, ms, 13 bits
  DWORD word72[22];
  DWORD displayLuma;    // offset 160: physical address of the displayed frame's luma plane
  DWORD displayChroma;  // offset 164: ... and of its interleaved chroma plane
  DWORD word168[16];
};
static_assert(sizeof(VpuDecodeOut) == 232 && offsetof(VpuDecodeOut, topFieldFirst) == 60 &&
              offsetof(VpuDecodeOut, rvTimestamp) == 68 && offsetof(VpuDecodeOut, displayLuma) == 160);
