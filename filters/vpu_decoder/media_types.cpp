/*
 * Lists the compressed video types the decoder registers as inputs and maps an offered media type
 * onto the unit's standard, picture size and stream settings. SelectStandard writes into the
 * VideoCodec as it decides: SetStandard first, then the length-prefix or VC-1 flag, and for VC-1
 * the sequence header that follows the VIDEOINFOHEADER in the format block. The FourCC constants
 * built here serve both as subtypes in the registration table and in the selection's comparisons.
 */
#include "media_types.h"

#include <cstdlib>

#include "amvideo.h"

namespace vpu_decoder {

namespace {

// FOURCCMap turns each FourCC into a subtype GUID; upper- and lower-case spellings give different
// GUIDs, so each spelling is its own subtype.
const FOURCCMap kXvid(FourCC('X', 'V', 'I', 'D')), kDivx(FourCC('D', 'I', 'V', 'X')), kDivxLower(FourCC('d', 'i', 'v', 'x')),
    kDx50(FourCC('D', 'X', '5', '0')), kDx50Lower(FourCC('d', 'x', '5', '0')), kMp4v(FourCC('M', 'P', '4', 'V')),
    kH264(FourCC('H', '2', '6', '4')), kH264Lower(FourCC('h', '2', '6', '4')), kH263(FourCC('H', '2', '6', '3')),
    kH263Lower(FourCC('h', '2', '6', '3')), kAvc1(FourCC('A', 'V', 'C', '1')), kAvc1Lower(FourCC('a', 'v', 'c', '1')),
    kWmv3(FourCC('W', 'M', 'V', '3')), kWvc1(FourCC('W', 'V', 'C', '1')), kDiv3(FourCC('D', 'I', 'V', '3'));

}  // namespace

// SelectStandard matches its own set of subtypes, so an entry here is accepted only when the
// selection names it too.
const AMOVIESETUP_MEDIATYPE kInputTypes[22] = {
    {&MEDIATYPE_Video, &kXvid},        {&MEDIATYPE_Video, &kDivx},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_VpuDivx}, {&MEDIATYPE_Video, &kDivxLower},
    {&MEDIATYPE_Video, &kDx50},        {&MEDIATYPE_Video, &kDx50Lower},
    {&MEDIATYPE_Video, &kMp4v},        {&MEDIATYPE_Video, &kH264},
    {&MEDIATYPE_Video, &kH264Lower},   {&MEDIATYPE_Video, &kH263},
    {&MEDIATYPE_Video, &kH263Lower},   {&MEDIATYPE_Video, &kAvc1},
    {&MEDIATYPE_Video, &kAvc1Lower},   {&MEDIATYPE_Video, &MEDIASUBTYPE_VpuAvcPrefixed},
    {&MEDIATYPE_Video, &kWmv3},        {&MEDIATYPE_Video, &kWvc1},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_VpuMpeg2Alt}, {&MEDIATYPE_Video, &MEDIASUBTYPE_VpuRealVideo},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_VpuAvcStartCodes}, {&MEDIATYPE_Video, &kDiv3},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_VpuVc1Advanced}, {&MEDIATYPE_Video, &MEDIASUBTYPE_VpuVc1Main},
};

HRESULT SelectStandard(const CMediaType& mt, VideoCodec* codec) {
  const GUID& subtype = *mt.Subtype();
  // Only MEDIASUBTYPE_VpuMpeg2Video is taken without a VIDEOINFOHEADER format, and with a picture
  // size of 0 by 0.
  if (*mt.FormatType() != FORMAT_VideoInfo) {
    if (subtype == MEDIASUBTYPE_VpuMpeg2Video) {
      codec->SetStandard(STD_MPEG2, 0, 0);
      return S_OK;
    }
    return E_FAIL;
  }
  // Guards the cast below: a format block shorter than VIDEOINFOHEADER would be read past its end.
  if (!mt.Format() || mt.FormatLength() < sizeof(VIDEOINFOHEADER)) return E_FAIL;
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
  // A negative biHeight only marks row order, so its magnitude is used; for example -480 becomes
  // 480.
  const LONG width = vih->bmiHeader.biWidth, height = std::labs(vih->bmiHeader.biHeight);
  auto takeSequenceHeader = [&]() -> HRESULT {
    // With nothing behind the header, SetSequenceHeader is not called, so a header copied by an
    // earlier selection stays in the codec.
    if (mt.FormatLength() <= sizeof(VIDEOINFOHEADER)) return S_OK;  // an earlier copy stays
    return codec->SetSequenceHeader(mt.Format() + sizeof(VIDEOINFOHEADER),
                                    static_cast<LONG>(mt.FormatLength() - sizeof(VIDEOINFOHEADER)))
               ? S_OK
               : E_OUTOFMEMORY;
  };
  // biCompression is consulted only for start-code AVC, and only after the subtype checks above,
  // so avc1 with an H264 compression code stays length-prefixed.
  const DWORD compression = vih->bmiHeader.biCompression;
  if (subtype == MEDIASUBTYPE_VpuMpeg2Alt || subtype == MEDIASUBTYPE_VpuMpeg2Video) {
    codec->SetStandard(STD_MPEG2, width, height);
  } else if (subtype == MEDIASUBTYPE_VpuRealVideo) {
    codec->SetStandard(STD_RV, width, height);
  } else if (subtype == kAvc1 || subtype == MEDIASUBTYPE_VpuAvcPrefixed) {
    codec->SetStandard(STD_AVC, width, height);
    codec->SetLengthPrefixed(true);
  } else if (subtype == MEDIASUBTYPE_VpuAvcStartCodes || subtype == kH264 ||
             compression == FourCC('1', 'S', 'E', 'G') || compression == FourCC('h', '2', '6', '4') ||
             compression == FourCC('H', '2', '6', '4')) {
    codec->SetStandard(STD_AVC, width, height);
    codec->SetLengthPrefixed(false);
  } else if (subtype == kDiv3) {
    codec->SetStandard(STD_DIV3, width, height);
  } else if (subtype == kWvc1 || subtype == MEDIASUBTYPE_VpuVc1Advanced) {
    // VC-1 returns through takeSequenceHeader, so a failed header copy turns into E_OUTOFMEMORY.
    codec->SetStandard(STD_VC1, width, height);
    codec->SetVc1Advanced(true);
    return takeSequenceHeader();
  } else if (subtype == kWmv3 || subtype == MEDIASUBTYPE_VpuVc1Main) {
    codec->SetStandard(STD_VC1, width, height);
    codec->SetVc1Advanced(false);
    return takeSequenceHeader();
  } else if (subtype == kMp4v) {
    codec->SetStandard(STD_MPEG4, width, height);
  } else {
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace vpu_decoder
