// PHYS_MEM_REQUEST on "VCU1:": blocks from both pools, bad records refused with the result
// word left 0, and blocks freed when the handle that allocated them is closed.
#include <gtest/gtest.h>

#include <cstring>

#include "cehost/emulated_devices.h"
#include "cehost/physical_arena.h"
#include "records/phys_mem_request.h"

namespace {

using cehost::PhysicalArena;

// RegisterEmulatedDevices also returns true when the devices are already registered, so every test
// may call it.
HANDLE OpenVpu() {
  EXPECT_TRUE(cehost::RegisterEmulatedDevices());
  HANDLE h = CreateFileW(u"VCU1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  return h;
}

// The answers come back in the request record itself, and no output buffer is passed.
BOOL Send(HANDLE h, PHYS_MEM_REQUEST* r, DWORD size = sizeof(PHYS_MEM_REQUEST)) {
  return DeviceIoControl(h, IOCTL_PHYS_MEM_REQUEST, r, size, nullptr, 0, nullptr, nullptr);
}

TEST(PhysMemRequest, AllocatesFromEitherPoolAndFrees) {
  HANDLE h = OpenVpu();
  PhysicalArena& arena = PhysicalArena::Instance();
  const DWORD before0 = arena.BytesInUse(0), before1 = arena.BytesInUse(1);
  PHYS_MEM_REQUEST r0{0, PHYS_MEM_ALLOCATE, 0, 0, 100000, 0};
  PHYS_MEM_REQUEST r1{1, PHYS_MEM_ALLOCATE, 0, 0, 4096, 0};
  ASSERT_TRUE(Send(h, &r0));
  ASSERT_TRUE(Send(h, &r1));
  EXPECT_NE(r0.dwResult, 0u);
  EXPECT_NE(r1.dwResult, 0u);
  // A request for 100000 bytes is expected to cost a whole number of pages, 102400.
  EXPECT_EQ(arena.BytesInUse(0), before0 + 102400);
  EXPECT_EQ(arena.BytesInUse(1), before1 + 4096);
  // The test takes pool 0 to lie below kPhysicalBase plus 192 << 20 and pool 1 at or above it.
  EXPECT_LT(r0.dwPhysicalAddress, PhysicalArena::kPhysicalBase + (192u << 20)) << "pool 0";
  EXPECT_GE(r1.dwPhysicalAddress, PhysicalArena::kPhysicalBase + (192u << 20)) << "pool 1";
  // The virtual address must map back to the same physical address and must reach the last
  // requested byte.
  auto* p = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(r0.dwVirtualAddress));
  EXPECT_EQ(arena.ToPhysical(p), r0.dwPhysicalAddress);
  p[99999] = 7;  // the whole block is usable

  PHYS_MEM_REQUEST f0{0, PHYS_MEM_FREE, r0.dwPhysicalAddress, r0.dwVirtualAddress, 0, 0};
  PHYS_MEM_REQUEST f1{1, PHYS_MEM_FREE, r1.dwPhysicalAddress, r1.dwVirtualAddress, 0, 0};
  EXPECT_TRUE(Send(h, &f0));
  EXPECT_TRUE(Send(h, &f1));
  EXPECT_NE(f0.dwResult, 0u);
  EXPECT_EQ(arena.BytesInUse(0), before0);
  EXPECT_EQ(arena.BytesInUse(1), before1);
  CloseHandle(h);
}

TEST(PhysMemRequest, RefusesMalformedRequests) {
  HANDLE h = OpenVpu();
  // This block gives the free cases a real block to aim at, and CloseHandle releases it at the
  // end.
  PHYS_MEM_REQUEST block{0, PHYS_MEM_ALLOCATE, 0, 0, 8192, 0};
  ASSERT_TRUE(Send(h, &block));
  const DWORD before = PhysicalArena::Instance().BytesInUse(0);
  struct Case {
    const char* what;
    PHYS_MEM_REQUEST request;
    DWORD size;
    DWORD error;
  };
  // The free cases name the block's second page (not a block start), the wrong pool and the wrong
  // virtual address. Each is refused and the block stays.
  const Case cases[] = {
      {"short record", {0, PHYS_MEM_ALLOCATE, 0, 0, 4096, 0}, 20, ERROR_INVALID_PARAMETER},
      {"long record", {0, PHYS_MEM_ALLOCATE, 0, 0, 4096, 0}, 28, ERROR_INVALID_PARAMETER},
      {"no such pool", {2, PHYS_MEM_ALLOCATE, 0, 0, 4096, 0}, 24, ERROR_INVALID_PARAMETER},
      {"unknown command", {0, 7, 0, 0, 4096, 0}, 24, ERROR_INVALID_PARAMETER},
      {"zero bytes", {0, PHYS_MEM_ALLOCATE, 0, 0, 0, 0}, 24, ERROR_INVALID_PARAMETER},
      {"more than the pool", {1, PHYS_MEM_ALLOCATE, 0, 0, 0xFFFFF000u, 0}, 24, ERROR_NOT_ENOUGH_MEMORY},
      {"free of no block", {0, PHYS_MEM_FREE, block.dwPhysicalAddress + 4096, block.dwVirtualAddress + 4096, 0, 0},
       24, ERROR_INVALID_PARAMETER},
      {"free in the wrong pool", {1, PHYS_MEM_FREE, block.dwPhysicalAddress, block.dwVirtualAddress, 0, 0}, 24,
       ERROR_INVALID_PARAMETER},
      {"free with the wrong virtual address", {0, PHYS_MEM_FREE, block.dwPhysicalAddress, 0x1000, 0, 0}, 24,
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // The buffer is 28 bytes and zeroed, so the long case reads real memory and the result word
    // checked below starts at 0.
    BYTE record[28] = {};
    std::memcpy(record, &c.request, sizeof c.request);
    // Cleared so that a stale error cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_PHYS_MEM_REQUEST, record, c.size, nullptr, 0, nullptr, nullptr))
        << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    DWORD result;
    // The result word is the record's last four bytes, at offset 20.
    std::memcpy(&result, record + 20, 4);
    EXPECT_EQ(result, 0u) << c.what;
  }
  // before was taken after the block above was allocated, so only the refused cases are measured.
  EXPECT_EQ(PhysicalArena::Instance().BytesInUse(0), before) << "nothing allocated or freed";
  CloseHandle(h);
}

TEST(PhysMemRequest, ClosingTheHandleFreesWhatItHeld) {
  PhysicalArena& arena = PhysicalArena::Instance();
  const DWORD before = arena.BytesInUse(0);
  HANDLE a = OpenVpu(), b = OpenVpu();
  PHYS_MEM_REQUEST kept{0, PHYS_MEM_ALLOCATE, 0, 0, 4096, 0}, leaked = kept, shared = kept;
  ASSERT_TRUE(Send(a, &kept));
  ASSERT_TRUE(Send(a, &leaked));
  ASSERT_TRUE(Send(a, &shared));
  // Another handle of the same driver may free a block.
  PHYS_MEM_REQUEST free_shared{0, PHYS_MEM_FREE, shared.dwPhysicalAddress, shared.dwVirtualAddress, 0, 0};
  EXPECT_TRUE(Send(b, &free_shared));
  // Closing a frees kept and leaked, which were never freed, and brings pool 0 back to where it
  // started.
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_EQ(arena.BytesInUse(0), before);
  PHYS_MEM_REQUEST late{0, PHYS_MEM_FREE, kept.dwPhysicalAddress, kept.dwVirtualAddress, 0, 0};
  // kept's table entry went away when a was closed, so this free names no block.
  EXPECT_FALSE(Send(b, &late)) << "already freed with its handle";
  EXPECT_TRUE(CloseHandle(b));
}

}  // namespace
