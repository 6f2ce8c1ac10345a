/*
 * Registers the emulated VPU as built-in driver VCU index 1. A failure with ERROR_ALREADY_EXISTS
 * counts as success, so repeated calls return true.
 */
#include "cehost/emulated_devices.h"

#include <memory>

#include "cehost/device_manager.h"
#include "vpu_emulator.h"

namespace cehost {

namespace {

bool Register(std::u16string_view prefix, DWORD index, std::shared_ptr<StreamDriver> driver) {
  return RegisterBuiltInDriver(prefix, index, std::move(driver)) ||
         GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

bool RegisterEmulatedDevices() {
  return Register(u"VCU", 1, std::make_shared<emulators::VpuEmulator>());
}

}  // namespace cehost
