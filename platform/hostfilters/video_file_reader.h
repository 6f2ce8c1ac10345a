// VideoFileReader: the video stream of a file read with libavformat (MP4/MOV, Matroska, AVI,
// MPEG program and elementary streams, ...), as the samples and media type the hardware video
// decoder selects by:
//
//   Stream                       Subtype (MEDIATYPE_Video, FORMAT_VideoInfo)  Samples
//   H.264 with an avcC record    "AVC1"                                        4-byte length prefixes; the
//                                                                              parameter sets of the record,
//                                                                              length-prefixed, in front of
//                                                                              the first sample and the first
//                                                                              after each seek
//   H.264 byte stream            "H264"                                        as stored (start codes)
//   MPEG-1/2 video               {70056944-A743-428E-B380-5A9EE26DF408}        one picture each
//   MPEG-4 part 2 (XVID, DIVX,   "MP4V"                                        as stored; a configuration
//   DX50, mp4v, raw)                                                           record (VOL) kept apart is put
//                                                                              in front as for AVC1
//   DivX 3 (MS-MPEG-4 v3)        "DIV3"                                        as stored
//   VC-1 advanced / simple-main  "WVC1" / "WMV3", sequence header behind       as stored
//                                the VIDEOINFOHEADER
//
// Each sample carries the packet's presentation time (its decode time when the container
// has none, and the end of the previous sample when it has neither) relative to the stream's
// start, and a stop time one frame later.
//
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mtype.h"

struct AVFormatContext;
struct AVPacket;

namespace cehost {

struct VideoSample {
  std::vector<BYTE> bytes;
  bool hasTime = false;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool syncPoint = false;
};

class VideoFileReader {
 public:
  // Opens the file and its first video stream; null with a one-line reason in *error when it
  // cannot be read or holds no video the decoder takes.
  static std::unique_ptr<VideoFileReader> Open(const std::string& path, std::string* error);
  ~VideoFileReader();
  VideoFileReader(const VideoFileReader&) = delete;
  VideoFileReader& operator=(const VideoFileReader&) = delete;

  const CMediaType& MediaType() const { return m_mt; }
  LONG Width() const { return m_width; }
  LONG Height() const { return m_height; }
  REFERENCE_TIME Duration() const { return m_duration; }
  REFERENCE_TIME FrameDuration() const { return m_frameDuration; }

  // The next sample; false at the end of the stream (or on a read error, see LastError).
  bool Next(VideoSample* sample);
  // Repositions to the last key frame at or before `position` (stream time).
  bool Seek(REFERENCE_TIME position);
  // Empty unless the last Next stopped on a read error.
  const std::string& LastError() const { return m_lastError; }

 private:
  VideoFileReader() = default;
  bool Configure(std::string* error);
  bool Rewrite(const AVPacket* packet, std::vector<BYTE>* out);

  AVFormatContext* m_format = nullptr;
  AVPacket* m_packet = nullptr;
  int m_stream = -1;
  CMediaType m_mt;
  LONG m_width = 0;
  LONG m_height = 0;
  REFERENCE_TIME m_duration = 0;
  REFERENCE_TIME m_frameDuration = 0;
  int64_t m_startPts = 0;        // stream time base
  bool m_lengthPrefixed = false; // H.264 with an avcC record
  int m_nalLengthSize = 4;
  std::vector<BYTE> m_inBand;    // put in front of the first sample and after each seek
  bool m_sendInBand = true;
  REFERENCE_TIME m_nextStart = 0;  // for samples the container gives no time
  std::string m_lastError;
};

}  // namespace cehost
