// Ref<T>: holds one reference to a COM object (anything with Release) and releases it when
// it goes. The host programs, the graph, the tests and the benchmarks use it wherever a
// reference would otherwise be released by hand.
//
//   cehost::Ref<IPin> pin;
//   if (FAILED(filter->FindPin(u"Output", pin.out()))) return;   // out() receives a reference
//   cehost::Ref<IMediaSeeking> seeking;
//   pin->QueryInterface(IID_IMediaSeeking, seeking.void_out());
//   cehost::Ref<CMyFilter> mine(CMyFilter::Create());             // adopts a reference
//
// Threads: a Ref is not shared between threads; the object it holds may be.
#pragma once

#include <utility>

namespace cehost {

template <typename T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller holds (not an added one).
  explicit Ref(T* p) : p_(p) {}
  ~Ref() { reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }

  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // For a call that hands out a reference: releases what is held, then receives the new one.
  T** out() {
    reset();
    return &p_;
  }
  void** void_out() { return reinterpret_cast<void**>(out()); }

  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // Gives the reference to the caller, who releases it.
  [[nodiscard]] T* detach() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

}  // namespace cehost
