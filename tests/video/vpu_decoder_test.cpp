// VideoCodec and the VpuDecoder filter's own rules: the sample rewriting of every standard,
// the standard selection and what it refuses at connection, and, against a scripted video
// unit (the emulated one cannot be told which pictures to report), the presentation-time
// rules: reordering, preroll after a new segment, RealVideo stamps, frames without a pending
// picture, Open and Close twice.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "amvideo.h"
#include "combase.h"
#include "cehost/debug_capture.h"
#include "cehost/device_manager.h"
#include "cehost/emulated_devices.h"
#include "media_types.h"
#include "memallocator.h"
#include "video_codec.h"
#include "video_test_util.h"
#include "vpu_decoder_filter.h"

namespace cehost::test {
namespace {

using vpu_decoder::FourCC;
using vpu_decoder::VideoCodec;

// A video unit that answers DECODE from a script and records the other requests.
class ScriptedVpu : public StreamDriver {
 public:
  DWORD Open(DWORD, DWORD) override { return 1; }
  // Records every request code, then answers three: SEQ_HEADER only when the output is exactly a
  // VpuSeqInfo (168x144, two buffers minimum), DECODE with the next scripted answer, and
  // FRAME_RELEASE by recording the 4-byte index. Every other request succeeds with no output.
  BOOL IOControl(DWORD, DWORD code, BYTE* in, DWORD, BYTE* out, DWORD out_size, DWORD*) override {
    requests.push_back(code);
    if (code == VPU_DEC_SEQ_HEADER && out_size == sizeof(VpuSeqInfo)) {
      VpuSeqInfo info{};
      info.width = 168;
      info.height = 144;
      info.minFrameBuffers = 2;
      std::memcpy(out, &info, sizeof info);
    } else if (code == VPU_DEC_DECODE) {
      VpuDecodeOut next{};
      // An empty script reports nothing decoded; the zeroed record also leaves displayStatus 0, so
      // nothing is shown either.
      next.decodedIndex = -1;
      if (!script.empty()) {
        next = script.front();
        script.pop_front();
      }
      std::memcpy(out, &next, sizeof next);
    } else if (code == VPU_DEC_FRAME_RELEASE) {
      DWORD index;
      std::memcpy(&index, in, 4);
      released.push_back(index);
      return 1;
    }
    return TRUE;
  }

  // Consumed front to back, one answer for each DECODE request.
  std::deque<VpuDecodeOut> script;
  std::vector<DWORD> requests;
  std::vector<DWORD> released;
};

// The scripted unit stands in for "VCU1:" while a test runs.
class ScriptedUnitTest : public ::testing::Test {
 protected:
  // The emulated unit is removed before the scripted one is registered under the same name, so the
  // device the codec opens answers from the script.
  void SetUp() override {
    DeactivateDevice(u"VCU", 1);
    ASSERT_TRUE(RegisterBuiltInDriver(u"VCU", 1, unit_));
    ASSERT_TRUE(codec_.OpenDevice());
  }
  // Reverses SetUp and puts the emulated devices back, so later tests in the same process find the
  // usual unit.
  void TearDown() override {
    codec_.CloseDevice();
    DeactivateDevice(u"VCU", 1);
    RegisterEmulatedDevices();
  }

  // One DECODE answer: the picture decoded into `decoded` (-1: none) and the buffer shown
  // (-1: none).
  static VpuDecodeOut Out(LONG decoded, DWORD type, LONG display, DWORD rv = 0) {
    // The status fields follow the indexes' sign: Out(-1, P, 2) gives decodeStatus 0 and
    // displayStatus 1.
    VpuDecodeOut out{};
    out.decodedIndex = decoded;
    out.decodeStatus = decoded >= 0 ? 1 : 0;
    out.pictureType = type;
    out.displayIndex = display;
    out.displayStatus = display >= 0 ? 1 : 0;
    out.rvTimestamp = rv;
    return out;
  }

  void OpenCodec() {
    BYTE data[16] = {};
    // The 16 zero bytes only have to get through; the scripted unit answers SEQ_HEADER whatever
    // the data holds.
    ASSERT_TRUE(codec_.Open(0x20000000, data, sizeof data));
  }

  // Decodes a sample with the given times; true with the shown frame's times.
  bool DecodeAt(int64_t start, int64_t stop, int64_t* shownStart, int64_t* shownStop) {
    BYTE data[16] = {};
    *shownStart = start;
    *shownStop = stop;
    // The time pair is in and out: it goes in holding the sample's times and, when Decode returns
    // true, comes back holding the shown frame's times.
    return codec_.Decode(0x20000000, data, sizeof data, shownStart, shownStop);
  }

  // Shared so the test can read the requests and releases the unit recorded while the driver
  // registry also holds it.
  std::shared_ptr<ScriptedVpu> unit_ = std::make_shared<ScriptedVpu>();
  VideoCodec codec_;
};

TEST_F(ScriptedUnitTest, PicturesShownOutOfDecodeOrderTakeTheSmallestPendingTime) {
  codec_.SetStandard(STD_MPEG2, 176, 144);
  OpenCodec();
  // Decode order I0 P1 B2 B3 with rising sample times; display order I0 B2 B3 P1.
  unit_->script = {Out(0, VPU_PICTURE_I, 0), Out(1, VPU_PICTURE_P, -1), Out(2, VPU_PICTURE_B, 2),
                   Out(3, VPU_PICTURE_B, 3), Out(4, VPU_PICTURE_P, 1)};
  struct Step {
    int64_t in;
    bool shown;
    int64_t out;
  };
  // Trace: 100 is pending and I0 takes it; 200 waits while P1 shows nothing; at 300 the pending
  // times are 200 and 300 and B2 takes 200; then B3 takes 300 and P1 takes 400. Each shown picture
  // takes the smallest pending time, whichever picture it is, and keeps the 100-unit duration.
  const Step steps[] = {{100, true, 100}, {200, false, 0}, {300, true, 200}, {400, true, 300}, {500, true, 400}};
  for (const Step& s : steps) {
    int64_t start = 0, stop = 0;
    ASSERT_EQ(DecodeAt(s.in, s.in + 100, &start, &stop), s.shown) << s.in;
    if (s.shown) {
      EXPECT_EQ(start, s.out) << s.in;
      EXPECT_EQ(stop, s.out + 100) << s.in;
    }
  }
}

TEST_F(ScriptedUnitTest, NewSegmentMarksPrerollUntilAnIntraPictureIsShown) {
  codec_.SetStandard(STD_AVC, 176, 144);
  OpenCodec();
  // A freshly opened codec is not in preroll until ResetTimestamps is called.
  EXPECT_FALSE(codec_.IsPreroll());
  codec_.ResetTimestamps();
  unit_->script = {Out(0, VPU_PICTURE_P, 0), Out(1, VPU_PICTURE_B, 1), Out(2, VPU_PICTURE_I, 2),
                   Out(3, VPU_PICTURE_P, 3)};
  const bool expected[] = {true, true, false, false};
  for (bool preroll : expected) {
    int64_t start, stop;
    ASSERT_TRUE(DecodeAt(0, 0, &start, &stop));
    EXPECT_EQ(codec_.IsPreroll(), preroll);
  }
}

// For RealVideo the start comes from the unit's millisecond stamp times 10000, not from the sample
// time, and the stop is start + 1. At the third step the stamp falls from 40 to 30 and the time
// comes out 8192 ms further on, although the sample time repeats 40.
TEST_F(ScriptedUnitTest, RealVideoStampsGiveTheTimes) {
  codec_.SetStandard(STD_RV, 176, 144);
  OpenCodec();
  codec_.ResetTimestamps();
  unit_->script = {Out(0, VPU_PICTURE_I, 0, 0), Out(1, VPU_PICTURE_P, 1, 40), Out(2, VPU_PICTURE_P, 2, 30)};
  struct Step {
    int64_t containerMs;
    int64_t start;
  };
  const Step steps[] = {{0, 0}, {40, 40 * 10000}, {40, (8192 + 30) * 10000}};
  for (const Step& s : steps) {
    int64_t start, stop;
    ASSERT_TRUE(DecodeAt(s.containerMs * 10000, 0, &start, &stop));
    EXPECT_EQ(start, s.start) << s.containerMs;
    EXPECT_EQ(stop, s.start + 1) << s.containerMs;
  }
}

// Buffer 5 is shown, but no picture was decoded into it, so it has no pending time: Decode returns
// false and the buffer goes straight back to the unit through FRAME_RELEASE.
TEST_F(ScriptedUnitTest, AFrameWithoutAPendingPictureIsReleasedNotShown) {
  codec_.SetStandard(STD_AVC, 176, 144);
  OpenCodec();
  unit_->script = {Out(0, VPU_PICTURE_I, 5)};
  int64_t start, stop;
  EXPECT_FALSE(DecodeAt(0, 0, &start, &stop));
  EXPECT_EQ(unit_->released, std::vector<DWORD>{5});
  // The node pool is the codec's own and does not grow with the stream.
  for (int i = 0; i < 100; i++) unit_->script.push_back(Out(i % 3, VPU_PICTURE_P, i % 3));
  for (int i = 0; i < 100; i++) ASSERT_TRUE(DecodeAt(i, i + 1, &start, &stop));
  // In each of the 100 calls a picture is decoded and shown at once, so the pool's nodes are
  // reused and it stays at two or fewer.
  EXPECT_LE(codec_.NodesAllocatedForTesting(), 2u);
}

// A second Open and a second Close both return false without sending anything to the unit; only
// the first Close sends CLOSE.
TEST_F(ScriptedUnitTest, OpenAndCloseTwice) {
  codec_.SetStandard(STD_MPEG4, 176, 144);
  DebugCapture log;
  OpenCodec();
  EXPECT_TRUE(log.Contains("VpuDecoder::VideoCodec::mhVCU="));
  // The size in the log is the 168x144 the unit reported, not the 176x144 given to SetStandard.
  EXPECT_TRUE(log.Contains("STD_MPEG4 MinCount=2 MinSize=0 w=168 h=144 fps=0 0\r\n"));
  const size_t sent = unit_->requests.size();
  BYTE data[16] = {};
  EXPECT_FALSE(codec_.Open(0x20000000, data, sizeof data));
  EXPECT_EQ(unit_->requests.size(), sent) << "nothing sent";
  EXPECT_TRUE(codec_.Close());
  EXPECT_EQ(unit_->requests.back(), static_cast<DWORD>(VPU_DEC_CLOSE));
  EXPECT_FALSE(codec_.Close());
  EXPECT_EQ(unit_->requests.size(), sent + 1) << "nothing sent";
  EXPECT_TRUE(codec_.IsPreroll()) << "the time stamps were reset all the same";
}

// The device was opened in SetUp; the two leased frames must keep the handle usable after
// CloseDevice, and the handle closes only when the last one comes back.
TEST_F(ScriptedUnitTest, FramesStillOutKeepTheDeviceHandleUntilTheyComeBack) {
  HANDLE device = codec_.Device();
  const LONG objects = CBaseObject::ObjectsActive();
  vpu_decoder::LeaseFrame(device);
  vpu_decoder::LeaseFrame(device);
  EXPECT_TRUE(codec_.CloseDevice());  // the decoder goes away with two frames still shown
  EXPECT_EQ(codec_.Device(), INVALID_HANDLE_VALUE);
  // The active-object count rises while frames are still out, and drops back to its earlier value
  // once both are released.
  EXPECT_GT(CBaseObject::ObjectsActive(), objects) << "the module must stay loaded for their release routine";

  EXPECT_TRUE(vpu_decoder::ReleaseDisplayFrame(device, 3));
  EXPECT_TRUE(vpu_decoder::ReleaseDisplayFrame(device, 4)) << "the handle still works for the last frame";
  EXPECT_EQ(unit_->released, (std::vector<DWORD>{3, 4}));
  EXPECT_EQ(CBaseObject::ObjectsActive(), objects);
  DWORD index = 5;
  // After the last release the handle is closed, so a direct request through it fails with
  // ERROR_INVALID_HANDLE.
  EXPECT_FALSE(DeviceIoControl(device, VPU_DEC_FRAME_RELEASE, &index, 4, nullptr, 0, nullptr, nullptr))
      << "closed with the last frame";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// ---- PrepareBitstream ----

struct Prepared {
  bool ok;
  std::vector<BYTE> bytes;  // the prepared data
  LONG moved;               // bytes the data moved back into the room in front
};

// Prepares `data` in a sample buffer of `capacity` bytes with 8 bytes of room in front.
Prepared Prepare(VideoCodec& codec, std::vector<BYTE> data, LONG capacity) {
  // Filled with 0xEE so any byte PrepareBitstream leaves unwritten is easy to spot; the data
  // starts 8 bytes in.
  std::vector<BYTE> buffer(8 + capacity, 0xEE);
  std::memcpy(buffer.data() + 8, data.data(), data.size());
  BYTE* v = buffer.data() + 8;
  DWORD p = 0x20000008;
  LONG n = static_cast<LONG>(data.size());
  Prepared r;
  r.ok = codec.PrepareBitstream(&p, &v, &n, capacity);
  // Positive when the data now begins earlier: a 4-byte prefix taken from the room in front gives
  // 4.
  r.moved = static_cast<LONG>(buffer.data() + 8 - v);
  EXPECT_EQ(p, 0x20000008u - r.moved) << "physical and virtual address move together";
  r.bytes.assign(v, v + n);
  // When room is left, the 4 bytes after the data are appended so tests also see what lies behind
  // it, a terminator or the 0xEE fill.
  if (r.ok && n + 4 <= capacity + r.moved) r.bytes.insert(r.bytes.end(), v + n, v + n + 4);  // what lies behind
  return r;
}

// Four-byte big-endian length prefixes are rewritten in place to 00 00 00 01, so nothing moves. In
// the third case the second prefix claims 3 bytes where 1 is left, and the length grows by 2 to
// take in two fill bytes. In the fourth the claim is clipped at the 12-byte capacity, which leaves
// no room for the 4 bytes behind.
TEST(PrepareBitstream, AvcLengthPrefixesBecomeStartCodes) {
  VideoCodec codec;
  codec.SetStandard(STD_AVC, 176, 144);
  codec.SetLengthPrefixed(true);
  struct Case {
    const char* what;
    std::vector<BYTE> in;
    LONG capacity;
    std::vector<BYTE> out;  // followed by 4 bytes that lie behind
  };
  const Case cases[] = {
      {"4 bytes or less pass unchanged", {0, 0, 0, 9}, 16, {0, 0, 0, 9, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"two units", {0, 0, 0, 2, 0x65, 1, 0, 0, 0, 1, 0x41}, 16,
       {0, 0, 0, 1, 0x65, 1, 0, 0, 0, 1, 0x41, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"last prefix past the data claims the buffer's bytes", {0, 0, 0, 1, 0x65, 0, 0, 0, 3, 0x41}, 16,
       {0, 0, 0, 1, 0x65, 0, 0, 0, 1, 0x41, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"but never past the buffer", {0, 0, 0, 1, 0x65, 0xFF, 0xFF, 0xFF, 0xFF, 0x41}, 12,
       {0, 0, 0, 1, 0x65, 0, 0, 0, 1, 0x41, 0xEE, 0xEE}},
  };
  for (const Case& c : cases) {
    const Prepared r = Prepare(codec, c.in, c.capacity);
    EXPECT_TRUE(r.ok) << c.what;
    EXPECT_EQ(r.moved, 0) << c.what;
    EXPECT_EQ(r.bytes, c.out) << c.what;
  }
}

// In advanced mode each sample gets a frame start code in front and four zero bytes behind.
// Without a sequence header, from the media type or from an earlier open, a sample must begin with
// one itself.
TEST(PrepareBitstream, Vc1AdvancedGetsAFrameStartCodeAndATerminator) {
  VideoCodec codec;
  codec.SetStandard(STD_VC1, 176, 144);
  codec.SetVc1Advanced(true);
  DebugCapture log;
  // Not open, no sequence header from the media type: the data must begin with one.
  Prepared r = Prepare(codec, {0x12, 0x34, 0x56}, 16);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(log.Contains("VideoCodec::STD_VC1::no sequence header\r\n"));
  r = Prepare(codec, {0, 0, 1, 0x0F, 0xAA}, 16);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, (std::vector<BYTE>{0, 0, 1, 0x0F, 0xAA, 0, 0, 0, 0}));

  // With the media type's sequence header (its first byte is not sent).
  const BYTE header[] = {0x25, 0, 0, 1, 0x0F, 0xC0};
  ASSERT_TRUE(codec.SetSequenceHeader(header, sizeof header));
  r = Prepare(codec, {0x12, 0x34}, 32);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.moved, 4);
  // 15 bytes: the 5 header bytes, 4 for the start code, the 2 data bytes and the 4-byte zero
  // terminator; only 4 of the 9 added bytes come from the room in front.
  EXPECT_EQ(r.bytes, (std::vector<BYTE>{0, 0, 1, 0x0F, 0xC0, 0, 0, 1, 0x0D, 0x12, 0x34, 0, 0, 0, 0}));
  r = Prepare(codec, {0x12, 0x34}, 8);
  EXPECT_FALSE(r.ok) << "no room for the header and the terminator";
  EXPECT_EQ(r.moved, 0) << "a sample that cannot be prepared keeps its place";
}

// In the main profile the first sample gets the sequence header built from the struct C bytes and
// the size set by SetStandard, followed by a frame header, 44 bytes before the data; only 8 of
// them come from the room in front, and a 38-byte capacity is refused. After the codec is open,
// samples get only the 8-byte frame header.
TEST_F(ScriptedUnitTest, Vc1MainIsWrappedInRcvFrames) {
  codec_.SetStandard(STD_VC1, 176, 144);
  codec_.SetVc1Advanced(false);
  const BYTE structC[] = {0x4E, 0x29, 0x1A, 0x01};
  ASSERT_TRUE(codec_.SetSequenceHeader(structC, sizeof structC));
  Prepared first = Prepare(codec_, {0xAB, 0xCD, 0xEF}, 64);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.moved, 8);
  const std::vector<BYTE> expected = {0, 0, 0, 0xC5, 4, 0, 0, 0, 0x4E, 0x29, 0x1A, 0x01, 144, 0, 0, 0, 176, 0, 0, 0,
                                      12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0,
                                      0xAB, 0xCD, 0xEF};
  first.bytes.resize(expected.size());
  EXPECT_EQ(first.bytes, expected) << "grows by 8 + 4 + 32";
  EXPECT_FALSE(Prepare(codec_, {0xAB, 0xCD, 0xEF}, 38).ok) << "no room for the sequence header";

  OpenCodec();  // later samples only get their frame header
  Prepared later = Prepare(codec_, {0xAB, 0xCD, 0xEF}, 16);
  ASSERT_TRUE(later.ok);
  later.bytes.resize(11);
  EXPECT_EQ(later.bytes, (std::vector<BYTE>{3, 0, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD, 0xEF}));
}

// ---- Standard selection ----

CMediaType VideoType(const GUID& subtype, DWORD compression, size_t extra = 0, const GUID& format = FORMAT_VideoInfo) {
  // Builds a video type with a 320x240 VIDEOINFOHEADER and the given compression, followed by
  // `extra` bytes of 0x11; the fill is written first and the header copied over its front.
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&format);
  BYTE* block = mt.AllocFormatBuffer(static_cast<ULONG>(sizeof(VIDEOINFOHEADER) + extra));
  std::memset(block, 0x11, sizeof(VIDEOINFOHEADER) + extra);
  VIDEOINFOHEADER vih{};
  vih.bmiHeader.biWidth = 320;
  vih.bmiHeader.biHeight = 240;
  vih.bmiHeader.biCompression = compression;
  std::memcpy(block, &vih, sizeof vih);
  return mt;
}

// A new codec for each case keeps one selection from leaking into the next. Worth noting:
// lower-case avc1 passes only when biCompression says H264, MPEG-2 passes without a VideoInfo
// block while AVC1 does not, and XVID, DIVX and DX50 are refused although MP4V is accepted.
TEST(StandardSelection, MapsMediaTypesOntoTheUnitsStandards) {
  struct Case {
    const char* what;
    CMediaType type;
    HRESULT result;
    DWORD standard;
  };
  const GUID mpeg2 = vpu_decoder::MEDIASUBTYPE_VpuMpeg2Video;
  const Case cases[] = {
      {"AVC1", VideoType(FOURCCMap(FourCC('A', 'V', 'C', '1')), 0), S_OK, STD_AVC},
      {"H264", VideoType(FOURCCMap(FourCC('H', '2', '6', '4')), 0), S_OK, STD_AVC},
      {"avc1 told H264 by its bitmap header", VideoType(FOURCCMap(FourCC('a', 'v', 'c', '1')), FourCC('H', '2', '6', '4')),
       S_OK, STD_AVC},
      {"MPEG-2 without a video info block", VideoType(mpeg2, 0, 0, FORMAT_None), S_OK, STD_MPEG2},
      {"MPEG-2", VideoType(mpeg2, 0), S_OK, STD_MPEG2},
      {"MP4V", VideoType(FOURCCMap(FourCC('M', 'P', '4', 'V')), 0), S_OK, STD_MPEG4},
      {"DIV3", VideoType(FOURCCMap(FourCC('D', 'I', 'V', '3')), 0), S_OK, STD_DIV3},
      {"WVC1", VideoType(FOURCCMap(FourCC('W', 'V', 'C', '1')), 0, 10), S_OK, STD_VC1},
      {"WMV3", VideoType(FOURCCMap(FourCC('W', 'M', 'V', '3')), 0, 4), S_OK, STD_VC1},
      {"RealVideo", VideoType(vpu_decoder::MEDIASUBTYPE_VpuRealVideo, 0), S_OK, STD_RV},
      {"XVID", VideoType(FOURCCMap(FourCC('X', 'V', 'I', 'D')), 0), E_FAIL, 0},
      {"DIVX", VideoType(FOURCCMap(FourCC('D', 'I', 'V', 'X')), 0), E_FAIL, 0},
      {"DX50", VideoType(FOURCCMap(FourCC('D', 'X', '5', '0')), 0), E_FAIL, 0},
      {"avc1", VideoType(FOURCCMap(FourCC('a', 'v', 'c', '1')), 0), E_FAIL, 0},
      {"H.263", VideoType(FOURCCMap(FourCC('H', '2', '6', '3')), 0), E_FAIL, 0},
      {"WMV2", VideoType(FOURCCMap(FourCC('W', 'M', 'V', '2')), 0), E_FAIL, 0},
      {"RealVideo 2", VideoType(FOURCCMap(FourCC('R', 'V', '2', '0')), 0), E_FAIL, 0},
      {"AVC1 without a video info block", VideoType(FOURCCMap(FourCC('A', 'V', 'C', '1')), 0, 0, FORMAT_None), E_FAIL, 0},
  };
  for (const Case& c : cases) {
    VideoCodec codec;
    EXPECT_EQ(vpu_decoder::SelectStandard(c.type, &codec), c.result) << c.what;
    if (c.result == S_OK) {
      EXPECT_EQ(codec.Standard(), c.standard) << c.what;
    }
  }
  // A format block cut short is refused, not read past.
  CMediaType shortBlock = VideoType(FOURCCMap(FourCC('A', 'V', 'C', '1')), 0);
  // Cut to 40 bytes, shorter than a VIDEOINFOHEADER, so reading the bitmap header would run past
  // the block.
  shortBlock.ReallocFormatBuffer(40);
  VideoCodec codec;
  EXPECT_EQ(vpu_decoder::SelectStandard(shortBlock, &codec), E_FAIL);
}

// Each FourCC is refused twice: the graph finds no acceptable type when it connects, and
// CheckInputType called directly returns E_FAIL.
TEST(VpuDecoderConnection, RefusesCodecsTheUnitCannotDecode) {
  for (DWORD fourcc : {FourCC('H', '2', '6', '3'), FourCC('W', 'M', 'V', '2'), FourCC('R', 'V', '2', '0')}) {
    Clip clip;
    clip.type = VideoType(FOURCCMap(fourcc), fourcc);
    PushBuffer buffer;
    buffer.bytes.assign(64, 0);
    clip.buffers.push_back(buffer);
    DecodeGraph graph(clip);
    EXPECT_EQ(graph.connectResult(), VFW_E_NO_ACCEPTABLE_TYPES) << std::hex << fourcc;
    auto* decoder = static_cast<vpu_decoder::CVpuDecoder*>(graph.decoder());
    EXPECT_EQ(decoder->CheckInputType(&clip.type), E_FAIL) << std::hex << fourcc;
  }
}

// Only the allocator the decoder's input pin offers through GetAllocator is accepted; one from
// CreateMemoryAllocator is refused.
TEST(VpuDecoderConnection, AcceptsOnlyItsOwnInputAllocator) {
  HRESULT hr = S_OK;
  ASSERT_TRUE(RegisterEmulatedDevices());
  CUnknown* unknown = vpu_decoder::CVpuDecoder::CreateInstance(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  Ref<IBaseFilter> filter;
  unknown->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filter.out()));
  auto* decoder = static_cast<vpu_decoder::CVpuDecoder*>(filter.get());
  IMemInputPin* input = nullptr;
  ASSERT_EQ(decoder->GetPin(0)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
  Ref<IMemAllocator> foreign;
  ASSERT_EQ(CreateMemoryAllocator(foreign.out()), S_OK);
  EXPECT_EQ(input->NotifyAllocator(foreign.get(), FALSE), E_FAIL);
  Ref<IMemAllocator> own;
  ASSERT_EQ(input->GetAllocator(own.out()), S_OK);
  EXPECT_EQ(input->NotifyAllocator(own.get(), FALSE), S_OK);
  // A raw interface pointer from QueryInterface, so it is released by hand.
  input->Release();
}

}  // namespace
}  // namespace cehost::test
