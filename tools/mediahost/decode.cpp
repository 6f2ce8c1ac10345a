// mediahost decode: a video file into the frame sink through the graph its content calls for
// (graph_builder.h: the video file source and the VpuDecoder deliverable, found in the
// registry) on the emulated video unit, without a clock, writing every displayed frame in
// display order as NV12 at the visible size, and optionally one PNG per frame.
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "cehost/emulated_devices.h"
#include "cehost/text.h"
#include "com_ref.h"
#include "command.h"
#include "filter_graph.h"
#include "frame_sink.h"
#include "graph_builder.h"
#include "progress.h"
#include "server_entry.h"
#include "vpu_decoder_clsid.h"

namespace mediahost {
namespace {

// This is the timeout passed to WaitForCompletion: each time 100 ms pass without completion, the
// progress line is redrawn.
constexpr DWORD kProgressIntervalMs = 100;

// This prints one failure line with the command's prefix and gives back kExitFailure for the
// caller to return.
int Fail(const std::string& message) {
  std::fprintf(stderr, "mediahost decode: %s\n", message.c_str());
  return kExitFailure;
}

// Removes a partly written output; a device or pipe given as --out is left alone.
void RemoveOutput(const std::string& path) {
  std::error_code ec;
  // With an error_code, a missing file or a failed status check yields false, so nothing is
  // removed and nothing throws.
  if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
}

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// One NV12 picture as an 8-bit RGB PNG (BT.601, limited range, as the decoders produce it).
bool WritePng(const std::filesystem::path& path, const cehost::DecodedPicture& picture) {
  // libpng reports errors by a longjmp back to the setjmp below, which then returns nonzero and
  // takes the else branch; the structures and the file are released either way.
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<uint8_t> row(size_t(picture.width) * 3);
  bool ok = png && info;
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const uint8_t* luma = picture.nv12.data();
    // The chroma plane begins right after width × height luma bytes, as the NV12 layout puts them.
    const uint8_t* chroma = luma + size_t(picture.width) * picture.height;
    // Each chroma row holds U,V pairs, and each pair covers two pixels, so the row length is the
    // width rounded up to even. A width of 5 gives 6 bytes, that is 3 pairs.
    const size_t chromaStride = size_t((picture.width + 1) & ~1);
    for (LONG y = 0; y < picture.height; y++) {
      for (LONG x = 0; x < picture.width; x++) {
        // This is fixed-point BT.601 with 8 fractional bits, where 298/256 is about 1.164 times
        // (Y−16) and +128 rounds before the shift. Y=235 with U=V=128 gives c=65262, and
        // (65262+128)>>8 = 255, which is white; Y=16 gives 0.
        const int c = 298 * (luma[size_t(y) * picture.width + x] - 16);
        // One chroma pair serves a 2×2 block of pixels; uv[0] is U (d) and uv[1] is V (e).
        const uint8_t* uv = chroma + size_t(y / 2) * chromaStride + size_t(x / 2) * 2;
        const int d = uv[0] - 128, e = uv[1] - 128;
        row[size_t(x) * 3] = Clamp((c + 409 * e + 128) >> 8);
        row[size_t(x) * 3 + 1] = Clamp((c - 100 * d - 208 * e + 128) >> 8);
        row[size_t(x) * 3 + 2] = Clamp((c + 516 * d + 128) >> 8);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  } else {
    ok = false;
  }
  png_destroy_write_struct(&png, &info);
  // fclose always runs, and the result is false if either the encoding or the close failed.
  return std::fclose(file) == 0 && ok;
}

struct Options {
  std::string input, output, pngDirectory;
};

// The function returns 0, or the usage exit code. A lone "-" counts as the input file because
// options need more than one character. A repeated --out or --png keeps the last value.
int ParseArguments(const Command& self, const std::vector<std::string>& args, Options* options) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--out" || arg == "--png") {
      if (i + 1 == args.size() || args[i + 1].empty()) return UsageError(self, arg + " needs a value");
      (arg == "--out" ? options->output : options->pngDirectory) = args[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError(self, "unknown option '" + arg + "'");
    } else if (options->input.empty()) {
      options->input = arg;
    } else {
      return UsageError(self, "unexpected argument '" + arg + "'");
    }
  }
  if (options->input.empty()) return UsageError(self, "no input file given");
  if (options->output.empty()) return UsageError(self, "--out FRAMES.nv12 is required");
  return 0;
}

}  // namespace

// The output is opened, and so truncated, before any registration or graph work. From then on
// every failure goes through `failed`, which closes the file and removes it if it is a regular
// file.
int RunDecode(const Command& self, const std::vector<std::string>& args) {
  Options options;
  if (const int code = ParseArguments(self, args, &options)) return code;
  if (!cehost::RegisterEmulatedDevices()) return Fail("cannot start the emulated video unit");

  FILE* out = std::fopen(options.output.c_str(), "wb");
  if (!out) return Fail("cannot write " + options.output + ": " + std::strerror(errno));
  if (!options.pngDirectory.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.pngDirectory, ec);
    if (ec) {
      std::fclose(out);
      return Fail("cannot make " + options.pngDirectory + ": " + ec.message());
    }
  }
  bool written = true;
  LONG width = 0, height = 0;
  size_t frames = 0;
  // The frame sink calls this once per displayed picture, and frame numbers start at 1, giving
  // frame_000001.png. After the first failed write, `written` stays false, no further data is
  // written, and each call returns E_FAIL.
  auto handler = [&](const cehost::DecodedPicture& picture) {
    frames++;
    width = picture.width;
    height = picture.height;
    written = written && std::fwrite(picture.nv12.data(), 1, picture.nv12.size(), out) == picture.nv12.size();
    if (!options.pngDirectory.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "frame_%06zu.png", frames);
      written = written && WritePng(std::filesystem::path(options.pngDirectory) / name, picture);
    }
    return written ? S_OK : E_FAIL;
  };
  auto failed = [&](const std::string& message) {
    std::fclose(out);
    RemoveOutput(options.output);
    return Fail(message);
  };

  if (EnsureBuildRegistered(self) != 0) return failed("cannot register this build's filters");
  cehost::Ref<cehost::FilterGraph> graph;
  if (FAILED(cehost::FilterGraph::Create(graph.out()))) return failed("cannot create a filter graph");
  cehost::GraphBuilder builder(graph.get());
  cehost::Ref<IBaseFilter> source;
  if (FAILED(builder.AddSourceForFile(cehost::FromUtf8(options.input), source.out())))
    return failed(options.input + ": " + builder.Error());
  cehost::Ref<cehost::CFrameSink> sink;
  if (FAILED(cehost::CFrameSink::Create(handler, sink.out()))) return failed("cannot create the frame sink");
  graph->AddFilter(sink.get(), u"frames");
  // With no clock, samples are not held back, so frames arrive as fast as they decode.
  graph->SetSyncSource(nullptr);
  if (FAILED(builder.Render(source.get(), {}, sink.get()))) return failed(options.input + ": " + builder.Error());

  LONGLONG duration = 0;
  // The result is ignored, so a failed call leaves a duration of 0.
  graph->GetDuration(&duration);
  if (FAILED(graph->Run())) return failed("cannot run the graph");
  ProgressDisplay progress;
  LONG code = 0;
  // Here E_ABORT means the wait timed out, not that the graph stopped.
  while (graph->WaitForCompletion(kProgressIntervalMs, &code) == E_ABORT) {
    LONGLONG position = 0;
    if (SUCCEEDED(graph->GetCurrentPosition(&position))) progress.Update(position, duration);
  }
  progress.Finish();
  bool unitRefused = false;
  LONG event;
  LONG_PTR p1, p2;
  while (graph->GetEvent(&event, &p1, &p2, 0) == S_OK) unitRefused |= event == EC_VIDEO_DECODE_FAILED;
  graph->Stop();

  // The checks run in order: a stream error first, then the unit's refusal, then write failures.
  // Each one removes the output.
  if (code != EC_COMPLETE) return failed(options.input + ": the stream ended with an error");
  if (unitRefused) return failed(options.input + ": the video unit cannot decode this stream");
  if (!written) return failed("cannot write " + options.output);
  // fclose can report a buffered write failure. Since `out` is already closed at that point, Fail
  // is used here instead of `failed`, which would close it again.
  if (std::fclose(out) != 0) {
    RemoveOutput(options.output);
    return Fail("cannot write " + options.output);
  }
  // A run that completes without any picture still counts as a failure, and the empty output is
  // removed.
  if (frames == 0) {
    RemoveOutput(options.output);
    return Fail(options.input + ": no picture could be decoded");
  }
  // The reported size is that of the last picture the handler saw.
  std::printf("%zu frames, %dx%d NV12, written to %s\n", frames, width, height, options.output.c_str());
  return 0;
}

}  // namespace mediahost
