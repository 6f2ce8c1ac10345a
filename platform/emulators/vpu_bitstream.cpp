#include "vpu_bitstream.h"

#include <cstring>

namespace cehost::emulators {

namespace {

uint32_t ReadLe32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

bool IsStartCode(const uint8_t* p, size_t left) { return left >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1; }

constexpr uint8_t kRcvMarker[4] = {0x00, 0x00, 0x00, 0xC5};
constexpr size_t kRcvFrameHeader = 8;

// The size of the RCV sequence header at the start of a chunk (0 when there is none, or when
// it does not fit the chunk).
size_t RcvSequenceHeaderSize(const uint8_t* data, size_t size) {
  if (size < 8 || std::memcmp(data, kRcvMarker, 4) != 0) return 0;
  const uint64_t length = ReadLe32(data + 4);
  const uint64_t total = 8 + length + 24;
  return total <= size ? static_cast<size_t>(total) : 0;
}

// Reads bits from the most significant end; past the end it reads zeros.
class Bits {
 public:
  Bits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++, pos_++) {
      const size_t byte = pos_ / 8;
      const uint32_t bit = byte < size_ ? (data_[byte] >> (7 - pos_ % 8)) & 1 : 0;
      v = (v << 1) | bit;
    }
    return v;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

DWORD FromAvType(int type) {
  switch (type) {
    case AV_PICTURE_TYPE_I: return VPU_PICTURE_I;
    case AV_PICTURE_TYPE_P: return VPU_PICTURE_P;
    case AV_PICTURE_TYPE_B: return VPU_PICTURE_B;
    default: return 3;
  }
}

}  // namespace

bool ReadStreamConfig(DWORD standard, const uint8_t* data, size_t size, DWORD width, DWORD height,
                      VpuStreamConfig* config) {
  *config = VpuStreamConfig{};
  switch (standard) {
    case STD_AVC: config->codec = AV_CODEC_ID_H264; return true;
    case STD_MPEG2: config->codec = AV_CODEC_ID_MPEG2VIDEO; return true;
    case STD_MPEG4: config->codec = AV_CODEC_ID_MPEG4; return true;
    case STD_DIV3:
      // The frames carry no picture size: it comes with the decoding instance.
      if (width == 0 || height == 0 || width > 8192 || height > 8192) return false;
      config->codec = AV_CODEC_ID_MSMPEG4V3;
      config->width = static_cast<int>(width);
      config->height = static_cast<int>(height);
      return true;
    case STD_VC1: {
      if (RcvSequenceHeaderSize(data, size) != 0) {
        const uint32_t length = ReadLe32(data + 4);
        if (length < 4) return false;
        config->codec = AV_CODEC_ID_WMV3;
        config->extradata.assign(data + 8, data + 8 + length);
        config->wmv3Flags = (uint32_t{data[8]} << 24) | (data[9] << 16) | (data[10] << 8) | data[11];
        config->height = static_cast<int>(ReadLe32(data + 8 + length));
        config->width = static_cast<int>(ReadLe32(data + 8 + length + 4));
        return config->width > 0 && config->height > 0 && config->width <= 8192 && config->height <= 8192;
      }
      // Advanced profile: the sequence header and entry point, up to the first picture.
      size_t start = 0;
      while (start + 4 <= size && !(IsStartCode(data + start, size - start) && data[start + 3] == 0x0F)) start++;
      if (start + 4 > size) return false;
      size_t end = start + 4;
      while (end + 4 <= size && !(IsStartCode(data + end, size - end) && data[end + 3] <= 0x0D)) end++;
      if (end + 4 > size) end = size;
      config->codec = AV_CODEC_ID_VC1;
      config->extradata.assign(data + start, data + end);
      return true;
    }
    default: return false;  // H.263 and RealVideo streams are not decoded by this unit
  }
}

bool PacketOf(const VpuStreamConfig& config, const uint8_t* data, size_t size, const uint8_t** packet,
              size_t* packet_size) {
  if (config.codec != AV_CODEC_ID_WMV3) {
    *packet = data;
    *packet_size = size;
    return true;
  }
  const size_t skip = RcvSequenceHeaderSize(data, size);
  if (size - skip < kRcvFrameHeader) return false;
  const uint32_t frame = ReadLe32(data + skip) & 0x00FFFFFFu;  // the top byte may carry a key flag
  if (frame > size - skip - kRcvFrameHeader) return false;
  *packet = data + skip + kRcvFrameHeader;
  *packet_size = frame;
  return true;
}

DWORD Wmv3PictureType(uint32_t struct_c, const uint8_t* frame, size_t size) {
  // STRUCT_C, from its most significant bit: profile 2, 2 reserved bits, frame rate 3,
  // bit rate 5, loop filter, reserved, multiresolution, reserved, fast UV MC, extended MV,
  // DQUANT 2, variable transform, reserved, overlap, sync marker, range reduction, B frames 3,
  // quantizer 2, frame interpolation.
  const bool interpolation = struct_c & (1u << 1);
  const bool range_reduction = struct_c & (1u << 7);
  const uint32_t b_frames = (struct_c >> 4) & 7;
  Bits bits(frame, size);
  if (interpolation) bits.Get(1);
  bits.Get(2);  // frame count
  if (range_reduction) bits.Get(1);
  if (bits.Get(1)) return VPU_PICTURE_P;
  if (b_frames == 0) return VPU_PICTURE_I;
  return bits.Get(1) ? VPU_PICTURE_I : VPU_PICTURE_B;
}

PictureTypeReader::PictureTypeReader(const VpuStreamConfig& config) : config_(config) {
  switch (config.codec) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_VC1:
      parser_ = av_parser_init(config.codec);
      parser_context_ = avcodec_alloc_context3(nullptr);
      if (parser_) parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
      if (parser_context_ && !config.extradata.empty()) {
        parser_context_->extradata =
            static_cast<uint8_t*>(av_mallocz(config.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (parser_context_->extradata) {
          std::memcpy(parser_context_->extradata, config.extradata.data(), config.extradata.size());
          parser_context_->extradata_size = static_cast<int>(config.extradata.size());
        }
      }
      break;
    default: break;
  }
}

PictureTypeReader::~PictureTypeReader() {
  if (parser_) av_parser_close(parser_);
  avcodec_free_context(&parser_context_);
}

DWORD PictureTypeReader::Read(const uint8_t* packet, size_t size) {
  if (config_.codec == AV_CODEC_ID_MSMPEG4V3) return Bits(packet, size).Get(2) == 0 ? VPU_PICTURE_I : VPU_PICTURE_P;
  if (config_.codec == AV_CODEC_ID_WMV3) return Wmv3PictureType(config_.wmv3Flags, packet, size);
  if (!parser_ || !parser_context_) return VPU_PICTURE_I;
  uint8_t* out = nullptr;
  int out_size = 0;
  // The packet lies in a buffer with libavcodec's padding behind it (the caller's copy).
  av_parser_parse2(parser_, parser_context_, &out, &out_size, packet, static_cast<int>(size), AV_NOPTS_VALUE,
                   AV_NOPTS_VALUE, 0);
  return FromAvType(parser_->pict_type);
}

}  // namespace cehost::emulators
