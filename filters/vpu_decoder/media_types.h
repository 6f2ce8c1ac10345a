// The compressed video media types VpuDecoder registers and accepts, and the standard
// selection that maps an accepted type onto the video unit's standard and settings.
#pragma once

#include "mtype.h"
#include "setup.h"
#include "video_codec.h"

namespace vpu_decoder {

// {E8A56ED2-B734-4AC7-AC8E-183B49130E6F} and the other non-FourCC subtypes the selection names.
DEFINE_GUID(MEDIASUBTYPE_VpuMpeg2Video, 0xE8A56ED2, 0xB734, 0x4AC7, 0xAC, 0x8E, 0x18, 0x3B, 0x49, 0x13, 0x0E, 0x6F);
DEFINE_GUID(MEDIASUBTYPE_VpuMpeg2Alt, 0x70056944, 0xA743, 0x428E, 0xB3, 0x80, 0x5A, 0x9E, 0xE2, 0x6D, 0xF4, 0x08);
DEFINE_GUID(MEDIASUBTYPE_VpuRealVideo, 0xAE3D7F64, 0x46AA, 0x4215, 0x85, 0xB2, 0xD1, 0x24, 0xE9, 0xF0, 0x51, 0x8A);
DEFINE_GUID(MEDIASUBTYPE_VpuAvcPrefixed, 0x5523A399, 0x9C2C, 0x4C07, 0x94, 0xC6, 0x32, 0x3D, 0x52, 0x5D, 0x13, 0xF7);
DEFINE_GUID(MEDIASUBTYPE_VpuAvcStartCodes, 0xCC551020, 0x03A7, 0x46DF, 0xAB, 0x47, 0x7B, 0x47, 0x94, 0x23, 0x67, 0x75);
DEFINE_GUID(MEDIASUBTYPE_VpuVc1Advanced, 0xFF7147A1, 0x0A86, 0x47C9, 0x90, 0x7B, 0x4B, 0x52, 0x0E, 0xEC, 0x9C, 0x05);
DEFINE_GUID(MEDIASUBTYPE_VpuVc1Main, 0x88434089, 0x86FA, 0x428E, 0xA4, 0xD4, 0x50, 0xB6, 0x76, 0xAE, 0x3F, 0x85);
DEFINE_GUID(MEDIASUBTYPE_VpuDivx, 0x03DB354E, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);

constexpr DWORD FourCC(char a, char b, char c, char d) {
  return DWORD(BYTE(a)) | (DWORD(BYTE(b)) << 8) | (DWORD(BYTE(c)) << 16) | (DWORD(BYTE(d)) << 24);
}

// The 22 input types of the registration, in order.
extern const AMOVIESETUP_MEDIATYPE kInputTypes[22];

// Applies the standard selection to `mt` (major type already video), writing standard,
// picture size, flags and sequence header into `codec` as it goes. S_OK; E_FAIL when the type
// is not accepted; E_OUTOFMEMORY when the sequence header cannot be copied.
HRESULT SelectStandard(const CMediaType& mt, VideoCodec* codec);

}  // namespace vpu_decoder
