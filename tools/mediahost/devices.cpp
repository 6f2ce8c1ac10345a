// mediahost devices: the ALSA playback and capture devices this machine's configuration
// names, for play --device and record --device.
#include <algorithm>
#include <cstdio>
#include <string>

#include "alsa_pcm.h"
#include "command.h"

namespace mediahost {

// The device list is read once and printed twice, playback first. A device that can do both
// appears under both headings.
int RunDevices(const Command& self, const std::vector<std::string>& args) {
  if (!args.empty()) return UsageError(self, "unexpected argument '" + args[0] + "'");
  const std::vector<cehost::AlsaDeviceInfo> devices = cehost::ListAlsaDevices();
  size_t width = 0;
  // The width is the longest name across both sections, so the descriptions line up in one column
  // throughout.
  for (const cehost::AlsaDeviceInfo& d : devices) width = std::max(width, d.name.size());
  for (const bool playback : {true, false}) {
    std::printf("%s devices:\n", playback ? "Playback" : "Capture");
    bool any = false;
    for (const cehost::AlsaDeviceInfo& d : devices) {
      if (playback ? !d.playback : !d.capture) continue;
      // A device without a description is printed without padding.
      if (d.description.empty())
        std::printf("  %s\n", d.name.c_str());
      else
        std::printf("  %-*s  %s\n", static_cast<int>(width), d.name.c_str(), d.description.c_str());
      any = true;
    }
    // An empty section still gets its heading, followed by "(none)".
    if (!any) std::printf("  (none)\n");
  }
  return 0;
}

}  // namespace mediahost
