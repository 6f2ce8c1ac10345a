// mediahost play: plays a file through the graph its content calls for (graph_builder.h):
// the source registered for the file's kind, any decoder it needs, and a sink. With --out
// the PCM goes to a WAV file as fast as it decodes (no clock) unless --realtime asks for the
// pace of playback; without it the audio plays on an ALSA device, whose renderer is the
// graph's clock, or with --null in real time (system clock) into the null audio sink.
// Nothing here knows which filter reads which format.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "alsa_audio_renderer.h"
#include "arguments.h"
#include "cehost/text.h"
#include "com_ref.h"
#include "command.h"
#include "filter_graph.h"
#include "graph_builder.h"
#include "mmreg.h"
#include "mtype.h"
#include "null_audio_renderer.h"
#include "progress.h"
#include "server_entry.h"
#include "wav_writer.h"

namespace mediahost {
namespace {

namespace fs = std::filesystem;
using cehost::Ref;

// How often the progress line is redrawn while waiting for the end.
constexpr DWORD kProgressIntervalMs = 100;
// Symbolic links followed from --out before giving up (a loop).
constexpr int kMaxLinks = 40;

struct PlayOptions {
  std::string input;
  std::string output;  // empty: real time on the sound device (or the null sink)
  std::string device = "default";  // the ALSA device without --out
  bool deviceGiven = false;
  bool null = false;  // --null: the null audio sink instead of a device
  bool hasStart = false;
  double start = 0;       // seconds
  std::string startText;  // as given
  bool realtime = false;  // --out at the pace of playback
};

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "mediahost play: %s\n", message.c_str());
  return kExitFailure;
}

// 0, or the exit code after the usage line.
int ParseArguments(const Command& self, const std::vector<std::string>& args, PlayOptions* options) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--out" || arg == "--start" || arg == "--device") {
      if (i + 1 == args.size()) return UsageError(self, arg + " needs a value");
      const std::string& value = args[++i];
      if (arg == "--out") {
        if (value.empty()) return UsageError(self, "--out needs a file name");
        options->output = value;
        continue;
      }
      if (arg == "--device") {
        if (value.empty()) return UsageError(self, "--device needs a device name (see 'mediahost devices')");
        options->device = value;
        options->deviceGiven = true;
        continue;
      }
      if (!ParseDecimalSeconds(value, &options->start))
        return UsageError(self, "--start wants a decimal number of seconds, not '" + value + "'");
      options->hasStart = true;
      options->startText = value;
    } else if (arg == "--realtime") {
      options->realtime = true;
    } else if (arg == "--null") {
      options->null = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError(self, "unknown option '" + arg + "'");
    } else if (options->input.empty()) {
      options->input = arg;
    } else {
      return UsageError(self, "unexpected argument '" + arg + "'");
    }
  }
  if (options->input.empty()) return UsageError(self, "no input file given");
  if (options->realtime && options->output.empty()) return UsageError(self, "--realtime goes with --out");
  if (!options->output.empty() && (options->deviceGiven || options->null))
    return UsageError(self, std::string(options->null ? "--null" : "--device") + " plays without --out");
  if (options->null && options->deviceGiven) return UsageError(self, "--null and --device exclude each other");
  return 0;
}

// Where --out is written. A symbolic link is followed (the link stays, its target is
// written); an existing output that is not a regular file (a device, a FIFO) is written in
// place; anything else is written to <target>.part and renamed onto the target once
// complete, so that a failed or interrupted run never leaves a file that looks like a result.
struct OutputPlan {
  fs::path target;   // what the user gets: the output, or the end of its links
  fs::path written;  // what the WAV writer writes: target.part, or target itself
  bool inPlace = false;
};

// 0 with *plan, or the exit code after the one line.
int PlanOutput(const Command& self, const PlayOptions& options, OutputPlan* plan) {
  std::error_code ec;
  fs::path target = options.output;
  for (int links = 0; fs::is_symlink(fs::symlink_status(target, ec)); ++links) {
    if (links == kMaxLinks) return Fail("cannot follow the links of " + options.output);
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) return Fail("cannot follow the link " + target.string() + ": " + ec.message());
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  const fs::file_status status = fs::status(target, ec);
  if (fs::exists(status) && fs::equivalent(options.input, target, ec))
    return UsageError(self, "--out " + options.output + " is the input file");
  if (fs::is_directory(status)) return Fail("cannot write " + options.output + ": it is a directory");
  plan->target = target;
  plan->inPlace = fs::exists(status) && !fs::is_regular_file(status);
  plan->written = plan->inPlace ? target : fs::path(target.string() + ".part");
  return 0;
}

// SIGINT, SIGTERM and SIGHUP end a run with the conventional status (128 + the signal), and
// remove the partial output first. The signals are blocked in every thread (the graph's
// threads start later and inherit the mask) and taken by a thread of their own, so the
// removal and the final rename cannot interleave. One per process, never destroyed: its
// thread waits for a signal until the process ends.
class InterruptCleanup {
 public:
  static InterruptCleanup& Get() {
    static InterruptCleanup* const instance = new InterruptCleanup;
    return *instance;
  }
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;

  // The partial output to remove on a signal (empty: none).
  void SetPartial(const fs::path& path) {
    std::lock_guard<std::mutex> guard(lock_);
    partial_ = path;
  }
  // Renames the partial output onto its target, as one step with respect to a signal.
  std::error_code Complete(const fs::path& target) {
    std::lock_guard<std::mutex> guard(lock_);
    std::error_code ec;
    fs::rename(partial_, target, ec);
    if (!ec) partial_.clear();
    return ec;
  }
  // Removes the partial output (a failed run).
  void Discard() {
    std::lock_guard<std::mutex> guard(lock_);
    if (partial_.empty()) return;
    std::error_code ec;
    fs::remove(partial_, ec);
    partial_.clear();
  }

 private:
  // Blocks the signals in the calling thread (the first call comes before any other thread
  // starts) and starts the thread that takes them.
  InterruptCleanup() {
    sigemptyset(&signals_);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals_, s);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    std::thread([this] { Wait(); }).detach();
  }

  [[noreturn]] void Wait() {
    int signal = 0;
    while (sigwait(&signals_, &signal) != 0) {
    }
    lock_.lock();  // held to the end: no rename after this
    if (!partial_.empty()) ::unlink(partial_.c_str());
    std::fflush(stdout);
    _exit(128 + signal);
  }

  sigset_t signals_;  // set before the thread starts, then only read
  std::mutex lock_;
  fs::path partial_;  // guarded by lock_
};

// The Win32 path of a UTF-8 one.
std::u16string Wide(const std::string& path) { return cehost::FromUtf8(path); }

// "0:14.00, 44100 Hz, 2 channels, 16-bit": the length and what the sink received.
std::string Describe(IBaseFilter* sink, REFERENCE_TIME duration) {
  std::string text = ProgressDisplay::FormatTimeHundredths(duration);
  Ref<IEnumPins> pins;
  if (FAILED(sink->EnumPins(pins.out()))) return text;
  Ref<IPin> pin;
  ULONG fetched = 0;
  CMediaType mt;
  while (pins->Next(1, pin.out(), &fetched) == S_OK && fetched == 1) {
    PIN_DIRECTION dir;
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_INPUT && SUCCEEDED(pin->ConnectionMediaType(&mt))) break;
  }
  if (mt.formattype == FORMAT_WaveFormatEx && mt.cbFormat >= sizeof(PCMWAVEFORMAT)) {
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    text += ", " + std::to_string(wfx->nSamplesPerSec) + " Hz, " + std::to_string(wfx->nChannels) +
            (wfx->nChannels == 1 ? " channel, " : " channels, ") + std::to_string(wfx->wBitsPerSample) + "-bit";
  }
  return text;
}

// Where the source's data ended early, if it did (EC_STREAM_ERROR_STOPPED, see
// CSeekingSourceStream); a failure (EC_ERRORABORT) in *abort.
struct EarlyEnd {
  bool ended = false;
  HRESULT reason = S_OK;
  REFERENCE_TIME position = 0;
};
EarlyEnd ReadEvents(cehost::FilterGraph* graph) {
  EarlyEnd early;
  LONG code;
  LONG_PTR p1, p2;
  while (graph->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    if (code == EC_STREAM_ERROR_STOPPED && !early.ended) {
      early.ended = true;
      early.reason = static_cast<HRESULT>(p1);
      early.position = static_cast<REFERENCE_TIME>(p2);
    }
  }
  return early;
}

}  // namespace

int RunPlay(const Command& self, const std::vector<std::string>& args) {
  PlayOptions options;
  if (const int code = ParseArguments(self, args, &options)) return code;
  const bool toFile = !options.output.empty();
  OutputPlan plan;
  if (toFile) {
    if (const int code = PlanOutput(self, options, &plan)) return code;
  }

  InterruptCleanup& interrupts = InterruptCleanup::Get();
  if (toFile && !plan.inPlace) {
    interrupts.SetPartial(plan.written);
    FILE* probe = std::fopen(plan.written.c_str(), "wb");
    if (!probe) {
      const int error = errno;
      interrupts.SetPartial({});
      return Fail("cannot write " + options.output + ": " + std::strerror(error));
    }
    std::fclose(probe);
  }
  // Whatever goes wrong from here on removes the partial output.
  struct DiscardOnFailure {
    InterruptCleanup& interrupts;
    ~DiscardOnFailure() { interrupts.Discard(); }
  } discard{interrupts};

  if (const int code = EnsureBuildRegistered(self)) return code;

  Ref<cehost::FilterGraph> graph;
  HRESULT hr = cehost::FilterGraph::Create(graph.out());
  if (FAILED(hr)) return Fail("cannot create a filter graph (" + Hex(hr) + ")");
  cehost::GraphBuilder builder(graph.get());
  Ref<IBaseFilter> source;
  if (FAILED(builder.AddSourceForFile(Wide(options.input), source.out())))
    return Fail(options.input + ": " + builder.Error());

  Ref<IBaseFilter> sink;
  cehost::CWavWriter* writer = nullptr;           // borrowed from sink
  cehost::CAlsaAudioRenderer* speaker = nullptr;  // borrowed from sink
  if (toFile) {
    hr = cehost::CWavWriter::Create(&writer);
    if (FAILED(hr)) return Fail("cannot create the WAV writer (" + Hex(hr) + ")");
    *sink.out() = writer;
    hr = writer->SetFileName(Wide(plan.written.string()).c_str(), nullptr);
    if (FAILED(hr)) return Fail("the WAV writer refused " + plan.written.string() + " (" + Hex(hr) + ")");
  } else if (options.null) {
    cehost::CNullAudioRenderer* renderer = nullptr;
    hr = cehost::CNullAudioRenderer::Create(&renderer);
    if (FAILED(hr)) return Fail("cannot create the null audio renderer (" + Hex(hr) + ")");
    *sink.out() = renderer;
  } else {
    hr = cehost::CAlsaAudioRenderer::Create(options.device, &speaker);
    if (FAILED(hr)) return Fail("cannot create the audio renderer (" + Hex(hr) + ")");
    *sink.out() = speaker;
  }
  hr = graph->AddFilter(sink.get(), toFile ? u"WAV writer" : u"Audio renderer");
  if (FAILED(hr)) return Fail("cannot add the sink to the graph (" + Hex(hr) + ")");
  if (FAILED(builder.Render(source.get(), {}, sink.get()))) return Fail(options.input + ": " + builder.Error());
  // Real time: the sound device's own clock when it plays (SetDefaultSyncSource finds it),
  // the system clock otherwise.
  if (!toFile || options.realtime) {
    hr = speaker ? graph->SetDefaultSyncSource() : graph->UseSystemClock();
    if (FAILED(hr)) return Fail("cannot set the graph's clock (" + Hex(hr) + ")");
  }

  LONGLONG duration = 0;
  graph->GetDuration(&duration);
  if (options.hasStart) {
    if (options.start >= static_cast<double>(duration) / UNITS)
      return Fail("--start " + options.startText + " is at or past the end of " + options.input + " (" +
                  ProgressDisplay::FormatTime(duration) + ")");
    LONGLONG start = std::llround(options.start * UNITS);
    hr = graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    if (FAILED(hr)) return Fail("cannot seek to " + options.startText + " s (" + Hex(hr) + ")");
  }

  hr = graph->Run();
  if (FAILED(hr)) {
    graph->Stop();
    // A user who asked for sound is told that none can be made, not that it played.
    if (speaker && !speaker->DeviceError().empty()) return Fail(speaker->DeviceError() + " (--null plays without sound)");
    return Fail("cannot start playback (" + Hex(hr) + ")");
  }
  LONG code = 0;
  {
    ProgressDisplay progress;
    while ((hr = graph->WaitForCompletion(kProgressIntervalMs, &code)) == E_ABORT) {
      LONGLONG position = 0;
      if (SUCCEEDED(graph->GetCurrentPosition(&position))) progress.Update(position, duration);
    }
    if (SUCCEEDED(hr) && code == EC_COMPLETE) progress.Update(duration, duration);
  }
  const EarlyEnd early = ReadEvents(graph.get());
  const HRESULT stopped = graph->Stop();
  if (FAILED(hr)) return Fail("playback did not complete (" + Hex(hr) + ")");
  if (code != EC_COMPLETE) {
    if (speaker && !speaker->DeviceError().empty()) return Fail("playback failed: " + speaker->DeviceError());
    return Fail("playback failed (event " + std::to_string(code) + ")");
  }
  if (FAILED(stopped)) return Fail("cannot finish " + (toFile ? options.output : "playback") + " (" + Hex(stopped) + ")");

  const std::string description = Describe(sink.get(), duration);
  if (toFile && !plan.inPlace) {
    const std::error_code ec = interrupts.Complete(plan.target);
    if (ec) return Fail("cannot rename " + plan.written.string() + " to " + plan.target.string() + ": " + ec.message());
  }
  if (toFile)
    std::printf("wrote %s (%s, %llu bytes of PCM)\n", options.output.c_str(), description.c_str(),
                static_cast<unsigned long long>(writer->DataBytes()));
  else if (speaker && speaker->Underruns())
    std::printf("played %s (%s, %llu underruns)\n", options.input.c_str(), description.c_str(),
                static_cast<unsigned long long>(speaker->Underruns()));
  else
    std::printf("played %s (%s)\n", options.input.c_str(), description.c_str());
  if (early.ended) {
    // What was decoded is kept; the status tells a script that it is not the whole file.
    const char* what = early.reason == HRESULT_FROM_WIN32(ERROR_INVALID_DATA) ? "the file is damaged"
                                                                              : "the file ends early";
    std::fprintf(stderr, "mediahost play: %s: %s: played %s of %s\n", options.input.c_str(), what,
                 ProgressDisplay::FormatTimeHundredths(early.position).c_str(),
                 ProgressDisplay::FormatTimeHundredths(duration).c_str());
    return kExitIncomplete;
  }
  return 0;
}

}  // namespace mediahost
