// The graph builder on what the registry holds: the source for a file found by its content,
// whatever its name; one clear line for a file nothing reads; the refusing filter's own
// words; and decoders inserted where a source's type reaches no sink directly, named by the
// registry or found by merit.
#include "graph_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "byte_reader.h"
#include "capture_sink.h"
#include "cehost/text.h"
#include "graph_test_support.h"
#include "hostfilter_guids.h"
#include "test_filters.h"
#include "test_registry.h"
#include "wav_file.h"

namespace cehost::test {
namespace {

namespace fs = std::filesystem;

// The created source's class ID is compared with this value in the content-detection cases.
DEFINE_GUID(CLSID_LosslessReader, 0x6706A55F, 0xAE71, 0x4B5E, 0x95, 0x11, 0x45, 0x6E, 0x04, 0x25, 0x53, 0xF8);
DEFINE_GUID(CLSID_ToneFileSource, 0x3F1B7C2A, 0x8D4E, 0x4A61, 0xB2, 0x9C, 0x5D, 0x7E, 0x80, 0x91, 0xA2, 0x01);

// Names come back in enumeration order, and the list is empty if enumeration fails.
// QueryFilterInfo adds a reference to the graph, so that reference is released.
std::vector<std::string> FilterNames(FilterGraph* graph) {
  std::vector<std::string> names;
  Ref<IEnumFilters> filters;
  if (FAILED(graph->EnumFilters(filters.out()))) return names;
  Ref<IBaseFilter> f;
  ULONG fetched = 0;
  // Stopping on anything but S_OK with one filter fetched also ends the loop on an enumeration
  // error.
  while (filters->Next(1, f.out(), &fetched) == S_OK && fetched == 1) {
    FILTER_INFO info{};
    f->QueryFilterInfo(&info);
    if (info.pGraph) info.pGraph->Release();
    names.push_back(ToUtf8(info.achName));
  }
  return names;
}

// The registry is set up once for the whole suite; each test gets its own temporary directory and
// graph.
class GraphBuilderTest : public testing::Test {
 protected:
  // Both the build's libraries and this test's library are registered through the host program, as
  // a user would register them. The library path is quoted so that a path with spaces stays one
  // argument.
  static void SetUpTestSuite() {
    registry_ = new ScopedTestRegistry;
    // Registered as a user registers them: the build's libraries, and the test's own.
    for (const std::string& library :
         {std::string("LosslessReader HostFilters"), std::string("'") + BUILDER_TEST_LIBRARY + "'"}) {
      // A failed registration shows the program's error output.
      const CommandOutcome run = RunProgram(MEDIAHOST, "register " + library);
      ASSERT_EQ(run.exitCode, 0) << run.err;
    }
  }
  static void TearDownTestSuite() {
    delete registry_;
    registry_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(FilterGraph::Create(graph_.out()), S_OK); }

  // Copies a fixture under a misleading name or extension, so only its content can identify it.
  fs::path Copy(const std::string& fixture, const std::string& name) {
    fs::copy_file(SourcePath("tests/fixtures/alac/" + fixture), dir_ / name);
    return dir_ / name;
  }
  // A TONE file of the test library: its source offers `fourcc`.
  fs::path ToneFile(const std::string& name, const char* fourcc, const std::vector<int16_t>& samples) {
    ByteWriter w;
    w.Tag("TONE").Tag(std::string_view(fourcc, 4));
    for (int16_t v : samples) w.Le(uint16_t(v));
    // The temporary stream is flushed and closed when the statement ends, before the path is
    // returned for the source to open.
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(w.bytes().data()),
                                                       static_cast<std::streamsize>(w.size()));
    return dir_ / name;
  }

  static ScopedTestRegistry* registry_;
  TempDir dir_;
  Ref<FilterGraph> graph_;
};
ScopedTestRegistry* GraphBuilderTest::registry_ = nullptr;

TEST_F(GraphBuilderTest, PicksTheSourceForTheContentWhateverTheName) {
  // sound.m4a is really a WAV file; 400 bytes of 8-bit... of PCM with every byte set to 3.
  std::vector<uint8_t> pcm(400, 3);
  ASSERT_TRUE(WriteWavFile(dir_ / "sound.m4a", PcmWaveFormat(8000, 1), pcm.data(), pcm.size()));
  struct Case {
    fs::path file;
    CLSID source;
    const char* name;
  };
  const Case cases[] = {
      {Copy("stereo44.m4a", "song.wav"), CLSID_LosslessReader, "Lossless Reader Filter"},
      {Copy("bursts14.m4a", "no_extension"), CLSID_LosslessReader, "Lossless Reader Filter"},
      {Copy("stereo44_faststart.m4a", "moov_first.mp3"), CLSID_LosslessReader, "Lossless Reader Filter"},
      {dir_ / "sound.m4a", CLSID_HostWavFileSource, "WAV File Source"},
  };
  // Each case gets a fresh graph, so the name list holds only that case's source.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    Ref<FilterGraph> graph;
    ASSERT_EQ(FilterGraph::Create(graph.out()), S_OK);
    GraphBuilder builder(graph.get());
    Ref<IBaseFilter> source;
    ASSERT_EQ(builder.AddSourceForFile(FromUtf8(c.file.string()), source.out()), S_OK) << builder.Error();
    EXPECT_EQ(builder.Error(), "");
    CLSID clsid{};
    ASSERT_EQ(source->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, c.source);
    // The builder adds exactly the source, under its registered name.
    EXPECT_EQ(FilterNames(graph.get()), std::vector<std::string>{c.name});
  }
}

// A text file, an empty file, a directory and a missing path are each refused before any source is
// created.
TEST_F(GraphBuilderTest, RefusesWhatNoSourceReadsInOneLineAndLeavesTheGraphEmpty) {
  { std::ofstream(dir_ / "notes.m4a") << "Shopping: milk, eggs, a new needle for the record player.\n"; }
  { std::ofstream(dir_ / "empty.wav"); }
  fs::create_directory(dir_ / "folder.m4a");
  { std::ofstream(dir_ / "short_tone") << "TONENP"; }  // the signature, but not the header
  struct Case {
    fs::path file;
    HRESULT hr;
    std::string error;
  };
  const Case cases[] = {
      {dir_ / "notes.m4a", VFW_E_UNKNOWN_FILE_TYPE, "no registered source reads this kind of file"},
      {dir_ / "empty.wav", VFW_E_INVALID_FILE_FORMAT, "the file is empty"},
      {dir_ / "folder.m4a", HRESULT_FROM_WIN32(ERROR_DIRECTORY), "is a directory"},
      {dir_ / "missing.wav", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "cannot open it: No such file or directory"},
      // Found by content, refused by the filter: its own words (and its own code).
      {SourcePath("tests/fixtures/alac/bits24.m4a"), E_FAIL,
       "the Lossless Reader Filter cannot play it: "
       "LOSSLESSREADER:CLosslessReaderFilter::ReadTheFile - m_demux_res.sound_sample_size = 24"},
      {dir_ / "short_tone", VFW_E_INVALID_FILE_FORMAT,
       "the Tone File Source cannot play it: Tone file source: no TONE header"},
  };
  // All cases share graph_, so a refusal that left a filter behind would also break the empty
  // checks of the cases after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    GraphBuilder builder(graph_.get());
    Ref<IBaseFilter> source;
    EXPECT_EQ(builder.AddSourceForFile(FromUtf8(c.file.string()), source.out()), c.hr);
    EXPECT_EQ(builder.Error(), c.error);
    EXPECT_EQ(source.get(), nullptr);
    EXPECT_TRUE(FilterNames(graph_.get()).empty());
  }
}

// Source -> [decoder] -> processing filters -> sink, with the decoder the registry names for
// the source's type (registered MERIT_DO_NOT_USE) or one that takes it by merit; a type
// nothing decodes fails and leaves no decoder behind.
TEST_F(GraphBuilderTest, InsertsTheDecoderTheRegistryNamesOrOneFoundByMerit) {
  // 32767 is included because its negation, -32767, is still a 16-bit value.
  const std::vector<int16_t> tone = {1, -2, 300, -4000, 32767};
  std::vector<uint8_t> negated;
  for (int16_t v : tone) {
    // The expected bytes are built the way Transform writes them, low byte first.
    const uint16_t n = uint16_t(-v);
    negated.push_back(uint8_t(n));
    negated.push_back(uint8_t(n >> 8));
  }
  // Only the case that goes through the gain expects the file's own sample bytes.
  std::vector<uint8_t> original;
  for (int16_t v : tone) {
    original.push_back(uint8_t(uint16_t(v)));
    original.push_back(uint8_t(uint16_t(v) >> 8));
  }
  struct Case {
    const char* fourcc;
    bool throughGain;  // a processing filter between the decoder and the sink
    std::vector<std::string> filters;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"NPCM", false, {"Tone File Source", "Claimed Decoder", "Sink"}, negated},
      {"XPCM", false, {"Tone File Source", "Merit Decoder", "Sink"}, negated},
      {"NPCM", true, {"Tone File Source", "Claimed Decoder", "Gain", "Sink"}, original},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fourcc) + (c.throughGain ? " through the gain" : ""));
    Ref<FilterGraph> graph;
    ASSERT_EQ(FilterGraph::Create(graph.out()), S_OK);
    GraphBuilder builder(graph.get());
    Ref<IBaseFilter> source;
    // The file has no extension, so the builder finds the tone source by content.
    ASSERT_EQ(builder.AddSourceForFile(FromUtf8(ToneFile("tone", c.fourcc, tone).string()), source.out()), S_OK)
        << builder.Error();
    // The sink takes 8000 Hz mono PCM, the same rate and channel count as the library's
    // MonoFormat.
    const CMediaType pcm = PcmType(8000, 1);
    Ref<CCaptureSink> sink;
    ASSERT_EQ(CCaptureSink::Create(&pcm, sink.out()), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.get(), u"Sink"), S_OK);
    Ref<CGainTransform> gain(CGainTransform::Create());
    std::vector<IBaseFilter*> through;
    if (c.throughGain) {
      ASSERT_EQ(graph->AddFilter(gain.get(), u"Gain"), S_OK);
      through.push_back(gain.get());
    }
    // Render has to connect the source through the listed filters to the sink, adding a decoder
    // where the source's type does not connect directly.
    ASSERT_EQ(builder.Render(source.get(), through, sink.get()), S_OK) << builder.Error();
    std::vector<std::string> names = FilterNames(graph.get());
    // Both lists are sorted, so the comparison does not depend on enumeration order.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = c.filters;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    ASSERT_EQ(graph->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(graph->WaitForCompletion(5000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // The graph is stopped before the captured bytes are read.
    graph->Stop();
    EXPECT_EQ(sink->Bytes(), c.bytes);
  }

  // A type no registered filter decodes.
  GraphBuilder builder(graph_.get());
  Ref<IBaseFilter> source;
  ASSERT_EQ(builder.AddSourceForFile(FromUtf8(ToneFile("odd", "QPCM", tone).string()), source.out()), S_OK);
  const CMediaType pcm = PcmType(8000, 1);
  Ref<CCaptureSink> sink;
  ASSERT_EQ(CCaptureSink::Create(&pcm, sink.out()), S_OK);
  ASSERT_EQ(graph_->AddFilter(sink.get(), u"Sink"), S_OK);
  EXPECT_EQ(builder.Render(source.get(), {}, sink.get()), VFW_E_CANNOT_CONNECT);
  // rfind from position 0 is a prefix test: the message must start with this text and may go on
  // after it.
  EXPECT_EQ(builder.Error().rfind("cannot connect Tone File Source to Sink: no type in common and no registered decoder "
                                  "between them",
                                  0),
            0u)
      << builder.Error();
  // A failed Render leaves only the two filters the test added, with no decoder left behind.
  std::vector<std::string> names = FilterNames(graph_.get());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Sink", "Tone File Source"}));
}

}  // namespace
}  // namespace cehost::test
