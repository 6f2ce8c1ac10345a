// Helpers for tests that run graphs (library cehost_graph_testsupport): PCM types and test
// signals, a clock the test moves by hand, waiting for a condition, and the graph's events.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "com_ref.h"
#include "filter_graph.h"
#include "mtype.h"
#include "pcm_format.h"
#include "refclock.h"

namespace cehost::test {

// The media type of 16-bit (or `bits`) PCM at this rate and channel count.
inline CMediaType PcmType(DWORD rate, WORD channels, WORD bits = 16) {
  CMediaType mt;
  EXPECT_EQ(MediaTypeFromPcmFormat(PcmWaveFormat(rate, channels, bits), &mt), S_OK);
  return mt;
}

// Bytes 0, 1, 2, ... (mod 251, so that pieces and offsets show in the data).
inline std::vector<BYTE> Ramp(size_t n, size_t from = 0) {
  std::vector<BYTE> bytes(n);
  for (size_t i = 0; i < n; i++) bytes[i] = static_cast<BYTE>((from + i) % 251);
  return bytes;
}

// A reference clock whose time the test sets.
class ManualClock : public CBaseReferenceClock {
 public:
  ManualClock() : CBaseReferenceClock(nullptr, nullptr, nullptr) {}
  REFERENCE_TIME GetPrivateTime() override { return now_; }
  void Set(REFERENCE_TIME t) {
    now_ = t;
    TriggerThread();
  }
  void Advance(REFERENCE_TIME by) { Set(now_ + by); }
  // A new clock with one reference.
  static ManualClock* Create() {
    auto* c = new ManualClock();
    c->NonDelegatingAddRef();
    return c;
  }

 private:
  std::atomic<REFERENCE_TIME> now_{1000000000};
};

// Polls until the condition holds; false after the timeout.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The events queued so far (without waiting).
inline std::vector<LONG> DrainEvents(FilterGraph* graph) {
  std::vector<LONG> codes;
  LONG code;
  LONG_PTR p1, p2;
  while (graph->GetEvent(&code, &p1, &p2, 0) == S_OK) codes.push_back(code);
  return codes;
}

// The parameters of every queued event with this code (the others are dropped).
inline std::vector<std::pair<LONG_PTR, LONG_PTR>> DrainEventsOf(FilterGraph* graph, LONG wanted) {
  std::vector<std::pair<LONG_PTR, LONG_PTR>> found;
  LONG code;
  LONG_PTR p1, p2;
  while (graph->GetEvent(&code, &p1, &p2, 0) == S_OK)
    if (code == wanted) found.emplace_back(p1, p2);
  return found;
}

}  // namespace cehost::test
