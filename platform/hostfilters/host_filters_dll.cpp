// HostFilters: the host's own filters as a COM in-process server, so that the host's sources
// are found and created through the registry like the deliverables' (graph_builder.h). Its
// DllRegisterServer registers each filter as a deliverable's does and writes the content
// signatures of its sources; a new host source adds its template, its setup data and its
// signature here.
#include <string>
#include <vector>

#include "factory.h"
#include "filter_registration.h"
#include "hostfilter_guids.h"
#include "uuids.h"
#include "wav_file_source.h"

namespace {

using cehost::CWavFileSource;

// PCM out of WAV files: RIFF or RF64 with the WAVE form type.
const AMOVIESETUP_MEDIATYPE kPcmTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kWavSourcePins[] = {{u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPcmTypes}};
const AMOVIESETUP_FILTER kWavSource = {&CLSID_HostWavFileSource, u"WAV File Source", MERIT_NORMAL, 1, kWavSourcePins};

struct SourceContent {
  const GUID* major;
  const GUID* subtype;
  const CLSID* source;
  std::vector<std::u16string> signatures;
};

const SourceContent& WavContent() {
  static const SourceContent content = {&MEDIATYPE_Stream, &MEDIASUBTYPE_WAVE, &CLSID_HostWavFileSource,
                                        {u"0,4,,52494646,8,4,,57415645", u"0,4,,52463634,8,4,,57415645"}};
  return content;
}

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"WAV File Source", &CLSID_HostWavFileSource, CWavFileSource::CreateInstance, nullptr, &kWavSource},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI CEHOST_EXPORT DllRegisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(TRUE);
  const SourceContent& c = WavContent();
  if (SUCCEEDED(hr)) hr = cehost::dshow::WriteSourceRegistration(*c.major, *c.subtype, *c.source, c.signatures);
  return hr;
}

STDAPI CEHOST_EXPORT DllUnregisterServer() {
  const SourceContent& c = WavContent();
  const HRESULT hr = cehost::dshow::RemoveSourceRegistration(*c.major, *c.subtype, *c.source);
  const HRESULT hrServer = AMovieDllRegisterServer2(FALSE);
  return FAILED(hr) ? hr : hrServer;
}
