/*
 * Calls travel through a locked queue as shared Call objects, so a submitter can give up waiting
 * while pump still holds a valid call to finish.
 */
#include "core/import/main_thread_queue.h"

#include "core/log/logger.h"

namespace quillet {

std::optional<std::any> MainThreadQueue::submit(Work work, std::chrono::milliseconds wait) {
  auto call = std::make_shared<Call>();
  call->work = std::move(work);
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  if (wait <= std::chrono::milliseconds::zero()) return std::nullopt;
  std::unique_lock lock(call->mutex);
  if (!call->done_signal.wait_for(lock, wait, [&] { return call->done; })) return std::nullopt;
  return call->result;
}

int MainThreadQueue::pump(int limit) {
  int ran = 0;
  while (ran < limit) {
    std::shared_ptr<Call> call;
    {
      // Held only while one call is taken out: the work runs unlocked and may itself queue more.
      std::lock_guard lock(mutex_);
      if (calls_.empty()) break;
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    std::optional<std::any> result;
    try {
      result = call->work();
    } catch (...) {
      log_swallowed_exception("main-thread call failed");
    }
    {
      // Setting done under the call's mutex keeps a waiter from missing the signal between its
      // check and its sleep.
      std::lock_guard lock(call->mutex);
      call->result = std::move(result);
      call->done = true;
    }
    call->done_signal.notify_all();
    ++ran;
  }
  return ran;
}

std::size_t MainThreadQueue::pending() const {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

}  // namespace quillet
