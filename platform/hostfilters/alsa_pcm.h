// AlsaPcm: one open ALSA PCM device (snd_pcm_t) in the form the host's audio filters use:
// interleaved signed 16-bit little-endian samples, non-blocking, with waits that give up
// instead of hanging on a device that stops answering.
//
// Open configures the device for a PCM format (the device, or ALSA's plug layer in front of
// it, converts rate and channels when it must) with a buffer of about kBufferUs split into
// periods of about kPeriodUs, and leaves it prepared. Write and Read move whole frames,
// waiting at most kStallMs for the device to make room or deliver data; an underrun or
// overrun (EPIPE) is recovered, counted and the transfer goes on; a suspend (ESTRPIPE) is
// resumed. Any other failure is fatal: the call returns it and the device must be closed.
//
// ListAlsaDevices enumerates the PCM names ALSA's configuration advertises.
//
// Threads: an AlsaPcm is used by one thread at a time (the owner serialises calls).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mmreg.h"
#include "windows.h"

typedef struct _snd_pcm snd_pcm_t;

namespace cehost {

// A PCM device as ALSA's configuration names it.
struct AlsaDeviceInfo {
  std::string name;         // what to pass to Open (and to mediahost --device)
  std::string description;  // one line; may be empty
  bool playback = false;
  bool capture = false;
};

// The PCM devices ALSA advertises (its configuration's hints), in ALSA's order.
std::vector<AlsaDeviceInfo> ListAlsaDevices();

class AlsaPcm {
 public:
  static constexpr unsigned kBufferUs = 200000;  // 200 ms queued at most
  static constexpr unsigned kPeriodUs = 50000;   // written and read 50 ms at a time
  // A device that makes no progress for this long (while it should) is taken as gone.
  static constexpr int kStallMs = 2000;

  enum class Direction { kPlayback, kCapture };

  AlsaPcm() = default;
  ~AlsaPcm() { Close(); }
  AlsaPcm(const AlsaPcm&) = delete;
  AlsaPcm& operator=(const AlsaPcm&) = delete;

  // Opens and prepares the device for 16-bit PCM of wfx's channels and rate. On failure
  // returns VFW_E_NO_AUDIO_HARDWARE (the device does not exist or cannot be opened) or
  // VFW_E_TYPE_NOT_ACCEPTED (it refuses the format), with ALSA's reason in *error.
  HRESULT Open(const std::string& name, Direction direction, const WAVEFORMATEX& wfx, std::string* error);
  void Close();
  bool IsOpen() const { return pcm_ != nullptr; }

  // Writes all frames, waiting for room. S_OK; or a failure with the reason in *error, after
  // which nothing more can be written.
  HRESULT Write(const BYTE* data, uint32_t frames, std::string* error);
  // Reads up to `frames` frames, waiting at most waitMs for the first of them. *got receives
  // the count (0 when the wait ran out). An overrun ends the read: the frames returned came
  // before it. S_OK, or a failure as for Write.
  HRESULT Read(BYTE* data, uint32_t frames, int waitMs, uint32_t* got, std::string* error);

  // Starts a prepared device (playback starts by itself once its start threshold fills).
  HRESULT Start(std::string* error);
  // Pauses or resumes. A device that cannot pause (CanPause) keeps playing what it holds
  // and runs dry; resuming prepares it again without counting an underrun.
  HRESULT Pause(bool pause, std::string* error);
  // Drops what is queued and prepares the device again.
  HRESULT Drop(std::string* error);
  // Waits until everything queued has been played (at most the queue's length plus
  // kStallMs), then prepares the device again. Playback only.
  HRESULT Drain(std::string* error);

  // Frames written but not yet heard (0 when not running or unknown).
  uint32_t Delay();
  // Whether the device is running (playing or capturing), not prepared, paused or stopped.
  bool IsRunning();

  bool CanPause() const { return canPause_; }
  uint32_t PeriodFrames() const { return periodFrames_; }
  uint32_t BufferFrames() const { return bufferFrames_; }
  // Underruns (playback) or overruns (capture) recovered since Open.
  uint64_t Xruns() const { return xruns_; }

 private:
  HRESULT Fail(int err, const char* what, std::string* error);
  // Recovers from an xrun or suspend; false when the device cannot go on.
  bool Recover(int err);
  HRESULT WaitReady(int waitMs, bool* ready, std::string* error);

  snd_pcm_t* pcm_ = nullptr;
  std::string name_;
  Direction direction_ = Direction::kPlayback;
  uint32_t frameBytes_ = 0;
  uint32_t rate_ = 0;
  uint32_t periodFrames_ = 0;
  uint32_t bufferFrames_ = 0;
  bool canPause_ = false;
  uint64_t xruns_ = 0;
};

}  // namespace cehost
