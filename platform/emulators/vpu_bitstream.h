// What the emulated video unit makes of the byte stream it is handed, per standard, before
// libavcodec sees it: the codec and its configuration from the first chunk (the sequence
// header data), the packet inside each chunk, and the type of the picture a chunk holds.
//
//   Standard            Chunks                                        Configuration
//   STD_AVC             Annex B byte stream (start codes)             in band
//   STD_MPEG2, STD_MPEG4 elementary stream                            in band
//   STD_DIV3            one frame                                     picture size of the INIT record
//   STD_VC1 advanced    start-code stream (00 00 01 0D frames)        sequence header and entry point
//                                                                     (00 00 01 0F, 0E) of the first chunk
//   STD_VC1 simple/main RCV: an 8-byte frame header (LE size, 0)      the first chunk's RCV sequence
//                       before each frame                             header: 00 00 00 C5, LE length,
//                                                                     STRUCT_C, height, width, 12, 0, 0, 0
//
// Every function bounds-checks what it reads and never reads outside [data, data + size).
//
// Threads: plain functions; a PictureTypeReader belongs to one decoding instance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "records/vpu_records.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace cehost::emulators {

struct VpuStreamConfig {
  AVCodecID codec = AV_CODEC_ID_NONE;
  std::vector<uint8_t> extradata;
  int width = 0;  // known before decoding: DivX 3 and RCV streams
  int height = 0;
  uint32_t wmv3Flags = 0;  // STRUCT_C of a simple/main VC-1 stream (its bits tell the frame header)
};

// The configuration of a stream whose first chunk is [data, data + size); false when the chunk
// does not begin the way the standard requires or the standard is not decoded.
bool ReadStreamConfig(DWORD standard, const uint8_t* data, size_t size, DWORD width, DWORD height,
                      VpuStreamConfig* config);

// The bytes of a chunk that go to the decoder: for RCV the frame after its frame header (and,
// on the first chunk, after the sequence header); the whole chunk otherwise. False when a frame
// header claims more bytes than the chunk holds.
bool PacketOf(const VpuStreamConfig& config, const uint8_t* data, size_t size, const uint8_t** packet,
              size_t* packet_size);

// The picture type (VPU_PICTURE_I, _P, _B, or 3 for other kinds) of the first picture of a
// packet, as the unit reports it for the picture it decodes.
class PictureTypeReader {
 public:
  explicit PictureTypeReader(const VpuStreamConfig& config);
  ~PictureTypeReader();
  PictureTypeReader(const PictureTypeReader&) = delete;
  PictureTypeReader& operator=(const PictureTypeReader&) = delete;

  DWORD Read(const uint8_t* packet, size_t size);

 private:
  const VpuStreamConfig& config_;
  AVCodecParserContext* parser_ = nullptr;  // for the standards libavcodec has a parser for
  AVCodecContext* parser_context_ = nullptr;
};

// The picture type of a simple/main VC-1 frame, given the stream's STRUCT_C.
DWORD Wmv3PictureType(uint32_t struct_c, const uint8_t* frame, size_t size);

}  // namespace cehost::emulators
