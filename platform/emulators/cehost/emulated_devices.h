// The emulated hardware of the device, registered with the device manager as built-in
// drivers: today the video processing unit "VCU1:".
//
// The host programs call RegisterEmulatedDevices once at start-up, and so does any test that
// opens these devices; device code then finds them with CreateFileW as on the device.
//
// Threads: any thread.
#pragma once

#include "windows.h"

namespace cehost {

// Registers every emulated device not yet registered in this process. True when all of them
// are registered afterwards (also when they already were).
CEHOST_EXPORT bool RegisterEmulatedDevices();

}  // namespace cehost
