#include "alsa_pcm.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <chrono>
#include <cstring>
#include <thread>

#include "cehost/text.h"
#include "vfwmsgs.h"

namespace cehost {
namespace {

std::string HintText(void* hint, const char* id) {
  char* value = snd_device_name_get_hint(hint, id);
  if (!value) return {};
  std::string text(value);
  std::free(value);
  return text;
}

using Clock = std::chrono::steady_clock;

// ALSA prints its own diagnostics on standard error; here they go to the debug output, so
// that a command's failure stays one line and the reason travels in the returned text.
void AlsaDiagnostic(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  (void)file;
  (void)line;
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  std::string message = std::string("ALSA: ") + (function ? function : "") + ": " + text;
  if (err) message += std::string(": ") + snd_strerror(err);
  OutputDebugStringW(FromUtf8(message + "\r\n").c_str());
}

void RouteAlsaDiagnostics() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(AlsaDiagnostic); });
}

int ElapsedMs(Clock::time_point since) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

}  // namespace

std::vector<AlsaDeviceInfo> ListAlsaDevices() {
  RouteAlsaDiagnostics();
  std::vector<AlsaDeviceInfo> devices;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return devices;
  for (void** hint = hints; *hint; ++hint) {
    AlsaDeviceInfo info;
    info.name = HintText(*hint, "NAME");
    if (info.name.empty()) continue;
    // Descriptions come on up to two lines (card, then device); one line reads better.
    info.description = HintText(*hint, "DESC");
    for (char& c : info.description)
      if (c == '\n') c = ' ';
    // No IOID means both directions.
    const std::string ioid = HintText(*hint, "IOID");
    info.playback = ioid.empty() || ioid == "Output";
    info.capture = ioid.empty() || ioid == "Input";
    devices.push_back(std::move(info));
  }
  snd_device_name_free_hint(hints);
  return devices;
}

HRESULT AlsaPcm::Fail(int err, const char* what, std::string* error) {
  if (error) *error = "audio device '" + name_ + "' " + what + ": " + snd_strerror(err);
  return E_FAIL;
}

HRESULT AlsaPcm::Open(const std::string& name, Direction direction, const WAVEFORMATEX& wfx, std::string* error) {
  RouteAlsaDiagnostics();
  Close();
  name_ = name;
  direction_ = direction;
  xruns_ = 0;
  const snd_pcm_stream_t stream = direction == Direction::kPlayback ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
  int err = snd_pcm_open(&pcm_, name.c_str(), stream, SND_PCM_NONBLOCK);
  if (err < 0) {
    pcm_ = nullptr;
    if (error) *error = "cannot open audio device '" + name + "': " + snd_strerror(err);
    return VFW_E_NO_AUDIO_HARDWARE;
  }
  frameBytes_ = 2u * wfx.nChannels;
  rate_ = wfx.nSamplesPerSec;

  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  const char* refused = nullptr;
  unsigned bufferUs = kBufferUs, periodUs = kPeriodUs;
  if ((err = snd_pcm_hw_params_any(pcm_, hw)) < 0)
    refused = "has no configuration";
  else if ((err = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
    refused = "does not take interleaved samples";
  else if ((err = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16_LE)) < 0)
    refused = "does not take 16-bit samples";
  else if ((err = snd_pcm_hw_params_set_channels(pcm_, hw, wfx.nChannels)) < 0)
    refused = "does not take this number of channels";
  // The exact rate: a device that only comes near it would play at the wrong speed (the
  // "plug" devices convert).
  else if ((err = snd_pcm_hw_params_set_rate(pcm_, hw, wfx.nSamplesPerSec, 0)) < 0)
    refused = "does not take this rate";
  else if ((err = snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &bufferUs, nullptr)) < 0 ||
           (err = snd_pcm_hw_params_set_period_time_near(pcm_, hw, &periodUs, nullptr)) < 0 ||
           (err = snd_pcm_hw_params(pcm_, hw)) < 0)
    refused = "cannot be set up";
  if (refused) {
    if (error)
      *error = "audio device '" + name + "' " + refused + " (" + std::to_string(wfx.nChannels) + " channels, " +
               std::to_string(wfx.nSamplesPerSec) + " Hz, 16-bit): " + snd_strerror(err);
    Close();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  snd_pcm_uframes_t buffer = 0, period = 0;
  snd_pcm_hw_params_get_buffer_size(hw, &buffer);
  snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
  bufferFrames_ = static_cast<uint32_t>(buffer);
  periodFrames_ = static_cast<uint32_t>(period ? period : buffer);
  canPause_ = snd_pcm_hw_params_can_pause(hw) != 0;

  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_uframes_t boundary = 0;
  // Playback starts once half the queue is full (the end of a stream starts it explicitly);
  // capture starts with the first read. Played-out parts of the ring are filled with
  // silence, so a device that runs dry repeats nothing.
  const snd_pcm_uframes_t start = direction == Direction::kPlayback ? buffer / 2 : 1;
  if ((err = snd_pcm_sw_params_current(pcm_, sw)) < 0 ||
      (err = snd_pcm_sw_params_set_start_threshold(pcm_, sw, start ? start : 1)) < 0 ||
      (err = snd_pcm_sw_params_set_avail_min(pcm_, sw, periodFrames_)) < 0 ||
      (err = snd_pcm_sw_params_get_boundary(sw, &boundary)) < 0 ||
      (direction == Direction::kPlayback &&
       ((err = snd_pcm_sw_params_set_silence_threshold(pcm_, sw, 0)) < 0 ||
        (err = snd_pcm_sw_params_set_silence_size(pcm_, sw, boundary)) < 0)) ||
      (err = snd_pcm_sw_params(pcm_, sw)) < 0 || (err = snd_pcm_prepare(pcm_)) < 0) {
    if (error) *error = "audio device '" + name + "' cannot be set up: " + snd_strerror(err);
    Close();
    return VFW_E_NO_AUDIO_HARDWARE;
  }
  return S_OK;
}

void AlsaPcm::Close() {
  if (pcm_) snd_pcm_close(pcm_);
  pcm_ = nullptr;
}

bool AlsaPcm::Recover(int err) {
  if (err == -EPIPE) xruns_++;
  if (err != -EPIPE && err != -ESTRPIPE) return false;
  return snd_pcm_recover(pcm_, err, 1) >= 0;
}

HRESULT AlsaPcm::WaitReady(int waitMs, bool* ready, std::string* error) {
  const int r = snd_pcm_wait(pcm_, waitMs);
  // An xrun or suspend shows up again at the next transfer, which recovers from it.
  *ready = r > 0 || r == -EPIPE || r == -ESTRPIPE;
  if (r < 0 && !*ready) return Fail(r, "failed", error);
  return S_OK;
}

HRESULT AlsaPcm::Write(const BYTE* data, uint32_t frames, std::string* error) {
  if (!pcm_) return Fail(-EBADFD, "is not open", error);
  Clock::time_point waiting = Clock::now();
  while (frames > 0) {
    const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data, frames);
    if (n > 0) {
      data += static_cast<size_t>(n) * frameBytes_;
      frames -= static_cast<uint32_t>(n);
      waiting = Clock::now();
      continue;
    }
    if (n == 0 || n == -EAGAIN) {
      // A full queue that has not started yet (a start threshold above what fits) is started.
      if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED && snd_pcm_avail(pcm_) == 0) {
        const HRESULT hr = Start(error);
        if (FAILED(hr)) return hr;
      }
      if (ElapsedMs(waiting) >= kStallMs) return Fail(-ETIMEDOUT, "stopped playing", error);
      bool ready = false;
      const HRESULT hr = WaitReady(kPeriodUs / 1000 * 2, &ready, error);
      if (FAILED(hr)) return hr;
      continue;
    }
    if (!Recover(static_cast<int>(n))) return Fail(static_cast<int>(n), "failed", error);
    waiting = Clock::now();
  }
  return S_OK;
}

HRESULT AlsaPcm::Read(BYTE* data, uint32_t frames, int waitMs, uint32_t* got, std::string* error) {
  *got = 0;
  if (!pcm_) return Fail(-EBADFD, "is not open", error);
  bool waited = false;
  while (*got < frames) {
    const snd_pcm_sframes_t n = snd_pcm_readi(pcm_, data + size_t{*got} * frameBytes_, frames - *got);
    if (n > 0) {
      *got += static_cast<uint32_t>(n);
      continue;
    }
    if (n == 0 || n == -EAGAIN) {
      if (*got > 0 || waited) return S_OK;
      bool ready = false;
      const HRESULT hr = WaitReady(waitMs, &ready, error);
      if (FAILED(hr)) return hr;
      waited = true;
      continue;
    }
    if (!Recover(static_cast<int>(n))) return Fail(static_cast<int>(n), "failed", error);
    // Returns at the gap: what was read came before it, and the caller learns of it from
    // Xruns().
    return S_OK;
  }
  return S_OK;
}

HRESULT AlsaPcm::Start(std::string* error) {
  if (!pcm_) return Fail(-EBADFD, "is not open", error);
  if (snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED) return S_OK;
  const int err = snd_pcm_start(pcm_);
  return err < 0 ? Fail(err, "does not start", error) : S_OK;
}

HRESULT AlsaPcm::Pause(bool pause, std::string* error) {
  if (!pcm_) return S_OK;
  snd_pcm_avail_update(pcm_);  // brings the state up to date (some plugins update it lazily)
  const snd_pcm_state_t state = snd_pcm_state(pcm_);
  if (!canPause_) {
    // Such a device plays out its queue while "paused" and runs dry; that is no underrun.
    if (!pause && state == SND_PCM_STATE_XRUN) {
      const int err = snd_pcm_prepare(pcm_);
      return err < 0 ? Fail(err, "does not resume", error) : S_OK;
    }
    return S_OK;
  }
  if (pause ? state != SND_PCM_STATE_RUNNING : state != SND_PCM_STATE_PAUSED) return S_OK;
  const int err = snd_pcm_pause(pcm_, pause ? 1 : 0);
  return err < 0 ? Fail(err, pause ? "does not pause" : "does not resume", error) : S_OK;
}

HRESULT AlsaPcm::Drop(std::string* error) {
  if (!pcm_) return S_OK;
  snd_pcm_drop(pcm_);
  const int err = snd_pcm_prepare(pcm_);
  return err < 0 ? Fail(err, "cannot restart", error) : S_OK;
}

HRESULT AlsaPcm::Drain(std::string* error) {
  if (!pcm_) return S_OK;
  HRESULT hr = Start(error);
  if (FAILED(hr)) return hr;
  // Polled rather than snd_pcm_drain: a blocking drain could hang on a device that went
  // away, and a non-blocking one does not report progress the same way on every plugin.
  const int limitMs = static_cast<int>(kBufferUs / 1000) + kStallMs;
  const Clock::time_point since = Clock::now();
  for (;;) {
    snd_pcm_avail_update(pcm_);
    const snd_pcm_state_t state = snd_pcm_state(pcm_);
    if (state == SND_PCM_STATE_DISCONNECTED) return Fail(-ENODEV, "failed", error);
    if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_DRAINING) break;  // ran dry: all played
    const uint32_t left = Delay();
    if (left == 0) break;
    if (ElapsedMs(since) >= limitMs) return Fail(-ETIMEDOUT, "stopped playing", error);
    const int sleepMs = static_cast<int>(uint64_t{left} * 1000 / std::max<uint32_t>(1, rate_)) + 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(sleepMs, 10)));
  }
  return Drop(error);
}

uint32_t AlsaPcm::Delay() {
  if (!pcm_) return 0;
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) return 0;
  return static_cast<uint32_t>(delay);
}

bool AlsaPcm::IsRunning() {
  if (!pcm_) return false;
  const snd_pcm_state_t state = snd_pcm_state(pcm_);
  return state == SND_PCM_STATE_RUNNING || state == SND_PCM_STATE_DRAINING;
}

}  // namespace cehost
