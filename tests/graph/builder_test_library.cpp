// A filter library for the graph builder's tests, written and registered as a library of
// filters is: a source of "TONE" files, whose output type is named in the file, and two
// decoders from such types to PCM: one registered with MERIT_DO_NOT_USE and named as the
// decoder of its type in the registry, one found by its merit.
//
// A TONE file: "TONE", the FourCC of the subtype its source offers (4 bytes), then 16-bit
// mono samples at 8000 Hz. The decoders negate every sample, so the output shows that they
// were passed through.
#include <cstdio>
#include <string>
#include <vector>

#include "buffer_request.h"
#include "filter_registration.h"
#include "streams.h"

namespace {

// The three filter CLSIDs differ only in their last byte; graph_builder_test.cpp declares the
// source's CLSID again to compare against the class ID of the filter the builder creates.
DEFINE_GUID(CLSID_ToneFileSource, 0x3F1B7C2A, 0x8D4E, 0x4A61, 0xB2, 0x9C, 0x5D, 0x7E, 0x80, 0x91, 0xA2, 0x01);
DEFINE_GUID(CLSID_ClaimedDecoder, 0x3F1B7C2A, 0x8D4E, 0x4A61, 0xB2, 0x9C, 0x5D, 0x7E, 0x80, 0x91, 0xA2, 0x02);
DEFINE_GUID(CLSID_MeritDecoder, 0x3F1B7C2A, 0x8D4E, 0x4A61, 0xB2, 0x9C, 0x5D, 0x7E, 0x80, 0x91, 0xA2, 0x03);
// The kind of file (under MEDIATYPE_Stream) the source reads.
DEFINE_GUID(MEDIASUBTYPE_ToneFile, 0x3F1B7C2A, 0x8D4E, 0x4A61, 0xB2, 0x9C, 0x5D, 0x7E, 0x80, 0x91, 0xA2, 0x10);
// Load builds a subtype from header bytes 4 to 7 the same way, so a file carrying 'NPCM' there
// makes its source offer kClaimedType, and 'XPCM' kMeritType.
const FOURCCMap kClaimedType(MAKEFOURCC('N', 'P', 'C', 'M'));
const FOURCCMap kMeritType(MAKEFOURCC('X', 'P', 'C', 'M'));

// kRate sets the format, the duration and every timestamp: 16000 bytes of samples are 8000
// samples, which is one second.
constexpr DWORD kRate = 8000;
// 1600 bytes are 800 16-bit mono samples, which at 8000 Hz last 100 ms.
constexpr LONG kBufferBytes = 1600;  // 100 ms

// Mono, 8000 samples per second, 16000 bytes per second, 2-byte blocks, 16 bits, no extra bytes.
// The source and both decoders use this one format, so their types differ only in subtype.
WAVEFORMATEX MonoFormat() { return WAVEFORMATEX{WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0}; }

// Load must run before the pin's type is asked for, because GetMediaType builds its subtype from
// m_subtype, which Load sets.
class CToneFileSource : public CSource, public IFileSourceFilter {
 public:
  // On a failed allocation this returns null with E_OUTOFMEMORY. Otherwise *phr holds whatever the
  // constructor set, including a failure to create the pin.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN, HRESULT* phr) {
    auto* f = new (std::nothrow) CToneFileSource(phr);
    if (!f) *phr = E_OUTOFMEMORY;
    return f;
  }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The graph builder hands the file path to the source through IFileSourceFilter; every other
    // interface goes to CSource.
    if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
  }

  // The whole file is read into memory, and the suggested media type is ignored.
  STDMETHODIMP Load(LPCOLESTR path, const AM_MEDIA_TYPE*) override {
    CheckPointer(path, E_POINTER);
    // Taking the state lock here keeps the pin's GetMediaType, which takes the same lock, from
    // reading a half-set subtype.
    CAutoLock lock(&m_cStateLock);
    FILE* f = _wfopen(path, u"rb");
    if (!f) return E_FAIL;
    std::vector<BYTE> bytes;
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(BYTE(c));
    std::fclose(f);
    // Anything shorter than the 8-byte header is refused. The 6-byte "TONENP" of
    // graph_builder_test.cpp passes the registry's content match but fails here, and that test
    // expects this debug text in the builder's error.
    if (bytes.size() < 8 || std::string(bytes.begin(), bytes.begin() + 4) != "TONE") {
      OutputDebugStringW(u"Tone file source: no TONE header\r\n");
      return VFW_E_INVALID_FILE_FORMAT;
    }
    // Bytes 4 to 7 are combined little-endian, low byte first, which is the order MAKEFOURCC uses
    // for its characters.
    m_subtype = FOURCCMap(DWORD(bytes[4]) | DWORD(bytes[5]) << 8 | DWORD(bytes[6]) << 16 | DWORD(bytes[7]) << 24);
    m_samples.assign(bytes.begin() + 8, bytes.end());
    // Five samples are 10 bytes, so the length becomes 5 * UNITS / 8000 = 6250 units of 100 ns.
    m_stream->SetLength(m_samples.size());
    return S_OK;
  }
  // No file name is reported; a media type, if one is passed, is reset to empty.
  STDMETHODIMP GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* pmt) override {
    CheckPointer(name, E_POINTER);
    *name = nullptr;
    if (pmt) static_cast<CMediaType*>(pmt)->InitMediaType();
    return S_OK;
  }

 private:
  // The pin delivers m_samples in buffers through FillSample and restarts from the beginning
  // through OnSeek.
  class CStream : public CSeekingSourceStream {
   public:
    CStream(CToneFileSource* filter, HRESULT* phr)
        : CSeekingSourceStream(NAME("Tone file stream"), phr, filter, u"Output"), m_source(filter) {}
    // bytes / 2 truncates, so an odd trailing byte adds no time.
    void SetLength(size_t bytes) {
      CAutoLock lock(&m_csStream);
      m_rtDuration = m_rtStop = REFERENCE_TIME(bytes / 2) * UNITS / kRate;
    }
    // The output is audio with the subtype taken from the file and always the MonoFormat format.
    // SetFormat fails only when it cannot allocate the format block.
    HRESULT GetMediaType(CMediaType* pmt) override {
      CAutoLock lock(m_pFilter->pStateLock());
      pmt->InitMediaType();
      pmt->SetType(&MEDIATYPE_Audio);
      pmt->SetSubtype(&m_source->m_subtype);
      pmt->SetFormatType(&FORMAT_WaveFormatEx);
      WAVEFORMATEX wfx = MonoFormat();
      return pmt->SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof(wfx)) ? S_OK : E_OUTOFMEMORY;
    }
    // The decoders make the same request, so source and decoder buffers are sized alike.
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
      return cehost::dshow::RequestBuffers(alloc, request, 2, kBufferBytes);
    }

   protected:
    // Every seek, whatever its reason, restarts delivery at the first sample byte.
    void OnSeek(SeekReason) override { m_next = 0; }
    // Each call copies as much as fits in the sample. With 10 bytes of data and 1600-byte buffers,
    // the first call sends all 10 bytes, stamped 0 to 6250, and the next call returns S_FALSE to
    // end the stream.
    HRESULT FillSample(IMediaSample* sample) override {
      const std::vector<BYTE>& data = m_source->m_samples;
      if (m_next >= data.size()) return S_FALSE;
      BYTE* out = nullptr;
      sample->GetPointer(&out);
      const size_t n = std::min<size_t>(size_t(sample->GetSize()), data.size() - m_next);
      std::copy(data.begin() + long(m_next), data.begin() + long(m_next + n), out);
      sample->SetActualDataLength(LONG(n));
      // Times come from byte offsets halved into sample counts, so consecutive samples' stop and
      // start times meet exactly.
      REFERENCE_TIME start = REFERENCE_TIME(m_next / 2) * UNITS / kRate, stop = REFERENCE_TIME((m_next + n) / 2) * UNITS / kRate;
      sample->SetTime(&start, &stop);
      sample->SetDiscontinuity(TakeDiscontinuity());
      m_next += n;
      return S_OK;
    }

   private:
    CToneFileSource* m_source;
    size_t m_next = 0;  // guarded by m_csStream
  };

  // The pin is created under the state lock. If creating it fails, *phr tells CreateInstance's
  // caller.
  explicit CToneFileSource(HRESULT* phr) : CSource(NAME("Tone file source"), nullptr, CLSID_ToneFileSource) {
    CAutoLock lock(&m_cStateLock);
    m_stream = new (std::nothrow) CStream(this, phr);
    if (!m_stream) *phr = E_OUTOFMEMORY;
  }

  CStream* m_stream = nullptr;  // owned through the pin list
  // Set by Load while stopped; read by the pin.
  GUID m_subtype = GUID_NULL;
  std::vector<BYTE> m_samples;
};

// Negates 16-bit samples of the one subtype it takes, into PCM.
class CNegatingDecoder : public CTransformFilter {
 public:
  // Both factories make the same class; only the CLSID and the one input subtype it accepts
  // differ.
  static CUnknown* WINAPI CreateClaimed(LPUNKNOWN, HRESULT* phr) { return Create(CLSID_ClaimedDecoder, kClaimedType, phr); }
  static CUnknown* WINAPI CreateByMerit(LPUNKNOWN, HRESULT* phr) { return Create(CLSID_MeritDecoder, kMeritType, phr); }

  HRESULT CheckInputType(const CMediaType* in) override {
    // Only the major type and the exact subtype are checked; the format block is not.
    return in->majortype == MEDIATYPE_Audio && in->subtype == m_input ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    // Any PCM output is accepted together with a valid input; the output format is not compared.
    return SUCCEEDED(CheckInputType(in)) && out->subtype == MEDIASUBTYPE_PCM ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Exactly one output type is offered, at position 0. Later positions end the enumeration, and
  // negative ones are invalid.
  HRESULT GetMediaType(int position, CMediaType* pmt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Audio);
    pmt->SetSubtype(&MEDIASUBTYPE_PCM);
    pmt->SetFormatType(&FORMAT_WaveFormatEx);
    // A sample size of 2 bytes is one 16-bit mono sample.
    pmt->SetSampleSize(2);
    WAVEFORMATEX wfx = MonoFormat();
    return pmt->SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof(wfx)) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    return cehost::dshow::RequestBuffers(alloc, request, 2, kBufferBytes);
  }
  // The output gets the same length as the input, with each little-endian 16-bit sample negated:
  // 32767 (FF 7F) becomes -32767 (01 80).
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE *a = nullptr, *b = nullptr;
    in->GetPointer(&a);
    out->GetPointer(&b);
    const LONG n = in->GetActualDataLength();
    // An output buffer smaller than the input data fails instead of being overrun.
    if (n > out->GetSize()) return E_UNEXPECTED;
    for (LONG i = 0; i + 1 < n; i += 2) {
      const int16_t v = int16_t(-int16_t(uint16_t(a[i] | a[i + 1] << 8)));
      b[i] = BYTE(uint16_t(v));
      b[i + 1] = BYTE(uint16_t(v) >> 8);
    }
    out->SetActualDataLength(n);
    return S_OK;
  }

 private:
  static CUnknown* Create(REFCLSID clsid, REFGUID input, HRESULT* phr) {
    auto* f = new (std::nothrow) CNegatingDecoder(clsid, input);
    if (!f) *phr = E_OUTOFMEMORY;
    return f;
  }
  CNegatingDecoder(REFCLSID clsid, REFGUID input) : CTransformFilter(NAME("Negating decoder"), nullptr, clsid), m_input(input) {}
  const GUID m_input;
};

// The source's output is registered as audio with no particular subtype, since each file names its
// own.
const AMOVIESETUP_MEDIATYPE kAudioAny = {&MEDIATYPE_Audio, nullptr};
const AMOVIESETUP_MEDIATYPE kPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const AMOVIESETUP_MEDIATYPE kClaimedIn = {&MEDIATYPE_Audio, &kClaimedType};
const AMOVIESETUP_MEDIATYPE kMeritIn = {&MEDIATYPE_Audio, &kMeritType};
const AMOVIESETUP_PIN kSourcePins[] = {{u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kAudioAny}};
const AMOVIESETUP_PIN kClaimedPins[] = {{u"In", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kClaimedIn},
                                        {u"Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kPcm}};
const AMOVIESETUP_PIN kMeritPins[] = {{u"In", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kMeritIn},
                                      {u"Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kPcm}};
// MERIT_NORMAL lets merit-based searches pick the source and the merit decoder. The claimed
// decoder's MERIT_DO_NOT_USE keeps it out of such searches, so it is reached only through the
// decoder entry written in DllRegisterServer.
const AMOVIESETUP_FILTER kSourceSetup = {&CLSID_ToneFileSource, u"Tone File Source", MERIT_NORMAL, 1, kSourcePins};
const AMOVIESETUP_FILTER kClaimedSetup = {&CLSID_ClaimedDecoder, u"Claimed Decoder", MERIT_DO_NOT_USE, 2, kClaimedPins};
const AMOVIESETUP_FILTER kMeritSetup = {&CLSID_MeritDecoder, u"Merit Decoder", MERIT_NORMAL, 2, kMeritPins};

}  // namespace

// Each entry ties a CLSID to its factory and to the setup data that AMovieDllRegisterServer2
// registers.
CFactoryTemplate g_Templates[] = {
    {u"Tone File Source", &CLSID_ToneFileSource, CToneFileSource::CreateInstance, nullptr, &kSourceSetup},
    {u"Claimed Decoder", &CLSID_ClaimedDecoder, CNegatingDecoder::CreateClaimed, nullptr, &kClaimedSetup},
    {u"Merit Decoder", &CLSID_MeritDecoder, CNegatingDecoder::CreateByMerit, nullptr, &kMeritSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

// The standard filter registration runs first. Then the source is registered for content that
// matches the pattern, and the claimed decoder is named as the decoder of its type. Each step runs
// only if the one before it succeeded.
STDAPI CEHOST_EXPORT DllRegisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(TRUE);
  if (SUCCEEDED(hr))
    hr = cehost::dshow::WriteSourceRegistration(MEDIATYPE_Stream, MEDIASUBTYPE_ToneFile, CLSID_ToneFileSource,
                                                {u"0,4,,544F4E45"});
  if (SUCCEEDED(hr)) hr = cehost::dshow::WriteDecoderRegistration(MEDIATYPE_Audio, kClaimedType, CLSID_ClaimedDecoder);
  return hr;
}

// The extra entries are removed first and their results ignored; only the standard
// unregistration's result is returned.
STDAPI CEHOST_EXPORT DllUnregisterServer() {
  cehost::dshow::RemoveSourceRegistration(MEDIATYPE_Stream, MEDIASUBTYPE_ToneFile, CLSID_ToneFileSource);
  cehost::dshow::RemoveDecoderRegistration(MEDIATYPE_Audio, kClaimedType, CLSID_ClaimedDecoder);
  return AMovieDllRegisterServer2(FALSE);
}
