// A private ALSA configuration for one test (ALSA_CONFIG_PATH names a file in the test's own
// directory, so the machine's configuration and sound cards play no part):
//
//   tap:FILE=path            playback through ALSA's file plugin (what is written goes to
//                            FILE) into its null plugin, which takes everything at once
//   feed:FILE=path           capture from ALSA's file plugin reading FILE (its infile)
//   card:HEARD=path,PAUSE=1,FAIL=0
//                            the emulated card (emulated_card.cpp): real-time playback,
//                            what it played appended to HEARD; PAUSE=0 cannot pause;
//                            FAIL=n vanishes n ms after it first started
//
// ALSA keeps its parsed configuration for the process; it is dropped on both sides of the
// test so that each test reads its own.
#pragma once

#include <alsa/asoundlib.h>

#include <cstdio>
#include <string>

#include "testsupport.h"

namespace cehost::test {

class AlsaTestConfig {
 public:
  AlsaTestConfig() : env_("ALSA_CONFIG_PATH", (dir_ / "asound.conf").string()) {
    FILE* f = std::fopen((dir_ / "asound.conf").c_str(), "w");
    if (f) {
      std::fprintf(f, kConfig, EMULATED_CARD);
      std::fclose(f);
    }
    snd_config_update_free_global();
  }
  ~AlsaTestConfig() { snd_config_update_free_global(); }
  AlsaTestConfig(const AlsaTestConfig&) = delete;
  AlsaTestConfig& operator=(const AlsaTestConfig&) = delete;

  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }
  std::string Tap(const std::string& file) const { return "tap:FILE=" + Path(file).string(); }
  std::string Feed(const std::string& file) const { return "feed:FILE=" + Path(file).string(); }
  std::string Card(const std::string& heard, bool canPause = true, int failAfterMs = 0) const {
    return "card:HEARD=" + Path(heard).string() + ",PAUSE=" + (canPause ? "1" : "0") +
           ",FAIL=" + std::to_string(failAfterMs);
  }

 private:
  static constexpr const char* kConfig = R"(
pcm_type.cehost_card { lib "%s" }
pcm.tap {
  @args [ FILE ]
  @args.FILE { type string default "/dev/null" }
  type file
  slave.pcm { type null }
  file $FILE
  format raw
  hint { show on description "Test playback into a file" }
}
pcm.feed {
  @args [ FILE ]
  @args.FILE { type string default "/dev/null" }
  type file
  slave.pcm { type null }
  file "/dev/null"
  infile $FILE
  format raw
  hint { show on description "Test capture from a file" }
}
pcm.card {
  @args [ HEARD PAUSE FAIL ]
  @args.HEARD { type string default "" }
  @args.PAUSE { type integer default 1 }
  @args.FAIL { type integer default 0 }
  type cehost_card
  heard $HEARD
  pause $PAUSE
  fail_after_ms $FAIL
  hint { show on description "Emulated sound card" }
}
)";

  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace cehost::test
