// Frame samples: the description set through IDecodedFrame, the interfaces a frame sample
// answers, and the release routine called on every last release (and only then).
#include <gtest/gtest.h>

#include <vector>

#include "allocator.h"
#include "physical_sample.h"

namespace {

struct ReleaseCall {
  HANDLE device;
  DWORD index;
};
std::vector<ReleaseCall> g_calls;

bool RecordRelease(HANDLE device, DWORD index) {
  g_calls.push_back({device, index});
  return true;
}

// An allocator that owns no samples: the frame sample under test goes back to its free list
// (ReleaseBuffer) like any sample and stays the test's to delete.
class HomeAllocator : public CBaseAllocator {
 public:
  HomeAllocator() : CBaseAllocator(NAME("home"), nullptr, nullptr) {}
  ~HomeAllocator() override {
    while (m_lFree.RemoveHead()) {
    }
  }
  void Free() override {}
  void TakeBack(CMediaSample* sample) {
    for (CMediaSample* s = m_lFree.Head(); s; s = CSampleList::Next(s))
      if (s == sample) {
        m_lFree.Remove(sample);
        return;
      }
  }
};

class FrameSampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    HRESULT hr = S_OK;
    allocator_ = new HomeAllocator;
    allocator_->NonDelegatingAddRef();
    sample_ = new physmem::CFrameSample(NAME("frame"), allocator_, &hr, buffer_, sizeof buffer_, 0x21000000);
  }
  void TearDown() override {
    allocator_->TakeBack(sample_);
    delete sample_;
    allocator_->NonDelegatingRelease();
  }

  // Hands the sample out as the allocator's GetBuffer would: off the free list, one reference.
  void HandOut() {
    allocator_->TakeBack(sample_);
    sample_->m_cRef = 1;
  }

  BYTE buffer_[64] = {};
  HomeAllocator* allocator_ = nullptr;
  physmem::CFrameSample* sample_ = nullptr;
};

TEST_F(FrameSampleTest, CarriesTheDescriptionAndAnswersEveryInterface) {
  HandOut();
  EXPECT_EQ(sample_->GetPhysicalAddress(), 0x21000000u);
  IDecodedFrame* frame = nullptr;
  ASSERT_EQ(sample_->QueryInterface(IID_IDecodedFrame, reinterpret_cast<void**>(&frame)), S_OK);
  EXPECT_EQ(frame->SetPlanes(0x22000000, 0x22010000, 0x22010000), S_OK);
  EXPECT_EQ(frame->SetFrameSize(176, 144), S_OK);
  EXPECT_EQ(frame->SetScanMode(2), S_OK);
  const RECT crop{0, 0, 8, 0};
  EXPECT_EQ(frame->SetCropRect(&crop), S_OK);
  EXPECT_EQ(frame->SetCropRect(nullptr), E_FAIL);

  EXPECT_EQ(sample_->GetPhysicalAddress(), 0x22000000u) << "the first plane becomes the address";
  EXPECT_EQ(sample_->Plane(1), 0x22010000u);
  EXPECT_EQ(sample_->Plane(2), 0x22010000u);
  EXPECT_EQ(sample_->StoredWidth(), 176);
  EXPECT_EQ(sample_->StoredHeight(), 144);
  EXPECT_EQ(sample_->ScanMode(), 2u);
  EXPECT_EQ(sample_->CropRect().right, 8);

  for (const IID* iid : {&IID_IMediaSample, &IID_IUnknown, &IID_IPhysicalMemorySample, &IID_IDecodedFrame}) {
    void* p = nullptr;
    ASSERT_EQ(frame->QueryInterface(*iid, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();
  }
  void* p = nullptr;
  EXPECT_EQ(sample_->QueryInterface(IID_IMemAllocator, &p), E_NOINTERFACE);
  frame->Release();
  EXPECT_TRUE(g_calls.empty()) << "no routine set";
  sample_->Release();
}

TEST_F(FrameSampleTest, CallsTheReleaseRoutineOnEveryLastRelease) {
  HandOut();
  HANDLE device = reinterpret_cast<HANDLE>(0x1234);
  ASSERT_EQ(sample_->SetReleaseCallback(RecordRelease, device, 5), S_OK);
  sample_->AddRef();
  sample_->Release();
  EXPECT_TRUE(g_calls.empty()) << "not the last reference";
  sample_->Release();
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].device, device);
  EXPECT_EQ(g_calls[0].index, 5u);

  // Used again without a new SetReleaseCallback: the same routine and index once more.
  HandOut();
  sample_->Release();
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].index, 5u);

  HandOut();
  sample_->SetReleaseCallback(nullptr, nullptr, 0);
  sample_->Release();
  EXPECT_EQ(g_calls.size(), 2u);
}

}  // namespace
