// Cancellation context: a token that scans, cleans and downloads test between
// units of work. A derived context is cancelled when its parent is.
#pragma once

#include <atomic>
#include <memory>

namespace tidyhawk {

// Thread-safe: Cancel and Cancelled may be called from any thread.
class Context : public std::enable_shared_from_this<Context> {
 public:
  using Ptr = std::shared_ptr<Context>;

  // A root context, cancelled only by its own Cancel.
  static Ptr Background() { return Ptr(new Context(nullptr)); }

  // A child: cancelled when this one is, or by its own Cancel.
  Ptr Derive() { return Ptr(new Context(shared_from_this())); }

  void Cancel() noexcept { cancelled_.store(true, std::memory_order_release); }

  bool Cancelled() const noexcept {
    for (const Context* c = this; c; c = c->parent_.get())
      if (c->cancelled_.load(std::memory_order_acquire)) return true;
    return false;
  }

 private:
  explicit Context(Ptr parent) : parent_(std::move(parent)) {}

  std::atomic<bool> cancelled_{false};
  const Ptr parent_;
};

}  // namespace tidyhawk
