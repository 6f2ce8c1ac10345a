// KernelIoControl(KIOCTL_MAP_PHYSICAL): mapping emulated physical memory and register windows
// into reserved ranges, and refusing every request it cannot honour.
#include <gtest/gtest.h>

#include <cstring>

#include "cehost/physical_arena.h"
#include "cehost/physical_window.h"
#include "pkfuncs.h"

namespace {

using cehost::PhysicalArena;

// Builds the 12-byte record as device code does: the base shifted right by 8, the reservation's
// address truncated to 32 bits.
BOOL Map(DWORD physical, const void* address, DWORD size) {
  const DWORD record[3] = {physical >> 8, static_cast<DWORD>(reinterpret_cast<uintptr_t>(address)), size};
  return KernelIoControl(KIOCTL_MAP_PHYSICAL, const_cast<DWORD*>(record), sizeof record, nullptr, 0, nullptr);
}

TEST(KernelIoControl, MapsArenaMemoryAsASecondView) {
  PhysicalArena& arena = PhysicalArena::Instance();
  // Three pages; the marker goes at offset 7 of the second.
  const DWORD phys = arena.Allocate(0, 3 * 4096);
  ASSERT_NE(phys, 0u);
  auto* direct = static_cast<BYTE*>(arena.ToVirtual(phys));
  direct[4096 + 7] = 0x42;

  auto* view = static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * 4096, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(view, nullptr);
  // Maps pages two and three: view[7] is direct[4096 + 7] and view[4096 + 1] is direct[2 * 4096 +
  // 1].
  ASSERT_TRUE(Map(phys + 4096, view, 2 * 4096));
  EXPECT_EQ(view[7], 0x42);
  view[4096 + 1] = 0x99;  // written through the second view, read through the first
  EXPECT_EQ(direct[2 * 4096 + 1], 0x99);
  // Releasing the reservation removes only this second mapping of the file.
  EXPECT_TRUE(VirtualFree(view, 0, MEM_RELEASE));
  EXPECT_EQ(direct[4096 + 7], 0x42) << "unmapping the view leaves the memory alone";
  EXPECT_TRUE(arena.Free(0, phys));
}

TEST(KernelIoControl, MapsRegisterWindowsOfEmulatedHardware) {
  constexpr DWORD kRegisters = 0xF0204000;
  // 0x124 bytes round up to one page, so the window spans 0xF0204000 to 0xF0205000.
  auto* registers = static_cast<volatile DWORD*>(cehost::AddPhysicalWindow(kRegisters, 0x124));
  ASSERT_NE(registers, nullptr);
  // The same base again overlaps the window just added.
  EXPECT_EQ(cehost::AddPhysicalWindow(kRegisters + 0x1000 - 0x1000, 16), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(cehost::AddPhysicalWindow(PhysicalArena::kPhysicalBase + 0x10000, 4096), nullptr)
      << "the arena is memory, not a register window";

  // MapWindow finds these 0x124 bytes inside the one-page window.
  auto* mapped = static_cast<volatile DWORD*>(VirtualAlloc(nullptr, 0x124, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(mapped, nullptr);
  ASSERT_TRUE(Map(kRegisters, const_cast<DWORD*>(mapped), 0x124));
  // 0x78 / 4 is index 30, the DWORD at byte offset 0x78 of both views.
  mapped[0x78 / 4] = 0x1000811A;  // device code writes a register...
  EXPECT_EQ(registers[0x78 / 4], 0x1000811Au);  // ...the emulator reads it
  registers[0] = 0xA;
  EXPECT_EQ(mapped[0], 0xAu);

  EXPECT_TRUE(cehost::RemovePhysicalWindow(kRegisters));
  EXPECT_FALSE(cehost::RemovePhysicalWindow(kRegisters));
  EXPECT_EQ(mapped[0x78 / 4], 0x1000811Au) << "a mapped window keeps its memory until unmapped";
  EXPECT_TRUE(VirtualFree(const_cast<DWORD*>(mapped), 0, MEM_RELEASE));
}

TEST(KernelIoControl, RefusesWhatItCannotMap) {
  constexpr DWORD kWindow = 0xE0000000;
  ASSERT_NE(cehost::AddPhysicalWindow(kWindow, 4096), nullptr);
  PhysicalArena& arena = PhysicalArena::Instance();
  const DWORD phys = arena.Allocate(0, 4096);
  ASSERT_NE(phys, 0u);
  // Two pages, so a three-page map overruns the reservation.
  auto* reserved = static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * 4096, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(reserved, nullptr);
  // Page-aligned, mapped, but no VirtualAlloc reservation: must not be mapped over.
  const void* unreserved = reinterpret_cast<const void*>(PhysicalArena::kVirtualBase);

  struct Case {
    const char* what;
    DWORD physical;
    const void* address;
    DWORD size;
    DWORD error;
  };
  // The cases fail at different checks: the record checks in MapPhysical, the check of the
  // destination, or a physical range that no window holds and the arena refuses, such as
  // 0x10000000 below the arena or two pages from the one-page window at 0xE0000000.
  const Case cases[] = {
      {"empty window", phys, reserved, 0, ERROR_INVALID_PARAMETER},
      {"physical base not page-aligned", phys + 0x100, reserved, 4096, ERROR_INVALID_PARAMETER},
      {"virtual address not page-aligned", phys, reserved + 16, 4096, ERROR_INVALID_PARAMETER},
      {"destination not reserved", phys, unreserved, 4096, ERROR_INVALID_ADDRESS},
      {"destination larger than the reservation", phys, reserved, 3 * 4096, ERROR_INVALID_ADDRESS},
      {"nothing at that physical address", 0x10000000, reserved, 4096, ERROR_INVALID_PARAMETER},
      {"past the end of a register window", kWindow, reserved, 2 * 4096, ERROR_INVALID_PARAMETER},
      {"past the end of the arena", PhysicalArena::kPhysicalBase + PhysicalArena::kSize - 4096, reserved,
       2 * 4096, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Cleared first, so an error left by an earlier case cannot pass the check.
    SetLastError(0);
    EXPECT_FALSE(Map(c.physical, c.address, c.size)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }

  DWORD record[3] = {phys >> 8, static_cast<DWORD>(reinterpret_cast<uintptr_t>(reserved)), 4096};
  // Eight bytes lack the size field and fail the exact-length check.
  EXPECT_FALSE(KernelIoControl(KIOCTL_MAP_PHYSICAL, record, 8, nullptr, 0, nullptr)) << "short record";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(KernelIoControl(KIOCTL_MAP_PHYSICAL, nullptr, 12, nullptr, 0, nullptr));
  // Adding 4 moves the function number in the control code to 2971, which is not served.
  EXPECT_FALSE(KernelIoControl(KIOCTL_MAP_PHYSICAL + 4, record, sizeof record, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));

  // Windows are process-wide, so removing this one keeps later adds at 0xE0000000 from meeting
  // ERROR_ALREADY_EXISTS.
  EXPECT_TRUE(VirtualFree(reserved, 0, MEM_RELEASE));
  EXPECT_TRUE(arena.Free(0, phys));
  EXPECT_TRUE(cehost::RemovePhysicalWindow(kWindow));
}

}  // namespace
