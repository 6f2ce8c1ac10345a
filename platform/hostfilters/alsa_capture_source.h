// CAlsaCaptureSource: a live source that records 16-bit stereo PCM at 44100 or 48000 Hz from
// an ALSA capture device and delivers it on its output pin ("Output") in samples of 100 ms.
//
// Use: Create with the device name and rate, optionally SetFrameLimit, connect the pin (to
// a WAV writer, or to the recorder), run the graph. The device is opened when the filter
// pauses from stopped (a missing device fails the Pause; DeviceError tells why) and closed
// when it stops; capture starts with the first read. The stream ends (end of stream goes
// downstream, so every filter below finishes its output) when the frame limit is reached or
// EndCapture is called; Stop ends it at once.
//
// Samples are stamped with the stream time of their first and last frame counted from the
// first frame captured (media times: the frame numbers), each a sync point; the first
// sample and the first after an overrun carry the discontinuity flag. An overrun (the graph
// did not take the data in time) is recovered and counted (Overruns); the frames it lost
// are not stamped as a gap. A device that fails ends the stream with EC_ERRORABORT after
// the frames already read have been delivered.
//
// Threads: the pin's worker opens, reads and closes the device; SetFrameLimit comes from the
// application's thread while stopped (filter lock); EndCapture and the counters are atomic
// and may be used from any thread (a signal handler may call EndCapture); DeviceError is
// guarded by m_errorLock.
#pragma once

#include <atomic>
#include <string>

#include "mmreg.h"
#include "source.h"

namespace cehost {

class CAlsaCaptureSource : public CSource {
 public:
  // A new source for the named device at 44100 or 48000 Hz (E_INVALIDARG for another rate),
  // with one reference.
  static HRESULT Create(const std::string& device, DWORD rate, CAlsaCaptureSource** source);

  // Ends the stream after this many frames (0, the default: no limit). Only while stopped.
  HRESULT SetFrameLimit(uint64_t frames);
  // Ends the stream after the sample being filled.
  void EndCapture() { m_endRequested = true; }

  const WAVEFORMATEX& Format() const { return m_format; }
  const std::string& DeviceName() const { return m_device; }
  std::string DeviceError();
  uint64_t Overruns() const { return m_overruns; }
  uint64_t FramesCaptured() const { return m_captured; }

 private:
  class CAlsaCaptureStream;
  CAlsaCaptureSource(const std::string& device, DWORD rate, HRESULT* phr);
  void SetDeviceError(const std::string& why);

  const std::string m_device;
  const WAVEFORMATEX m_format;
  uint64_t m_frameLimit = 0;  // guarded by the filter lock; read by the worker while active
  std::atomic<bool> m_endRequested{false};
  std::atomic<uint64_t> m_overruns{0};
  std::atomic<uint64_t> m_captured{0};
  CCritSec m_errorLock;
  std::string m_error;  // guarded by m_errorLock
};

}  // namespace cehost
