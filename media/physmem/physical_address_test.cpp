// cPhysicalAddress over an emulated register window: mapped registers are the emulator's
// registers, a second Open is refused with its message, Close unmaps once.
#include <gtest/gtest.h>

#include "cehost/debug_capture.h"
#include "cehost/physical_window.h"
#include "physical_address.h"

namespace {

TEST(PhysicalAddress, MapsTheRegisterWindowOnce) {
  constexpr DWORD kRegisters = 0xF0104000;
  auto* registers = static_cast<volatile DWORD*>(cehost::AddPhysicalWindow(kRegisters, 0x124));
  ASSERT_NE(registers, nullptr);
  cehost::DebugCapture log;
  {
    physmem::cPhysicalAddress window(kRegisters, 0x124);
    EXPECT_EQ(window.Address(), nullptr);
    ASSERT_TRUE(window.Open());
    window.Address()[0xB0 / 4] = 0x20000000;
    EXPECT_EQ(registers[0xB0 / 4], 0x20000000u);

    EXPECT_FALSE(window.Open());
    EXPECT_TRUE(log.Contains("[arc][FAIL]cPhysicalAddress::Already Open f0104000\r\n"));
    EXPECT_TRUE(window.Close());
    EXPECT_EQ(window.Address(), nullptr);
    EXPECT_EQ(window.Close(), 0);
    ASSERT_TRUE(window.Open());  // the destructor closes it
  }
  physmem::cPhysicalAddress empty(kRegisters, 0);
  EXPECT_FALSE(empty.Open());
  EXPECT_TRUE(log.Contains("[arc][FAIL]cPhysicalAddress::Open\r\n"));
  EXPECT_TRUE(cehost::RemovePhysicalWindow(kRegisters));
}

}  // namespace
