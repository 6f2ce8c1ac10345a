// CVideoFileSource: a source filter for video files read with libavformat (VideoFileReader):
// one output pin ("Output") offering the stream's media type and delivering its samples, one
// per compressed picture, with their times, on the pin's worker thread.
//
// Use: Create with the path (the file is opened there, and a file without usable video is
// refused with a one-line reason), connect the pin (to the video decoder) and run. Buffers are
// sized for the video unit's bitstream buffer: a sample larger than that ends the stream with
// an error.
//
// Threads: the pin's worker reads the file and delivers; creation and state changes come from
// the application's thread. The reader belongs to the worker while it runs.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "source.h"
#include "video_file_reader.h"

namespace cehost {

class CVideoFileSource : public CSource {
 public:
  // Largest sample delivered: the video unit's bitstream buffer, less room for the rewriting a
  // decoder does in place (start codes, sequence headers, a terminating word).
  static constexpr LONG kBufferBytes = 0x100000 - 256;

  // A new source with one reference, or a failure with *error saying why.
  static HRESULT Create(const std::string& path, CVideoFileSource** source, std::string* error);

  REFERENCE_TIME Duration() const { return m_duration; }
  // Stream time of the last sample delivered (for progress).
  REFERENCE_TIME Position() const { return m_position; }

 private:
  class CStream;

  CVideoFileSource(std::unique_ptr<VideoFileReader> reader, HRESULT* phr);

  REFERENCE_TIME m_duration = 0;
  std::atomic<REFERENCE_TIME> m_position{0};
};

}  // namespace cehost
