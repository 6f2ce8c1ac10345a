// mediahost record: records from an ALSA capture device into a file, until --seconds have
// been captured or Ctrl-C. The output's kind follows its extension: a WAV file takes the PCM
// as captured; a .wma file is for the WMA recording filter, which this build does not have
// yet (the table of outputs below is where it goes).
//
// Ctrl-C (SIGINT) asks the capture source to end its stream: end of stream runs down the
// chain, so every filter below finishes its output, and the file is complete.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "alsa_capture_source.h"
#include "arguments.h"
#include "cehost/text.h"
#include "com_ref.h"
#include "command.h"
#include "filter_graph.h"
#include "media_time.h"
#include "pcm_format.h"
#include "progress.h"
#include "wav_writer.h"

namespace mediahost {
namespace {

using cehost::Ref;

constexpr DWORD kProgressIntervalMs = 100;
// After Ctrl-C, how long the chain may take to finish its output before the graph is
// stopped anyway (the WAV writer's file is complete either way).
constexpr auto kEndGrace = std::chrono::seconds(5);

std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int) { g_interrupted = true; }

// Ctrl-C ends the recording instead of the program while the object lives.
class InterruptScope {
 public:
  InterruptScope() {
    g_interrupted = false;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_);
  }
  ~InterruptScope() { sigaction(SIGINT, &old_, nullptr); }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  struct sigaction old_ {};
};

struct RecordOptions {
  std::string output;
  std::string device = "default";
  DWORD rate = 44100;
  uint64_t frameLimit = 0;  // 0: until Ctrl-C
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "mediahost record: %s\n", message.c_str());
  return kExitFailure;
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// The filters that write one kind of output, after the capture source.
struct OutputKind {
  const char* extension;
  // Adds the writer for `path` to the graph and connects the source to it; "" or why not.
  // *sink receives the writer (referenced) for the summary.
  std::string (*build)(cehost::FilterGraph* graph, IBaseFilter* source, const std::string& path, IBaseFilter** sink);
};

std::string BuildWav(cehost::FilterGraph* graph, IBaseFilter* source, const std::string& path, IBaseFilter** sink) {
  cehost::CWavWriter* writer = nullptr;
  HRESULT hr = cehost::CWavWriter::Create(&writer);
  if (FAILED(hr)) return "cannot create the WAV writer (" + Hex(hr) + ")";
  *sink = writer;
  hr = writer->SetFileName(cehost::FromUtf8(path).c_str(), nullptr);
  if (SUCCEEDED(hr)) hr = graph->AddFilter(writer, u"WAV writer");
  if (SUCCEEDED(hr)) hr = graph->ConnectFilters(source, writer);
  return FAILED(hr) ? "cannot connect the capture source to the WAV writer (" + Hex(hr) + ")" : "";
}

std::string BuildWma(cehost::FilterGraph*, IBaseFilter*, const std::string&, IBaseFilter**) {
  return "WMA recording is not in this build yet; record to a WAV file (--out OUT.wav)";
}

const OutputKind kOutputs[] = {{".wav", BuildWav}, {".wma", BuildWma}};

const OutputKind* OutputFor(const std::string& path) {
  for (const OutputKind& kind : kOutputs) {
    const size_t n = std::strlen(kind.extension);
    if (path.size() > n && strcasecmp(path.c_str() + path.size() - n, kind.extension) == 0) return &kind;
  }
  return nullptr;
}

int ParseArguments(const Command& self, const std::vector<std::string>& args, RecordOptions* options) {
  double seconds = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--out" || arg == "--device" || arg == "--seconds" || arg == "--rate") {
      if (i + 1 == args.size()) return UsageError(self, arg + " needs a value");
      const std::string& value = args[++i];
      if (arg == "--device") {
        if (value.empty()) return UsageError(self, "--device needs a device name (see 'mediahost devices')");
        options->device = value;
      } else if (arg == "--out") {
        if (!options->output.empty()) return UsageError(self, "more than one output file given");
        options->output = value;
      } else if (arg == "--seconds") {
        if (!ParseDecimalSeconds(value, &seconds) || seconds <= 0)
          return UsageError(self, "--seconds wants a positive decimal number of seconds, not '" + value + "'");
      } else if (value == "44100" || value == "48000") {
        options->rate = static_cast<DWORD>(std::stoul(value));
      } else {
        return UsageError(self, "--rate is 44100 or 48000, not '" + value + "'");
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError(self, "unknown option '" + arg + "'");
    } else if (options->output.empty()) {
      options->output = arg;
    } else {
      return UsageError(self, "unexpected argument '" + arg + "'");
    }
  }
  if (options->output.empty()) return UsageError(self, "no output file given");
  if (!OutputFor(options->output))
    return UsageError(self, "the output must be a .wav or .wma file, not '" + options->output + "'");
  if (seconds > 0) options->frameLimit = static_cast<uint64_t>(std::llround(seconds * options->rate));
  return 0;
}

}  // namespace

int RunRecord(const Command& self, const std::vector<std::string>& args) {
  RecordOptions options;
  if (const int code = ParseArguments(self, args, &options)) return code;

  // Released in reverse: the graph (which holds the filters) first.
  Ref<cehost::CAlsaCaptureSource> source;
  Ref<IBaseFilter> sink;
  Ref<cehost::FilterGraph> graph;
  HRESULT hr = cehost::FilterGraph::Create(graph.out());
  if (FAILED(hr)) return Fail("cannot create a filter graph (" + Hex(hr) + ")");
  hr = cehost::CAlsaCaptureSource::Create(options.device, options.rate, source.out());
  if (FAILED(hr)) return Fail("cannot create the capture source (" + Hex(hr) + ")");
  if (options.frameLimit) source->SetFrameLimit(options.frameLimit);
  hr = graph->AddFilter(source.get(), u"Capture");
  if (FAILED(hr)) return Fail("cannot add the capture source (" + Hex(hr) + ")");
  const std::string why = OutputFor(options.output)->build(graph.get(), source.get(), options.output, sink.out());
  if (!why.empty()) return Fail(why);

  // The capture device keeps the time; the writers take the data as it comes.
  InterruptScope interrupt;
  hr = graph->Run();
  if (FAILED(hr)) {
    graph->Stop();
    const std::string device = source->DeviceError();
    return Fail(device.empty() ? "cannot start recording (" + Hex(hr) + ")" : device);
  }
  const REFERENCE_TIME limit = cehost::FramesToTime(options.frameLimit, options.rate);
  LONG code = 0;
  bool ending = false;
  std::chrono::steady_clock::time_point endAsked;
  {
    ProgressDisplay progress;
    while ((hr = graph->WaitForCompletion(kProgressIntervalMs, &code)) == E_ABORT) {
      progress.Update(cehost::FramesToTime(source->FramesCaptured(), options.rate), limit);
      if (g_interrupted && !ending) {
        source->EndCapture();
        ending = true;
        endAsked = std::chrono::steady_clock::now();
      }
      if (ending && std::chrono::steady_clock::now() - endAsked > kEndGrace) break;
    }
  }
  const HRESULT stopped = graph->Stop();
  const uint64_t frames = source->FramesCaptured();
  if (FAILED(stopped)) return Fail("cannot finish " + options.output + " (" + Hex(stopped) + ")");

  const std::string length = ProgressDisplay::FormatTimeHundredths(cehost::FramesToTime(frames, options.rate));
  std::string summary = options.output + " (" + length + ", " + std::to_string(options.rate) + " Hz, 2 channels, 16-bit";
  if (const uint64_t overruns = source->Overruns())
    summary += ", " + std::to_string(overruns) + (overruns == 1 ? " overrun" : " overruns") + ": audio was lost";
  summary += ")";
  if (SUCCEEDED(hr) && code == EC_ERRORABORT)
    return Fail(source->DeviceError() + "; kept what was recorded in " + summary);
  std::printf("wrote %s\n", summary.c_str());
  return 0;
}

}  // namespace mediahost
