#pragma once
// A value installed once at start-up (a hook, a clock, an edition's parameter) and read from any thread.
#include <mutex>
#include <utility>

namespace quillet {

template <class T>
class Installed {
 public:
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  /// @brief A copy, so the caller uses it outside the lock.
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace quillet
