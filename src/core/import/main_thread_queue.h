#pragma once
// Work that request threads hand to the main thread (the only thread that may create windows), run by
// the main loop a few calls per pass.
#include <any>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quillet {

class MainThreadQueue {
 public:
  using Work = std::function<std::any()>;

  /// @brief Queues `work`. With a wait of zero or less returns nothing at once; otherwise waits up to
  /// `wait` for it and returns its result, or nothing when it failed or did not finish in time (it
  /// still runs later; its result is dropped).
  std::optional<std::any> submit(Work work, std::chrono::milliseconds wait);
  /// @brief Runs up to `limit` queued calls in order on the calling thread; returns how many ran.
  int pump(int limit = 4);
  std::size_t pending() const;

 private:
  struct Call {
    Work work;
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    std::optional<std::any> result;
  };
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<Call>> calls_;
};

}  // namespace quillet
