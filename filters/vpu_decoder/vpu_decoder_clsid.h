// The VpuDecoder deliverable's class identifier and the graph event it raises.
#pragma once

#include "guid.h"

DEFINE_GUID(CLSID_VpuDecoder, 0xB5C32E4B, 0x6294, 0x4154, 0xB9, 0x35, 0x7E, 0xF1, 0x82, 0xB6, 0x09, 0x11);

// The stream could not be started on the video unit (open, frame buffers, registration).
constexpr long EC_VIDEO_DECODE_FAILED = 0x8000 + 0x3E9;  // EC_USER + 0x3E9
static_assert(EC_VIDEO_DECODE_FAILED == 0x83E9);
