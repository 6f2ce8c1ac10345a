/*
 * Converts between PCM wave formats and audio media types, checking each direction with
 * IsValidPcmFormat and leaving cbSize 0 in every format it produces.
 */
#include "pcm_format.h"

#include <cstring>

namespace cehost {

HRESULT PcmFormatFromMediaType(const CMediaType& mt, WAVEFORMATEX* wfx) {
  if (mt.majortype != MEDIATYPE_Audio || mt.subtype != MEDIASUBTYPE_PCM || mt.formattype != FORMAT_WaveFormatEx ||
      mt.cbFormat < sizeof(PCMWAVEFORMAT) || !mt.pbFormat)
    return VFW_E_TYPE_NOT_ACCEPTED;
  WAVEFORMATEX f{};
  // Only the 16 PCMWAVEFORMAT bytes are copied, so any extension in a longer block is ignored.
  std::memcpy(&f, mt.pbFormat, sizeof(PCMWAVEFORMAT));
  f.cbSize = 0;
  if (!IsValidPcmFormat(f)) return VFW_E_TYPE_NOT_ACCEPTED;
  *wfx = f;
  return S_OK;
}

HRESULT MediaTypeFromPcmFormat(const WAVEFORMATEX& wfx, CMediaType* mt) {
  if (!IsValidPcmFormat(wfx)) return E_INVALIDARG;
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Audio);
  mt->SetSubtype(&MEDIASUBTYPE_PCM);
  mt->SetFormatType(&FORMAT_WaveFormatEx);
  mt->SetSampleSize(wfx.nBlockAlign);
  WAVEFORMATEX copy = wfx;
  copy.cbSize = 0;
  return mt->SetFormat(reinterpret_cast<BYTE*>(&copy), sizeof(copy)) ? S_OK : E_OUTOFMEMORY;
}

}  // namespace cehost
