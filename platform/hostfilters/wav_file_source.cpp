#include "wav_file_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "adopt_new_filter.h"
#include "buffer_request.h"
#include "cehost/text.h"
#include "hostfilter_guids.h"
#include "media_time.h"
#include "objbase.h"
#include "pcm_format.h"
#include "seekingstream.h"

namespace cehost {
namespace {

// About this much audio per sample, and never more than this many bytes.
constexpr DWORD kSampleMs = 100;
constexpr uint64_t kMaxSampleBytes = 1 << 20;

}  // namespace

class CWavFileSource::CWavFileStream : public CSeekingSourceStream {
 public:
  CWavFileStream(CWavFileSource* filter, HRESULT* phr)
      : CSeekingSourceStream(NAME("WAV file stream"), phr, filter, u"Output") {}

  ~CWavFileStream() override {
    if (m_file) std::fclose(m_file);
  }

  // Takes the opened file over (Load, before any connection).
  void SetFile(FILE* file, const WavInfo& info) {
    CAutoLock lock(&m_csStream);
    m_file = file;
    m_info = info;
    // A file cut short is as long as its header says; it plays what it holds.
    m_rtDuration = FramesToTime(info.DeclaredFrames(), info.format.nSamplesPerSec);
    m_rtStop = m_rtDuration;
  }

  WavInfo Info() {
    CAutoLock lock(&m_csStream);
    return m_info;
  }

  HRESULT GetMediaType(CMediaType* pmt) override {
    CAutoLock lock(&m_csStream);
    if (!m_file) return E_UNEXPECTED;
    return MediaTypeFromPcmFormat(m_info.format, pmt);
  }

  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) override {
    LONG bytes;
    {
      CAutoLock lock(&m_csStream);
      if (!m_file) return E_UNEXPECTED;
      const uint64_t block = m_info.format.nBlockAlign;
      uint64_t frames = std::max<uint64_t>(1, uint64_t{m_info.format.nSamplesPerSec} * kSampleMs / 1000);
      frames = std::max<uint64_t>(1, std::min(frames, kMaxSampleBytes / block));
      bytes = static_cast<LONG>(frames * block);
    }
    return dshow::RequestBuffers(pAlloc, request, std::max<LONG>(request->cBuffers, 4), bytes);
  }

 protected:
  // Every seek (and the worker's start) plays from the start position again.
  void OnSeek(SeekReason) override {
    m_next = std::min(TimeToFrames(m_rtStart, m_info.format.nSamplesPerSec), m_info.Frames());
    m_end = EndFrame();
    m_played = 0;
  }

  bool StopNeedsRestart() override {
    const uint64_t end = EndFrame();
    // Still ahead: the worker just stops earlier (or later).
    if (m_next < end || m_next < m_end) {
      m_end = end;
      if (m_next < m_end) return false;
    }
    return true;
  }

  HRESULT FillSample(IMediaSample* pSample) override {
    if (m_next >= m_end) {
      // The whole data chunk played, but the header promised more: a file cut short.
      if (m_info.truncated && m_end == m_info.Frames()) return DataEnds(u"its data ends before its header says");
      return S_FALSE;
    }
    BYTE* data = nullptr;
    HRESULT hr = pSample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    const uint64_t block = m_info.format.nBlockAlign;
    const uint64_t frames = std::min<uint64_t>(static_cast<uint64_t>(pSample->GetSize()) / block, m_end - m_next);
    if (frames == 0) return E_UNEXPECTED;
    size_t bytes = static_cast<size_t>(frames * block);
    size_t got = 0;
    if (fseeko(m_file, static_cast<off_t>(m_info.dataOffset + m_next * block), SEEK_SET) == 0)
      got = std::fread(data, 1, bytes, m_file);
    // The file shrank since it was loaded: its whole frames play, then the stream ends.
    const bool cut = got < bytes;
    const uint64_t whole = got / block;
    if (whole == 0) return DataEnds(u"the file ends before its data chunk does");
    bytes = static_cast<size_t>(whole * block);
    pSample->SetActualDataLength(static_cast<LONG>(bytes));

    StampFrames(pSample, m_played, m_next, whole, m_info.format.nSamplesPerSec);
    m_next += whole;
    m_played += whole;
    if (cut) DataEnds(u"the file ends before its data chunk does");
    return S_OK;
  }

 private:
  uint64_t EndFrame() const {
    if (m_rtStop >= m_rtDuration) return m_info.Frames();
    return std::min(TimeToFrames(m_rtStop, m_info.format.nSamplesPerSec), m_info.Frames());
  }

  // The data ends at m_next, before it should: says why and tells the graph.
  HRESULT DataEnds(const WCHAR* why) {
    OutputDebugStringW((u"WAV file source: " + std::u16string(why) + u"\r\n").c_str());
    return EndOfDataEarly(HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), FramesToTime(m_next, m_info.format.nSamplesPerSec));
  }

  // Guarded by m_csStream.
  FILE* m_file = nullptr;  // owned
  WavInfo m_info;
  uint64_t m_next = 0;    // next frame to read
  uint64_t m_end = 0;     // frame to stop at
  uint64_t m_played = 0;  // frames delivered since the last start or seek
};

CWavFileSource::CWavFileSource(HRESULT* phr) : CSource(NAME("WAV file source"), nullptr, CLSID_HostWavFileSource) {
  CAutoLock lock(&m_cStateLock);
  m_pStream = new (std::nothrow) CWavFileStream(this, phr);
  if (!m_pStream && phr) *phr = E_OUTOFMEMORY;
}

CWavFileSource::~CWavFileSource() = default;

HRESULT CWavFileSource::Create(CWavFileSource** source) {
  HRESULT hr = S_OK;
  return AdoptNewFilter(new (std::nothrow) CWavFileSource(&hr), &hr, source);
}

CUnknown* WINAPI CWavFileSource::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  if (pUnk) {
    *phr = CLASS_E_NOAGGREGATION;
    return nullptr;
  }
  auto* source = new (std::nothrow) CWavFileSource(phr);
  if (!source) *phr = E_OUTOFMEMORY;
  return source;
}

STDMETHODIMP CWavFileSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
  return CSource::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CWavFileSource::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) {
  CheckPointer(pszFileName, E_POINTER);
  CAutoLock lock(&m_cStateLock);
  if (!m_fileName.empty()) return E_UNEXPECTED;
  FILE* file = _wfopen(pszFileName, u"rb");
  if (!file) {
    // _wfopen left the reason in errno and in the thread's last error.
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    m_loadError = std::string("cannot open the file: ") + std::strerror(errno);
    OutputDebugStringW((u"WAV file source: " + FromUtf8(m_loadError) + u"\r\n").c_str());
    return hr;
  }
  FileByteSource bytes(file);
  WavInfo info;
  const HRESULT hr = ParseWav(bytes, &info, &m_loadError);
  if (FAILED(hr)) {
    // The reason goes to the debug output, where whoever loads the file by CLSID finds it.
    OutputDebugStringW((u"WAV file source: " + FromUtf8(m_loadError) + u"\r\n").c_str());
    std::fclose(file);
    return hr;
  }
  m_pStream->SetFile(file, info);
  m_fileName = pszFileName;
  m_loadError.clear();
  return S_OK;
}

STDMETHODIMP CWavFileSource::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  CheckPointer(ppszFileName, E_POINTER);
  CAutoLock lock(&m_cStateLock);
  *ppszFileName = nullptr;
  if (!m_fileName.empty()) {
    const HRESULT hr = AMGetWideString(m_fileName.c_str(), ppszFileName);
    if (FAILED(hr)) return hr;
  }
  if (pmt) {
    CMediaType mt;
    if (FAILED(m_pStream->GetMediaType(&mt))) mt.InitMediaType();
    return CopyMediaType(pmt, &mt);
  }
  return S_OK;
}

std::string CWavFileSource::LoadError() {
  CAutoLock lock(&m_cStateLock);
  return m_loadError;
}

WavInfo CWavFileSource::Info() { return m_pStream->Info(); }

}  // namespace cehost
