// CVideoFileSource: a source filter for video files read with libavformat (VideoFileReader):
// one output pin ("Output") offering the stream's media type and delivering its samples, one
// per compressed picture, with their times, on the pin's worker thread. The pin seeks
// (IMediaSeeking, CSeekingSourceStream): a seek flushes downstream, repositions to the last
// key frame at or before the new start (whose parameter sets go in front of it again) and
// starts again with a new segment.
//
// Use: created by CLSID through the registry (HostFilters, found by content) or with Create;
// Load opens the file (a file without usable video is refused with a one-line reason in the
// debug output); connect the pin to the video decoder and run. Buffers are sized for the
// video unit's bitstream buffer: a larger sample ends the stream early.
//
// Threads: Load and the seeking calls come from the application's thread, FillSample from the
// pin's worker; the reader is guarded by the stream's m_csStream.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "source.h"
#include "video_file_reader.h"

namespace cehost {

class CVideoFileSource : public CSource, public IFileSourceFilter {
 public:
  // Largest sample delivered: the video unit's bitstream buffer, less room for the rewriting a
  // decoder does in place (start codes, sequence headers, a terminating word).
  static constexpr LONG kBufferBytes = 0x100000 - 256;

  // A new source with one reference.
  static HRESULT Create(CVideoFileSource** source);
  // The factory template's creation function (no aggregation).
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Opens the file and its video stream (once: a second Load gives E_UNEXPECTED).
  // VFW_E_INVALID_FILE_FORMAT with the reason in the debug output when it cannot be used.
  STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

  // Why the last Load failed.
  std::string LoadError();

 private:
  class CStream;
  explicit CVideoFileSource(HRESULT* phr);
  ~CVideoFileSource() override;

  CStream* m_pStream = nullptr;  // owned through CSource's pin list
  // Set by Load under m_cStateLock before any connection.
  std::u16string m_fileName;
  std::string m_loadError;
};

}  // namespace cehost
