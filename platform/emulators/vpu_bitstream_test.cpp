// What the emulated unit reads from VC-1 byte streams, for which Debian's tools make no clips:
// the RCV sequence header and frame headers the decoder writes, the advanced profile's
// sequence header and entry point, and the picture types of simple/main frames.
#include <gtest/gtest.h>

#include <vector>

#include "vpu_bitstream.h"

namespace {

using cehost::emulators::PacketOf;
using cehost::emulators::ReadStreamConfig;
using cehost::emulators::VpuStreamConfig;
using cehost::emulators::Wmv3PictureType;

TEST(VpuBitstream, ReadsTheRcvWrappingTheDecoderWrites) {
  // First sample of a simple/main stream as the decoder prepares it: sequence header, frame
  // header (length 3, time 0), frame.
  const std::vector<uint8_t> first = {0, 0, 0, 0xC5, 4, 0, 0, 0, 0x4E, 0x29, 0x1A, 0x01, 144, 0, 0, 0, 176, 0, 0, 0,
                                      12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0,
                                      0xAB, 0xCD, 0xEF};
  VpuStreamConfig config;
  ASSERT_TRUE(ReadStreamConfig(STD_VC1, first.data(), first.size(), 0, 0, &config));
  EXPECT_EQ(config.codec, AV_CODEC_ID_WMV3);
  EXPECT_EQ(config.extradata, (std::vector<uint8_t>{0x4E, 0x29, 0x1A, 0x01}));
  EXPECT_EQ(config.width, 176);
  EXPECT_EQ(config.height, 144);
  const uint8_t* packet = nullptr;
  size_t size = 0;
  ASSERT_TRUE(PacketOf(config, first.data(), first.size(), &packet, &size));
  EXPECT_EQ(std::vector<uint8_t>(packet, packet + size), (std::vector<uint8_t>{0xAB, 0xCD, 0xEF}));

  const std::vector<uint8_t> later = {2, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22};
  ASSERT_TRUE(PacketOf(config, later.data(), later.size(), &packet, &size));
  EXPECT_EQ(size, 2u);
  const std::vector<uint8_t> lying = {9, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22};
  EXPECT_FALSE(PacketOf(config, lying.data(), lying.size(), &packet, &size)) << "frame header past the chunk";
  const std::vector<uint8_t> cut = {0, 0, 0, 0xC5, 0x40, 0, 0, 0, 1, 2};
  EXPECT_FALSE(ReadStreamConfig(STD_VC1, cut.data(), cut.size(), 0, 0, &config)) << "sequence header past the chunk";
}

TEST(VpuBitstream, TakesTheAdvancedProfilesHeadersUpToThePicture) {
  const std::vector<uint8_t> chunk = {0x25, 0, 0, 1, 0x0F, 0xCA, 0xFE, 0, 0, 1, 0x0E, 0x44, 0, 0, 1, 0x0D, 0x99, 0, 0, 0, 0};
  VpuStreamConfig config;
  ASSERT_TRUE(ReadStreamConfig(STD_VC1, chunk.data(), chunk.size(), 0, 0, &config));
  EXPECT_EQ(config.codec, AV_CODEC_ID_VC1);
  EXPECT_EQ(config.extradata, (std::vector<uint8_t>{0, 0, 1, 0x0F, 0xCA, 0xFE, 0, 0, 1, 0x0E, 0x44}));
  const std::vector<uint8_t> noHeader = {0, 0, 1, 0x0D, 0x99, 0x98};
  EXPECT_FALSE(ReadStreamConfig(STD_VC1, noHeader.data(), noHeader.size(), 0, 0, &config));
  EXPECT_FALSE(ReadStreamConfig(STD_DIV3, noHeader.data(), noHeader.size(), 0, 0, &config))
      << "DivX 3 needs the picture size of the instance";
  EXPECT_TRUE(ReadStreamConfig(STD_DIV3, noHeader.data(), noHeader.size(), 176, 144, &config));
}

TEST(VpuBitstream, Wmv3PictureTypesFollowTheSequenceFlags) {
  // STRUCT_C bits: frame interpolation (bit 1), range reduction (bit 7), B-frames (bits 4..6).
  struct Case {
    uint32_t structC;
    uint8_t firstByte;
    DWORD type;
  };
  const Case cases[] = {
      {0, 0x00, VPU_PICTURE_I},        // frame count 2 bits, then 0: intra
      {0, 0x20, VPU_PICTURE_P},        // then 1: predicted
      {0x10, 0x00, VPU_PICTURE_B},     // with B-frames: 0, 0 is bidirectional
      {0x10, 0x10, VPU_PICTURE_I},     // 0, 1 intra
      {0x82, 0x08, VPU_PICTURE_P},     // interpolation bit, frame count, range bit, then 1
      {0x82, 0x00, VPU_PICTURE_I},
  };
  for (const Case& c : cases) {
    const uint8_t frame[2] = {c.firstByte, 0};
    EXPECT_EQ(Wmv3PictureType(c.structC, frame, sizeof frame), c.type) << std::hex << c.structC << " " << int(c.firstByte);
  }
}

}  // namespace
