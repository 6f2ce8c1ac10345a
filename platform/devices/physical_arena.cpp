/*
 * Hands out page-sized blocks of the emulated physical memory from fixed pools; the memory is one
 * memory file mapped at a fixed address. Each pool's free space is a map from offset to extent
 * size. Allocate searches it first-fit, and Free merges a freed block with its neighbours. used_
 * records each allocated block with its pool for Free, MapRange and BytesInUse. All keys are
 * offsets into the arena: the physical address is kPhysicalBase plus the offset, the virtual one
 * base_ plus it. If the constructor cannot map the region, base_ stays null and allocation,
 * translation and mapping refuse.
 */
#include "cehost/physical_arena.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "cehost/virtual_memory.h"

namespace cehost {

PhysicalArena& PhysicalArena::Instance() {
  // Allocated and never deleted, so the arena stays mapped through static destruction; the local
  // static is initialised once even when first calls race.
  static PhysicalArena* arena = new PhysicalArena;
  return *arena;
}

PhysicalArena::PhysicalArena() {
  // A memory file rather than anonymous memory, so that KernelIoControl can map a range of it
  // a second time, at a virtual address a process reserved (MapInto).
  fd_ = memfd_create("cehost-physical-memory", MFD_CLOEXEC);
  void* const want = reinterpret_cast<void*>(kVirtualBase);
  void* p = MAP_FAILED;
  if (fd_ >= 0 && ftruncate(fd_, kSize) == 0)
    p = mmap(want, kSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE | MAP_FIXED_NOREPLACE,
             fd_, 0);
  // Kernels before 4.17 take the address as a hint only; a mapping elsewhere is no use.
  if (p != MAP_FAILED && p != want) {
    munmap(p, kSize);
    p = MAP_FAILED;
  }
  if (p == MAP_FAILED) {
    OutputDebugStringA("devices: cannot map the physical-memory arena at 0x20000000\r\n");
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return;
  }
  base_ = static_cast<BYTE*>(p);
  for (DWORD i = 0; i < kPoolCount; ++i) free_[i][kPools[i].offset] = kPools[i].size;
}

DWORD PhysicalArena::Allocate(DWORD pool, DWORD size, DWORD alignment) {
  // Alignment 0 passes the power-of-two test and, like any value below a page, is raised to a page
  // just below.
  if (pool >= kPoolCount || size == 0 || (alignment & (alignment - 1)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const uint64_t bytes = (uint64_t{size} + kPageSize - 1) & ~uint64_t{kPageSize - 1};
  const uint64_t align = std::max<uint64_t>(alignment, kPageSize);
  std::lock_guard<std::mutex> guard(lock_);
  if (base_ && bytes <= kPools[pool].size) {
    std::map<DWORD, DWORD>& extents = free_[pool];
    for (auto it = extents.begin(); it != extents.end(); ++it) {
      const uint64_t start = it->first, end = start + it->second;
      // Alignment is applied to the physical address: an extent at offset 0x1000 with 64 KiB
      // alignment gives physical 0x20010000, that is offset 0x10000.
      const uint64_t offset = ((kPhysicalBase + start + align - 1) & ~(align - 1)) - kPhysicalBase;
      if (offset + bytes > end) continue;
      extents.erase(it);
      // The gap before the aligned start and the rest after the block stay free as separate
      // extents.
      if (offset > start) extents[static_cast<DWORD>(start)] = static_cast<DWORD>(offset - start);
      if (end > offset + bytes)
        extents[static_cast<DWORD>(offset + bytes)] = static_cast<DWORD>(end - offset - bytes);
      used_[static_cast<DWORD>(offset)] = Block{static_cast<DWORD>(bytes), pool};
      return kPhysicalBase + static_cast<DWORD>(offset);
    }
  }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return 0;
}

bool PhysicalArena::Free(DWORD pool, DWORD physical) {
  std::lock_guard<std::mutex> guard(lock_);
  // Only the exact start of a block is found; an address inside a block, or below the arena, is
  // refused.
  auto block = physical >= kPhysicalBase ? used_.find(physical - kPhysicalBase) : used_.end();
  if (block == used_.end() || block->second.pool != pool) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  DWORD start = block->first, size = block->second.size;
  used_.erase(block);
  // Give the pages back (they read as zero when allocated again, through every mapping).
  // Done before the extent is free, so no new owner can have written to it yet.
  fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, start, size);

  std::map<DWORD, DWORD>& extents = free_[pool];
  // A following extent that starts where the block ends is absorbed: a block at 0x2000 of 0x1000
  // bytes with free 0x3000 of 0x5000 becomes 0x6000 free bytes.
  auto next = extents.lower_bound(start);
  if (next != extents.end() && next->first == start + size) {
    size += next->second;
    next = extents.erase(next);
  }
  if (next != extents.begin()) {
    auto prev = std::prev(next);
    // A preceding extent that ends at start takes the whole merged run, so no new key is made.
    if (prev->first + prev->second == start) {
      prev->second += size;
      return true;
    }
  }
  extents[start] = size;
  return true;
}

void* PhysicalArena::ToVirtual(DWORD physical) const {
  if (!base_ || physical < kPhysicalBase || physical - kPhysicalBase >= kSize) return nullptr;
  return base_ + (physical - kPhysicalBase);
}

DWORD PhysicalArena::ToPhysical(const void* address) const {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  if (!base_ || a < kVirtualBase || a - kVirtualBase >= kSize) return 0;
  return kPhysicalBase + static_cast<DWORD>(a - kVirtualBase);
}

void* PhysicalArena::MapRange(DWORD physical, DWORD size) const {
  if (!base_ || physical < kPhysicalBase) return nullptr;
  const uint64_t offset = physical - kPhysicalBase;
  std::lock_guard<std::mutex> guard(lock_);
  // Clamping keeps offsets past the arena in range; upper_bound and one step back give the block
  // with the greatest start at or below offset.
  auto block = used_.upper_bound(static_cast<DWORD>(std::min<uint64_t>(offset, kSize)));
  if (block == used_.begin()) return nullptr;
  --block;
  const uint64_t end = uint64_t{block->first} + block->second.size;
  // The whole range must end inside that block: a block at 0x1000 of 0x2000 bytes rejects offset
  // 0x2800 with size 0x1000, which ends at 0x3800.
  if (offset >= end || offset + size > end) return nullptr;
  return base_ + offset;
}

bool PhysicalArena::MapInto(DWORD physical, DWORD size, void* address) const {
  if (!base_ || physical < kPhysicalBase || size == 0 ||
      uint64_t{physical - kPhysicalBase} + size > kSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The file offset equals the arena offset, since the file is mapped from its start at base_.
  return MapIntoReservation(address, size, fd_, physical - kPhysicalBase);
}

DWORD PhysicalArena::BytesInUse(DWORD pool) const {
  std::lock_guard<std::mutex> guard(lock_);
  DWORD total = 0;
  // Walks every block of every pool, under the same lock as Allocate and Free.
  for (const auto& [offset, block] : used_)
    if (block.pool == pool) total += block.size;
  return total;
}

}  // namespace cehost
