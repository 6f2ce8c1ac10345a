/*
 * Opens a file with libavformat, picks one video stream and turns its packets into samples, plus
 * the media type the decoder selects by. Open chooses the stream and calls Configure, which maps
 * the codec to a subtype and FourCC, gathers parameter sets to send in band and fills a
 * VIDEOINFOHEADER. Next reads packets of that stream, times them in 100 ns units and passes them
 * through Rewrite. Seek repositions the demuxer and rearms both the in-band parameter sets and the
 * running timeline Next uses for packets without times.
 */
#include "video_file_reader.h"

#include <cstring>

#include "amvideo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace cehost {

namespace {

constexpr DWORD FourCC(char a, char b, char c, char d) {
  // Packs the first character into the low byte, the byte order FOURCC codes are stored in.
  return DWORD(BYTE(a)) | (DWORD(BYTE(b)) << 8) | (DWORD(BYTE(c)) << 16) | (DWORD(BYTE(d)) << 24);
}

// The MPEG-2 subtype among those the video decoder registers (so that graph building by pin
// types finds it), taken with a VIDEOINFOHEADER.
DEFINE_GUID(kMpeg2Subtype, 0x70056944, 0xA743, 0x428E, 0xB3, 0x80, 0x5A, 0x9E, 0xE2, 0x6D, 0xF4, 0x08);

// The 100 ns unit of REFERENCE_TIME as a rational, used for all rescaling.
constexpr AVRational kReferenceTime = {1, 10000000};

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The size goes in front as 4 big-endian bytes: a 300-byte unit gets 00 00 01 2C.
void AppendPrefixed(std::vector<BYTE>* out, const BYTE* nal, size_t size) {
  const DWORD n = static_cast<DWORD>(size);
  const BYTE prefix[4] = {BYTE(n >> 24), BYTE(n >> 16), BYTE(n >> 8), BYTE(n)};
  out->insert(out->end(), prefix, prefix + 4);
  out->insert(out->end(), nal, nal + size);
}

// The parameter sets of an avcC record, each with a 4-byte length prefix; false when the
// record is malformed.
bool ParameterSets(const BYTE* p, size_t size, int* lengthSize, std::vector<BYTE>* out) {
  // Needs version byte 1 and at least 7 bytes; the low two bits of byte 4 give the prefix size
  // minus one.
  if (size < 7 || p[0] != 1) return false;
  *lengthSize = (p[4] & 3) + 1;
  size_t pos = 5;
  // The first list holds the sequence parameter sets, counted by the low five bits of its byte;
  // the second holds the picture parameter sets, counted by the full byte. Each entry is a 2-byte
  // big-endian length followed by the unit.
  for (int kind = 0; kind < 2; kind++) {
    if (pos >= size) return false;
    const int count = kind == 0 ? (p[pos] & 0x1F) : p[pos];
    pos++;
    for (int i = 0; i < count; i++) {
      if (pos + 2 > size) return false;
      const size_t n = (size_t{p[pos]} << 8) | p[pos + 1];
      pos += 2;
      // Comparing against size - pos rejects a declared length that runs past the record without
      // overflowing pos.
      if (n > size - pos) return false;
      AppendPrefixed(out, p + pos, n);
      pos += n;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<VideoFileReader> VideoFileReader::Open(const std::string& path, std::string* error) {
  // Every early return destroys the reader, and its destructor frees the libav objects made so
  // far.
  std::unique_ptr<VideoFileReader> reader(new VideoFileReader);
  int rc = avformat_open_input(&reader->m_format, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    *error = "cannot read " + path + ": " + AvError(rc);
    return nullptr;
  }
  rc = avformat_find_stream_info(reader->m_format, nullptr);
  if (rc < 0) {
    *error = path + ": not a media file libavformat can read (" + AvError(rc) + ")";
    return nullptr;
  }
  // A cover picture of an audio file is not video.
  for (unsigned i = 0; i < reader->m_format->nb_streams; i++)
    if (reader->m_format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)
      reader->m_format->streams[i]->discard = AVDISCARD_ALL;
  reader->m_stream = av_find_best_stream(reader->m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // A chosen stream that is a cover picture still counts as no video.
  if (reader->m_stream >= 0 &&
      (reader->m_format->streams[reader->m_stream]->disposition & AV_DISPOSITION_ATTACHED_PIC))
    reader->m_stream = -1;
  if (reader->m_stream < 0) {
    *error = path + ": no video stream";
    return nullptr;
  }
  reader->m_packet = av_packet_alloc();
  if (!reader->m_packet || !reader->Configure(error)) return nullptr;
  return reader;
}

VideoFileReader::~VideoFileReader() {
  av_packet_free(&m_packet);
  avformat_close_input(&m_format);
}

bool VideoFileReader::Configure(std::string* error) {
  AVStream* stream = m_format->streams[m_stream];
  const AVCodecParameters* par = stream->codecpar;
  // Only the chosen stream is read.
  for (unsigned i = 0; i < m_format->nb_streams; i++)
    if (static_cast<int>(i) != m_stream) m_format->streams[i]->discard = AVDISCARD_ALL;
  m_width = par->width;
  m_height = par->height;
  const BYTE* extra = par->extradata;
  // Missing or empty extradata gives size 0, so the copies below take nothing.
  const size_t extraSize = par->extradata && par->extradata_size > 0 ? size_t(par->extradata_size) : 0;

  GUID subtype = GUID_NULL;
  DWORD compression = 0;
  std::vector<BYTE> behind;  // bytes behind the VIDEOINFOHEADER
  switch (par->codec_id) {
    case AV_CODEC_ID_H264:
      // A first byte of 1 marks an avcC record, whose samples are length-prefixed; anything else
      // is taken as a start-code stream, and its extradata is sent unchanged.
      if (extraSize > 0 && extra[0] == 1) {
        if (!ParameterSets(extra, extraSize, &m_nalLengthSize, &m_inBand)) {
          *error = "damaged H.264 configuration record";
          return false;
        }
        m_lengthPrefixed = true;
        compression = FourCC('A', 'V', 'C', '1');
      } else {
        compression = FourCC('H', '2', '6', '4');
        m_inBand.assign(extra, extra + extraSize);  // Annex B parameter sets kept apart, if any
      }
      subtype = FOURCCMap(compression);
      break;
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
      // MPEG-1 shares the MPEG-2 subtype and FourCC.
      subtype = kMpeg2Subtype;
      compression = FourCC('M', 'P', 'G', '2');
      break;
    case AV_CODEC_ID_MPEG4:
      compression = FourCC('M', 'P', '4', 'V');
      subtype = FOURCCMap(compression);
      m_inBand.assign(extra, extra + extraSize);
      break;
    case AV_CODEC_ID_MSMPEG4V3:
      compression = FourCC('D', 'I', 'V', '3');
      subtype = FOURCCMap(compression);
      break;
    case AV_CODEC_ID_VC1:
      compression = FourCC('W', 'V', 'C', '1');
      subtype = FOURCCMap(compression);
      // The VC-1 sequence header goes behind the VIDEOINFOHEADER instead of in band.
      behind.assign(extra, extra + extraSize);
      break;
    case AV_CODEC_ID_WMV3:
      compression = FourCC('W', 'M', 'V', '3');
      subtype = FOURCCMap(compression);
      behind.assign(extra, extra + extraSize);
      break;
    default: {
      // Offered as its container FourCC: the decoder refuses what it cannot decode.
      compression = par->codec_tag;
      if (!compression) {
        *error = std::string("video codec ") + avcodec_get_name(par->codec_id) + " has no media type";
        return false;
      }
      subtype = FOURCCMap(compression);
      break;
    }
  }

  const AVRational rate = av_guess_frame_rate(m_format, stream, nullptr);
  // One frame at the guessed rate in 100 ns units: 25/1 gives 400000, which is also the fallback
  // when there is no usable rate.
  m_frameDuration = rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), kReferenceTime) : 400000;
  // Kept in stream units so that Next and Seek can make times relative to the stream start.
  m_startPts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  // Prefers the stream's own duration, then the container's in AV_TIME_BASE units; with neither it
  // stays 0.
  if (stream->duration != AV_NOPTS_VALUE)
    m_duration = av_rescale_q(stream->duration, stream->time_base, kReferenceTime);
  else if (m_format->duration != AV_NOPTS_VALUE)
    m_duration = av_rescale_q(m_format->duration, AV_TIME_BASE_Q, kReferenceTime);

  m_mt.InitMediaType();
  m_mt.SetType(&MEDIATYPE_Video);
  m_mt.SetSubtype(&subtype);
  m_mt.SetFormatType(&FORMAT_VideoInfo);
  m_mt.SetTemporalCompression(TRUE);
  m_mt.SetVariableSize();
  // The format block is the header followed by any sequence header bytes.
  BYTE* block = m_mt.AllocFormatBuffer(static_cast<ULONG>(sizeof(VIDEOINFOHEADER) + behind.size()));
  if (!block) {
    *error = "out of memory";
    return false;
  }
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = m_frameDuration;
  vih.rcSource = RECT{0, 0, m_width, m_height};
  vih.rcTarget = vih.rcSource;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = m_width;
  vih.bmiHeader.biHeight = m_height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 24;
  vih.bmiHeader.biCompression = compression;
  std::memcpy(block, &vih, sizeof vih);
  if (!behind.empty()) std::memcpy(block + sizeof vih, behind.data(), behind.size());
  return true;
}

bool VideoFileReader::Rewrite(const AVPacket* packet, std::vector<BYTE>* out) {
  out->clear();
  const BYTE* data = packet->data;
  const size_t size = static_cast<size_t>(packet->size);
  // The parameter sets go in front of only the first packet after opening or seeking.
  if (m_sendInBand) {
    out->insert(out->end(), m_inBand.begin(), m_inBand.end());
    m_sendInBand = false;
  }
  // Start-code streams, other codecs and avcC streams with 4-byte prefixes pass through unchanged.
  if (!m_lengthPrefixed || m_nalLengthSize == 4) {
    out->insert(out->end(), data, data + size);
    return true;
  }
  // Shorter length prefixes become the 4-byte ones the decoder converts.
  size_t pos = 0;
  while (pos < size) {
    // A truncated prefix, or a length that runs past the packet, fails the whole packet.
    if (size - pos < size_t(m_nalLengthSize)) return false;
    size_t n = 0;
    // Reads the big-endian length and writes it out again as 4 bytes: the 2-byte prefix 01 2C
    // becomes 00 00 01 2C.
    for (int i = 0; i < m_nalLengthSize; i++) n = (n << 8) | data[pos + i];
    pos += m_nalLengthSize;
    if (n > size - pos) return false;
    AppendPrefixed(out, data + pos, n);
    pos += n;
  }
  return true;
}

bool VideoFileReader::Next(VideoSample* sample) {
  m_lastError.clear();
  for (;;) {
    const int rc = av_read_frame(m_format, m_packet);
    if (rc == AVERROR_EOF) return false;
    if (rc < 0) {
      m_lastError = AvError(rc);
      return false;
    }
    // Packets of other streams and empty packets are skipped without ending the read.
    if (m_packet->stream_index != m_stream || m_packet->size <= 0) {
      av_packet_unref(m_packet);
      continue;
    }
    const AVRational base = m_format->streams[m_stream]->time_base;
    const int64_t ts = m_packet->pts != AV_NOPTS_VALUE ? m_packet->pts : m_packet->dts;
    // A packet without a duration lasts one guessed frame.
    const REFERENCE_TIME duration =
        m_packet->duration > 0 ? av_rescale_q(m_packet->duration, base, kReferenceTime) : m_frameDuration;
    // Elementary streams without times: one frame after the other, in decode order.
    sample->hasTime = true;
    // Times are relative to the stream start. A packet with neither time carries on where the
    // previous sample stopped: after a sample from 0 to 400000, it starts at 400000.
    sample->start = ts != AV_NOPTS_VALUE ? av_rescale_q(ts - m_startPts, base, kReferenceTime) : m_nextStart;
    sample->stop = sample->start + duration;
    m_nextStart = sample->stop;
    sample->syncPoint = (m_packet->flags & AV_PKT_FLAG_KEY) != 0;
    // The packet is unreferenced whether or not rewriting succeeds; a failure ends reading with an
    // error rather than skipping the packet.
    const bool ok = Rewrite(m_packet, &sample->bytes);
    av_packet_unref(m_packet);
    if (ok) return true;
    m_lastError = "damaged H.264 sample";
    return false;
  }
}

bool VideoFileReader::Seek(REFERENCE_TIME position) {
  const AVRational base = m_format->streams[m_stream]->time_base;
  // Converts to stream units and adds the start time back, undoing the relative times Next
  // produces.
  const int64_t target = m_startPts + av_rescale_q(position, kReferenceTime, base);
  // First tries a backward seek to a key frame, then one that may land on any frame, before giving
  // up.
  if (av_seek_frame(m_format, m_stream, target, AVSEEK_FLAG_BACKWARD) < 0 &&
      av_seek_frame(m_format, m_stream, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
    return false;
  // After a seek, the next sample gets the parameter sets again, and untimed samples count on from
  // the requested position.
  m_sendInBand = true;
  m_nextStart = position;
  return true;
}

}  // namespace cehost
