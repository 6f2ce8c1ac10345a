/*
 * Writes received PCM audio to a WAV file. SetFileName stores the path while the filter is
 * stopped, and SetMediaType records the connected format. Run opens the file and writes a
 * provisional header. DoRenderSample appends each sample's bytes and counts them. Stop closes the
 * file through CloseFile, which pads an odd count, rewrites the header with the final size when
 * the file can be rewound, and closes it. The first write failure is kept in m_writeError. It
 * fails every later sample and is what CloseFile returns.
 */
#include "adopt_new_filter.h"
#include "wav_writer.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "hostfilter_guids.h"
#include "objbase.h"
#include "pcm_format.h"
#include "renderer_pin.h"
#include "wav_file.h"

namespace cehost {
namespace {

// The data size the header declares while the file is being written: the final size is
// written at Stop where the file can be rewound; an output that cannot (a pipe) keeps the
// streamed form, "to the end of the file", which readers of WAV streams expect.
bool IsSeekable(FILE* file) { return ftello(file) >= 0; }

}  // namespace

CWavWriter::CWavWriter(HRESULT* phr) : CBaseRenderer(CLSID_HostWavWriter, NAME("WAV writer"), nullptr, phr) {}

CWavWriter::~CWavWriter() { CloseFile(); }

HRESULT CWavWriter::Create(CWavWriter** writer) {
  HRESULT hr = S_OK;
  return AdoptNewFilter(new (std::nothrow) CWavWriter(&hr), &hr, writer);
}

STDMETHODIMP CWavWriter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
  return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CWavWriter::SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) {
  CheckPointer(pszFileName, E_POINTER);
  CAutoLock lock(&m_InterfaceLock);
  // Changing the name while running would be pointless, because Run has already opened the file
  // under the old name.
  if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
  m_fileName = pszFileName;
  return S_OK;
}

STDMETHODIMP CWavWriter::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  CheckPointer(ppszFileName, E_POINTER);
  CAutoLock lock(&m_InterfaceLock);
  *ppszFileName = nullptr;
  if (!m_fileName.empty()) {
    const HRESULT hr = AMGetWideString(m_fileName.c_str(), ppszFileName);
    if (FAILED(hr)) return hr;
  }
  if (pmt) {
    // Without a connection the caller still gets S_OK, with an empty media type.
    const HRESULT hr = m_pInputPin ? m_pInputPin->ConnectionMediaType(pmt) : VFW_E_NOT_CONNECTED;
    if (FAILED(hr)) static_cast<CMediaType*>(pmt)->InitMediaType();
  }
  return S_OK;
}

HRESULT CWavWriter::CheckMediaType(const CMediaType* pmt) {
  WAVEFORMATEX wfx;
  return PcmFormatFromMediaType(*pmt, &wfx);
}

HRESULT CWavWriter::SetMediaType(const CMediaType* pmt) {
  WAVEFORMATEX wfx;
  HRESULT hr = PcmFormatFromMediaType(*pmt, &wfx);
  if (FAILED(hr)) return hr;
  CAutoLock sampleLock(&m_RendererLock);
  // The format can change freely between files. While a file is open, any byte difference in
  // WAVEFORMATEX is refused, so one file never mixes formats.
  if (m_file && std::memcmp(&wfx, &m_format, sizeof(wfx)) != 0) return VFW_E_TYPE_NOT_ACCEPTED;
  m_format = wfx;
  return S_OK;
}

HRESULT CWavWriter::OpenFile() {
  CAutoLock sampleLock(&m_RendererLock);
  // Reopening is skipped when the file is already open, so going from paused back to running keeps
  // writing the same file.
  if (m_file) return S_OK;
  if (m_fileName.empty()) return E_UNEXPECTED;
  m_file = _wfopen(m_fileName.c_str(), u"wb");
  if (!m_file) {
    // The C error is mapped to a Win32 result, so that, for example, ENOSPC fails Run with
    // ERROR_DISK_FULL.
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
      case EACCES:
      case EPERM:
      case EROFS:
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
      case ENOSPC:
        return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
      default:
        return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    }
  }
  // The counters are reset for each new file, so DataBytes and errors from an earlier run do not
  // carry over.
  m_dataBytes = 0;
  m_writeError = S_OK;
  m_seekable = IsSeekable(m_file);
  // A seekable file starts with size 0, which CloseFile later corrects. A pipe gets the "unknown
  // size" header permanently.
  const auto header = WavHeader(m_format, m_seekable ? 0 : kWavSizeUnknown);
  if (std::fwrite(header.data(), 1, header.size(), m_file) != header.size())
    m_writeError = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  return m_writeError;
}

STDMETHODIMP CWavWriter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_InterfaceLock);
  // The file is made when the graph first runs, so a failure fails the run.
  if (m_State != State_Running && m_pInputPin && m_pInputPin->IsConnected()) {
    // The file is opened only when the input is connected and the filter is not already running.
    // An unconnected writer runs without creating a file.
    const HRESULT hr = OpenFile();
    if (FAILED(hr)) return hr;
  }
  return CBaseRenderer::Run(tStart);
}

HRESULT CWavWriter::DoRenderSample(IMediaSample* pSample) {
  if (!m_file) return E_UNEXPECTED;
  // After a failure every sample fails with the same code, so the file never has a gap in the
  // middle of its data.
  if (FAILED(m_writeError)) return m_writeError;
  BYTE* data = nullptr;
  HRESULT hr = pSample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const LONG length = pSample->GetActualDataLength();
  if (length <= 0) return S_OK;
  // The size check comes before the write. For example, if m_dataBytes is 10 bytes below
  // kWavMaxDataBytes, a 20-byte sample is refused and nothing of it is written.
  if (m_dataBytes + static_cast<uint64_t>(length) > kWavMaxDataBytes) {
    m_writeError = HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW);
    return m_writeError;
  }
  if (std::fwrite(data, 1, static_cast<size_t>(length), m_file) != static_cast<size_t>(length)) {
    m_writeError = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    return m_writeError;
  }
  m_dataBytes += static_cast<uint64_t>(length);
  return S_OK;
}

HRESULT CWavWriter::CloseFile() {
  CAutoLock sampleLock(&m_RendererLock);
  if (!m_file) return S_OK;
  HRESULT hr = m_writeError;
  // m_dataBytes counts only the samples, and the pad byte added next is not included in the size
  // written into the header.
  const uint32_t bytes = static_cast<uint32_t>(m_dataBytes);
  const uint8_t pad = 0;
  // An odd byte count, such as 1001, gets one zero byte so the data ends on an even boundary.
  if ((bytes & 1) && std::fwrite(&pad, 1, 1, m_file) != 1) hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  if (m_seekable) {
    const auto header = WavHeader(m_format, bytes);
    if (std::fseek(m_file, 0, SEEK_SET) != 0 || std::fwrite(header.data(), 1, header.size(), m_file) != header.size())
      hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  }
  // A close failure is reported only if nothing failed earlier, so the first error wins.
  if (std::fclose(m_file) != 0 && SUCCEEDED(hr)) hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  // The pointer is cleared even after a failure, so the destructor's later CloseFile does nothing.
  m_file = nullptr;
  return hr;
}

STDMETHODIMP CWavWriter::Stop() {
  const HRESULT hr = CBaseRenderer::Stop();
  const HRESULT hrClose = CloseFile();
  // The file is closed even if the base Stop fails, and the base Stop's error takes precedence.
  return FAILED(hr) ? hr : hrClose;
}

// The count stays readable after Stop and is reset only when the next file is opened.
uint64_t CWavWriter::DataBytes() {
  CAutoLock sampleLock(&m_RendererLock);
  return m_dataBytes;
}

}  // namespace cehost
