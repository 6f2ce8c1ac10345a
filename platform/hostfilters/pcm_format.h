// Media types of the PCM audio the host filters read and write: interleaved little-endian
// integer samples of 8, 16, 24 or 32 bits, any number of channels, any rate (the formats of
// IsValidPcmFormat in wav_file.h).
#pragma once

#include "mmreg.h"
#include "mtype.h"
#include "wav_file.h"

namespace cehost {

// The PCM format of an audio media type (MEDIATYPE_Audio, MEDIASUBTYPE_PCM,
// FORMAT_WaveFormatEx with at least the 16 bytes of a PCM format block);
// VFW_E_TYPE_NOT_ACCEPTED for anything else. *wfx gets cbSize 0.
HRESULT PcmFormatFromMediaType(const CMediaType& mt, WAVEFORMATEX* wfx);

// The media type for a PCM format (fixed samples of one block, an 18-byte format block).
HRESULT MediaTypeFromPcmFormat(const WAVEFORMATEX& wfx, CMediaType* mt);

}  // namespace cehost
