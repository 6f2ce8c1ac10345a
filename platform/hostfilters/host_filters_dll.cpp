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
#include "video_file_source.h"
#include "wav_file_source.h"

namespace {

using cehost::CVideoFileSource;
using cehost::CWavFileSource;

// PCM out of WAV files: RIFF or RF64 with the WAVE form type.
const AMOVIESETUP_MEDIATYPE kPcmTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kWavSourcePins[] = {{u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPcmTypes}};
const AMOVIESETUP_FILTER kWavSource = {&CLSID_HostWavFileSource, u"WAV File Source", MERIT_NORMAL, 1, kWavSourcePins};

// Compressed video out of the containers libavformat reads; the decoder takes it from there.
const AMOVIESETUP_MEDIATYPE kVideoTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_PIN kVideoSourcePins[] = {{u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kVideoTypes}};
const AMOVIESETUP_FILTER kVideoSource = {&CLSID_HostVideoFileSource, u"Video File Source", MERIT_NORMAL, 1,
                                         kVideoSourcePins};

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

// MP4/MOV ('ftyp' or 'moov' at byte 4; M4A audio shares them, and the video source refuses a
// file without video, so the audio source gets it), Matroska, AVI, MPEG program streams, and
// MPEG-2, MPEG-4 part 2 and H.264 elementary streams, RealMedia.
const SourceContent& VideoContent() {
  static const SourceContent content = {
      &MEDIATYPE_Stream, &MEDIASUBTYPE_HostVideoFile, &CLSID_HostVideoFileSource,
      {u"4,4,,66747970", u"4,4,,6D6F6F76", u"0,4,,1A45DFA3", u"0,4,,52494646,8,4,,41564920", u"0,4,,000001BA",
       u"0,4,,000001B3", u"0,4,,000001B0", u"0,4,,00000001", u"0,3,,000001", u"0,4,,2E524D46"}};
  return content;
}

const SourceContent* const kSources[] = {&WavContent(), &VideoContent()};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"WAV File Source", &CLSID_HostWavFileSource, CWavFileSource::CreateInstance, nullptr, &kWavSource},
    {u"Video File Source", &CLSID_HostVideoFileSource, CVideoFileSource::CreateInstance, nullptr, &kVideoSource},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI CEHOST_EXPORT DllRegisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(TRUE);
  for (const SourceContent* c : kSources)
    if (SUCCEEDED(hr)) hr = cehost::dshow::WriteSourceRegistration(*c->major, *c->subtype, *c->source, c->signatures);
  return hr;
}

STDAPI CEHOST_EXPORT DllUnregisterServer() {
  HRESULT hr = S_OK;
  for (const SourceContent* c : kSources) {
    const HRESULT removed = cehost::dshow::RemoveSourceRegistration(*c->major, *c->subtype, *c->source);
    if (SUCCEEDED(hr)) hr = removed;
  }
  const HRESULT hrServer = AMovieDllRegisterServer2(FALSE);
  return FAILED(hr) ? hr : hrServer;
}
