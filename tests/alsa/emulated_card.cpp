// An emulated sound card for the audio tests: an ALSA external PCM plugin (ioplug) that plays
// in real time with nothing attached, so that pacing, pause, underruns and a vanishing
// device happen as they do on hardware, and that appends every frame it has played to a
// file (what a listener would have heard: frames dropped from its queue never get there).
//
// Configuration (in the test's private ALSA configuration):
//
//   pcm_type.cehost_card { lib "/path/to/this/module.so" }
//   pcm.card { type cehost_card  heard "/tmp/x/heard.raw"  pause 1  fail_after_ms 0 }
//
// heard: the file the played frames are appended to; pause 0 makes a card that cannot
// pause; fail_after_ms > 0 makes the card vanish (ENODEV, state DISCONNECTED) that long
// after it first started. 16-bit little-endian, 1 or 2 channels.
//
// Captured, the card delivers in real time a signal that counts frames: every sample of
// frame n is n & 0x7FFF, n counting in real time from the card's first start, so a gap
// shows where frames were lost; a reader that falls a whole buffer behind gets an overrun.
//
// Threads: ALSA calls the callbacks under its PCM lock; a thread of the card's own appends
// what was played to the heard file every few milliseconds, so that the file shows the
// played position however seldom ALSA is called. Both take Card::lock. A timerfd wakes
// pollers once a period while the card plays.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Card {
  std::mutex lock;  // guards everything below
  snd_pcm_ioplug_t io{};
  FILE* heard = nullptr;
  bool canPause = true;
  long failAfterMs = 0;
  int timer = -1;

  std::vector<unsigned char> ring;  // the last buffer_size frames written
  unsigned frameBytes = 0;
  unsigned long long written = 0;   // frames written since prepare
  unsigned long long played = 0;    // frames played since prepare
  bool running = false;
  Clock::time_point started;        // when play (re)started, shifted by pauses
  unsigned long long playedAtStart = 0;
  bool paused = false;
  bool everStarted = false;
  Clock::time_point firstStart;
  bool gone = false;
  bool closing = false;
  bool capture = false;
  unsigned long long runBase = 0;  // capture: frame number (since the first start) of this run's start
  std::thread player;

  void PlayerLoop() {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::lock_guard<std::mutex> guard(lock);
      if (closing) return;
      Advance();
    }
  }

  void ArmTimer(bool on) {
    itimerspec spec{};
    if (on && io.rate && io.period_size) {
      const long long ns = 1000000000LL * static_cast<long long>(io.period_size) / io.rate;
      spec.it_value.tv_sec = ns / 1000000000LL;
      spec.it_value.tv_nsec = ns % 1000000000LL;
      spec.it_interval = spec.it_value;
    }
    timerfd_settime(timer, 0, &spec, nullptr);
  }

  // Plays up to now: appends the newly played frames to the heard file. false: underrun.
  bool Advance() {
    if (!running || paused) return true;
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    unsigned long long due = playedAtStart + static_cast<unsigned long long>(seconds * io.rate);
    if (capture) {
      // Overrun: the reader is more than a buffer behind the card.
      const bool overrun = due > written + io.buffer_size;
      if (!overrun) played = due;
      return !overrun;
    }
    const bool underrun = due > written;
    if (underrun) due = written;
    if (due > played) {
      const size_t size = io.buffer_size;
      for (unsigned long long frame = played; frame < due; frame++)
        if (heard) std::fwrite(&ring[(frame % size) * frameBytes], frameBytes, 1, heard);
      if (heard) std::fflush(heard);
      played = due;
    }
    return !underrun;
  }

  bool Vanished() {
    if (gone) return true;
    if (failAfterMs > 0 && everStarted &&
        Clock::now() - firstStart >= std::chrono::milliseconds(failAfterMs)) {
      gone = true;
      ArmTimer(false);
      snd_pcm_ioplug_set_state(&io, SND_PCM_STATE_DISCONNECTED);
    }
    return gone;
  }
};

Card* Of(snd_pcm_ioplug_t* io) { return static_cast<Card*>(io->private_data); }

int CardStart(snd_pcm_ioplug_t* io) {
  Card* c = Of(io);
  std::lock_guard<std::mutex> guard(c->lock);
  if (c->gone) return -ENODEV;
  c->running = true;
  c->paused = false;
  c->started = Clock::now();
  c->playedAtStart = c->played;
  if (!c->everStarted) {
    c->everStarted = true;
    c->firstStart = c->started;
  }
  c->runBase = static_cast<unsigned long long>(std::chrono::duration<double>(c->started - c->firstStart).count() * io->rate);
  c->ArmTimer(true);
  return 0;
}

int CardStop(snd_pcm_ioplug_t* io) {
  Card* c = Of(io);
  std::lock_guard<std::mutex> guard(c->lock);
  c->Advance();
  c->running = false;
  c->ArmTimer(false);
  return 0;
}

snd_pcm_sframes_t CardPointer(snd_pcm_ioplug_t* io) {
  Card* c = Of(io);
  std::lock_guard<std::mutex> guard(c->lock);
  if (c->Vanished()) return -ENODEV;
  if (!c->Advance()) return -EPIPE;
  return static_cast<snd_pcm_sframes_t>(c->played % io->buffer_size);
}

snd_pcm_sframes_t CardTransfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                               snd_pcm_uframes_t size) {
  Card* c = Of(io);
  std::lock_guard<std::mutex> guard(c->lock);
  if (c->Vanished()) return -ENODEV;
  if (c->capture) {
    unsigned char* dst = static_cast<unsigned char*>(areas[0].addr) + (areas[0].first + areas[0].step * offset) / 8;
    for (snd_pcm_uframes_t i = 0; i < size; i++, c->written++) {
      const uint16_t v = static_cast<uint16_t>((c->runBase + c->written) & 0x7FFF);
      for (unsigned ch = 0; ch < io->channels; ch++) {
        dst[(i * io->channels + ch) * 2] = static_cast<unsigned char>(v);
        dst[(i * io->channels + ch) * 2 + 1] = static_cast<unsigned char>(v >> 8);
      }
    }
    return static_cast<snd_pcm_sframes_t>(size);
  }
  const unsigned char* src =
      static_cast<const unsigned char*>(areas[0].addr) + (areas[0].first + areas[0].step * offset) / 8;
  for (snd_pcm_uframes_t i = 0; i < size; i++, c->written++)
    std::memcpy(&c->ring[(c->written % io->buffer_size) * c->frameBytes], src + i * c->frameBytes, c->frameBytes);
  return static_cast<snd_pcm_sframes_t>(size);
}

int CardPrepare(snd_pcm_ioplug_t* io) {
  Card* c = Of(io);
  std::lock_guard<std::mutex> guard(c->lock);
  if (c->Vanished()) return -ENODEV;
  c->Advance();
  c->running = false;
  c->paused = false;
  c->written = 0;
  c->played = 0;
  c->ArmTimer(false);
  return 0;
}

int CardHwParams(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*) {
  Card* c = Of(io);
  std::lock_guard<std::mutex> guard(c->lock);
  c->frameBytes = 2 * io->channels;
  c->ring.assign(static_cast<size_t>(io->buffer_size) * c->frameBytes, 0);
  return 0;
}

int CardPause(snd_pcm_ioplug_t* io, int enable) {
  Card* c = Of(io);
  std::lock_guard<std::mutex> guard(c->lock);
  if (c->Vanished()) return -ENODEV;
  if (enable) {
    c->Advance();
    c->paused = true;
    c->ArmTimer(false);
  } else {
    c->paused = false;
    c->started = Clock::now();
    c->playedAtStart = c->played;
    c->ArmTimer(true);
  }
  return 0;
}

int CardPollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents) {
  Card* c = Of(io);
  std::lock_guard<std::mutex> guard(c->lock);
  *revents = 0;
  if (nfds < 1) return 0;
  if (c->gone) {
    *revents = POLLERR;
    return 0;
  }
  if (pfd[0].revents & POLLIN) {
    uint64_t ticks = 0;
    if (read(c->timer, &ticks, sizeof ticks) < 0) {
      // Nothing to clear: the wake-up came from elsewhere.
    }
    *revents = c->capture ? POLLIN : POLLOUT;
  }
  return 0;
}

void Destroy(Card* c) {
  {
    std::lock_guard<std::mutex> guard(c->lock);
    c->closing = true;
  }
  if (c->player.joinable()) c->player.join();
  if (c->heard) std::fclose(c->heard);
  if (c->timer >= 0) close(c->timer);
  delete c;
}

int CardClose(snd_pcm_ioplug_t* io) {
  Destroy(Of(io));
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t cb{};
  cb.start = CardStart;
  cb.stop = CardStop;
  cb.pointer = CardPointer;
  cb.transfer = CardTransfer;
  cb.close = CardClose;
  cb.hw_params = CardHwParams;
  cb.prepare = CardPrepare;
  cb.poll_revents = CardPollRevents;
  return cb;
}();

const snd_pcm_ioplug_callback_t kCallbacksWithPause = [] {
  snd_pcm_ioplug_callback_t cb = kCallbacks;
  cb.pause = CardPause;
  return cb;
}();

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(cehost_card) {
  (void)root;
  Card* c = new Card;
  c->capture = stream == SND_PCM_STREAM_CAPTURE;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(n, &id) < 0) continue;
    const std::string key = id;
    if (key == "comment" || key == "type" || key == "hint") continue;
    if (key == "heard") {
      const char* path = nullptr;
      if (snd_config_get_string(n, &path) >= 0 && path && *path) c->heard = std::fopen(path, "ab");
    } else if (key == "pause") {
      long v = 1;
      if (snd_config_get_integer(n, &v) >= 0) c->canPause = v != 0;
    } else if (key == "fail_after_ms") {
      long v = 0;
      if (snd_config_get_integer(n, &v) >= 0) c->failAfterMs = v;
    } else {
      SNDERR("cehost_card: unknown field %s", id);
      Destroy(c);
      return -EINVAL;
    }
  }
  c->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  c->io.version = SND_PCM_IOPLUG_VERSION;
  c->io.name = "cehost emulated card";
  c->io.callback = c->canPause ? &kCallbacksWithPause : &kCallbacks;
  c->io.private_data = c;
  c->io.poll_fd = c->timer;
  c->io.poll_events = POLLIN;
  c->io.mmap_rw = 0;
  int err = snd_pcm_ioplug_create(&c->io, name, stream, mode);
  if (err < 0) {
    Destroy(c);
    return err;
  }
  static const unsigned int kAccess[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int kFormats[] = {SND_PCM_FORMAT_S16_LE};
  if ((err = snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_ACCESS, 1, kAccess)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_FORMAT, 1, kFormats)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 256, 4 << 20)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
    snd_pcm_ioplug_delete(&c->io);
    return err;
  }
  c->player = std::thread(&Card::PlayerLoop, c);
  *pcmp = c->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(cehost_card);

}  // extern "C"
