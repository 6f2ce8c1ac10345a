// The physical-memory allocators: SetProperties arithmetic and refusals, the block layout
// (strides, prefix, the input allocator's work area), pools and sample classes, commit of zero
// buffers, and memory given back only when every sample is home.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "cehost/emulated_devices.h"
#include "com_ref.h"
#include "cehost/physical_arena.h"
#include "fileapi.h"
#include "physical_allocator.h"
#include "physical_sample.h"

namespace {

using cehost::PhysicalArena;
using physmem::CDriverAllocator;

// Pool 1 memory begins 192 MiB above the arena's physical base, so a sample's physical address
// shows which pool served it.
constexpr DWORD kPool1Start = PhysicalArena::kPhysicalBase + (192u << 20);

class PhysicalAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered before opening, so "VCU1:" resolves to the emulated driver that serves
    // PHYS_MEM_REQUEST.
    ASSERT_TRUE(cehost::RegisterEmulatedDevices());
    device_ = CreateFileW(u"VCU1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device_, INVALID_HANDLE_VALUE);
  }
  // Allocators only borrow this handle. Each test's Ref holders are destroyed at the end of its
  // body, before this runs.
  void TearDown() override { CloseHandle(device_); }

  // A new allocator of type T with one reference, on this test's device.
  template <typename T>
  T* Make() {
    HRESULT hr = S_OK;
    T* allocator = new T(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    // Gives the new object the single reference the caller takes over.
    allocator->NonDelegatingAddRef();
    allocator->SetDeviceHandle(device_);
    return allocator;
  }

  HANDLE device_ = INVALID_HANDLE_VALUE;
};


TEST_F(PhysicalAllocatorTest, SetPropertiesRoundsAndRefuses) {
  cehost::Ref<physmem::VideoAllocator> allocator(Make<physmem::VideoAllocator>());
  struct Case {
    ALLOCATOR_PROPERTIES request;
    HRESULT result;
    LONG grantedSize;
  };
  // Each request is {count, size, alignment, prefix}. Alignments 0 and 24 are not powers of two;
  // 0x10000 with alignment 0x10000 stays 0x10000.
  const Case cases[] = {
      {{3, 100, 16, 8}, S_OK, 104},  // 8 + 100 rounded up to 112, less the prefix
      {{2, 100, 1, 0}, S_OK, 100},
      {{1, 0x10000, 0x10000, 0}, S_OK, 0x10000},
      {{3, 100, 0, 0}, VFW_E_BADALIGN, 0},
      {{3, 100, 0x20000, 0}, VFW_E_BADALIGN, 0},  // above the allocation granularity
      {{3, 100, 24, 0}, VFW_E_BADALIGN, 0},
      {{-1, 100, 16, 0}, E_INVALIDARG, 0},
      {{1, 0x7FFFFFF0, 32, 0}, E_INVALIDARG, 0},  // does not fit once rounded
  };
  for (const Case& c : cases) {
    // Filled with 9s so each refusal proves SetProperties cleared it; grantedSize is 0 for every
    // failure.
    ALLOCATOR_PROPERTIES request = c.request, actual{9, 9, 9, 9};
    EXPECT_EQ(allocator->SetProperties(&request, &actual), c.result) << c.request.cbBuffer << "/" << c.request.cbAlign;
    EXPECT_EQ(actual.cbBuffer, c.grantedSize);
    if (c.result == S_OK) {
      EXPECT_EQ(actual.cBuffers, c.request.cBuffers);
      EXPECT_EQ(actual.cbAlign, c.request.cbAlign);
      EXPECT_EQ(actual.cbPrefix, c.request.cbPrefix);
    }
  }
  ALLOCATOR_PROPERTIES request{2, 100, 1, 0};
  // A null pActual is refused before any property changes.
  EXPECT_EQ(allocator->SetProperties(&request, nullptr), E_POINTER);

  // Committed, and later with a sample still out.
  ALLOCATOR_PROPERTIES actual;
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);
  IMediaSample* sample = nullptr;
  // This sample, held across Decommit, keeps the free list short of the allocated count.
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  allocator->Decommit();
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
  sample->Release();
  // Releasing the last sample completes the delayed Free, so properties can be set again.
  EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
}

TEST_F(PhysicalAllocatorTest, InputBuffersAreStridesWithAPrefixAndAWorkAreaBehind) {
  PhysicalArena& arena = PhysicalArena::Instance();
  const DWORD before = arena.BytesInUse(0);
  cehost::Ref<physmem::VideoInputAllocator> allocator(Make<physmem::VideoInputAllocator>());
  // Requests a stride of 8 + 100 rounded up to 112 at alignment 16, which grants 104 bytes per
  // buffer.
  ALLOCATOR_PROPERTIES request{3, 100, 16, 0}, actual;  // the prefix becomes 8 whatever is asked
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  EXPECT_EQ(actual.cbPrefix, 8);
  EXPECT_EQ(actual.cbBuffer, 104);
  ASSERT_EQ(allocator->Commit(), S_OK);
  // 3 × 112 = 336 buffer bytes plus the 0xC0000 work area, rounded up to 4096-byte units, is the
  // expected growth of pool 0.
  EXPECT_EQ(arena.BytesInUse(0) - before, (336u + 0xC0000u + 4095u) / 4096u * 4096u);

  IPhysicalMemoryAllocator* physical = nullptr;
  ASSERT_EQ(allocator->QueryInterface(IID_IPhysicalMemoryAllocator, reinterpret_cast<void**>(&physical)), S_OK);
  DWORD base = 0, virtualBase = 0, total = 0;
  ASSERT_EQ(physical->GetPhysicalBase(&base), S_OK);
  ASSERT_EQ(physical->GetVirtualBase(&virtualBase), S_OK);
  ASSERT_EQ(physical->GetTotalSize(&total), S_OK);
  EXPECT_EQ(total, 336u) << "the work area is not counted";
  EXPECT_EQ(physical->GetTotalSize(nullptr), E_FAIL);
  // The virtual base maps back to the physical base, so both name one block.
  EXPECT_EQ(arena.ToPhysical(reinterpret_cast<void*>(static_cast<uintptr_t>(virtualBase))), base);
  EXPECT_NE(arena.MapRange(base + total, 0xC0000), nullptr) << "work area inside the block";

  std::vector<IMediaSample*> samples(3);
  std::vector<std::pair<DWORD, DWORD>> layout;  // (virtual, physical) per sample
  // Samples come out in no order the test relies on, so the addresses are sorted before the
  // strides are checked.
  for (IMediaSample*& s : samples) {
    ASSERT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    EXPECT_EQ(s->GetSize(), 104);
    IPhysicalMemorySample* ps = nullptr;
    ASSERT_EQ(s->QueryInterface(IID_IPhysicalMemorySample, reinterpret_cast<void**>(&ps)), S_OK);
    layout.emplace_back(static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)), ps->GetPhysicalAddress());
    ps->Release();
  }
  std::sort(layout.begin(), layout.end());
  for (DWORD i = 0; i < 3; i++) {
    // Sample i begins 8 bytes into stride i of 112 bytes, at the same offset in both address
    // spaces.
    EXPECT_EQ(layout[i].first, virtualBase + 112 * i + 8);
    EXPECT_EQ(layout[i].second, base + 112 * i + 8);
  }

  // Decommitted with samples out: the block stays until the last one comes home.
  allocator->Decommit();
  // Decommit alone keeps the block while samples are out.
  EXPECT_EQ(physical->GetPhysicalBase(&base), S_OK);
  for (IMediaSample* s : samples) s->Release();
  // The last Release runs the delayed Free: the base is cleared and pool 0 is back to its starting
  // use.
  EXPECT_EQ(physical->GetPhysicalBase(&base), E_FAIL);
  EXPECT_EQ(arena.BytesInUse(0), before);
  physical->Release();
}

TEST_F(PhysicalAllocatorTest, EachAllocatorHasItsPoolAndSampleClass) {
  cehost::Ref<CDriverAllocator> frames(Make<physmem::VideoAllocator>());
  cehost::Ref<CDriverAllocator> images(Make<physmem::LCDImageAllocator>());
  for (CDriverAllocator* allocator : {frames.get(), images.get()}) {
    // Same request for both, so only pool and sample class differ.
    ALLOCATOR_PROPERTIES request{2, 4096, 1, 0}, actual;
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    IPhysicalMemorySample* ps = nullptr;
    ASSERT_EQ(sample->QueryInterface(IID_IPhysicalMemorySample, reinterpret_cast<void**>(&ps)), S_OK);
    IDecodedFrame* frame = nullptr;
    const HRESULT hasFrame = sample->QueryInterface(IID_IDecodedFrame, reinterpret_cast<void**>(&frame));
    if (allocator == frames.get()) {
      // A pool 0 block lies below kPool1Start; a pool 1 block lies at or above it.
      EXPECT_LT(ps->GetPhysicalAddress(), kPool1Start);
      ASSERT_EQ(hasFrame, S_OK);
      frame->Release();
    } else {
      EXPECT_GE(ps->GetPhysicalAddress(), kPool1Start);
      // An image sample offers a physical address but no IDecodedFrame.
      EXPECT_EQ(hasFrame, E_NOINTERFACE);
      EXPECT_NE(dynamic_cast<physmem::CImageSample*>(sample), nullptr);
    }
    ps->Release();
    sample->Release();
    allocator->Decommit();
  }
}

TEST_F(PhysicalAllocatorTest, CommitWithoutBuffersOrDeviceAllocatesNothing) {
  PhysicalArena& arena = PhysicalArena::Instance();
  const DWORD before = arena.BytesInUse(0);
  cehost::Ref<physmem::VideoAllocator> allocator(Make<physmem::VideoAllocator>());
  IPhysicalMemoryAllocator* physical = nullptr;
  ASSERT_EQ(allocator->QueryInterface(IID_IPhysicalMemoryAllocator, reinterpret_cast<void**>(&physical)), S_OK);
  DWORD base = 0;
  EXPECT_EQ(physical->GetPhysicalBase(&base), E_FAIL) << "never committed";

  // With zero count and size, Commit succeeds without a block, and a GetBuffer that may not wait
  // times out.
  ALLOCATOR_PROPERTIES none{0, 0, 1, 0}, actual;
  ASSERT_EQ(allocator->SetProperties(&none, &actual), S_OK);
  EXPECT_EQ(allocator->Commit(), S_OK);
  EXPECT_EQ(arena.BytesInUse(0), before);
  EXPECT_EQ(physical->GetPhysicalBase(&base), E_FAIL);
  IMediaSample* sample = nullptr;
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  allocator->Decommit();

  // Without a device, or with the driver refusing, Commit fails and nothing is held.
  ALLOCATOR_PROPERTIES some{2, 4096, 1, 0};
  ASSERT_EQ(allocator->SetProperties(&some, &actual), S_OK);
  // A null handle makes the request fail before any driver call, so Alloc reports E_OUTOFMEMORY.
  allocator->SetDeviceHandle(nullptr);
  EXPECT_EQ(allocator->Commit(), E_OUTOFMEMORY);
  allocator->SetDeviceHandle(device_);
  // Each 0x7FFF0000 buffer fits 32 bits, so SetProperties accepts it. But 4 × 0x7FFF0000 =
  // 0x1FFFC0000 exceeds UINT32_MAX, so Alloc refuses it before asking the driver.
  ALLOCATOR_PROPERTIES huge{4, 0x7FFF0000, 1, 0};
  ASSERT_EQ(allocator->SetProperties(&huge, &actual), S_OK);
  EXPECT_EQ(allocator->Commit(), E_OUTOFMEMORY);
  // The refused Alloc left no block, so the getters answer E_FAIL and pool 0 is unchanged.
  EXPECT_EQ(physical->GetTotalSize(&base), E_FAIL);
  EXPECT_EQ(arena.BytesInUse(0), before);
  physical->Release();
}

}  // namespace
