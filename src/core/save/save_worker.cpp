/*
 * Keeps the toolkit responsive while the calling thread waits, either for a worker thread to
 * finish or for a widget action that ends a pending save. Both waits work in short ticks, show
 * their window only after a delay, and hold it for a minimum time before closing. Window
 * operations run through guards that log exceptions, so a failing window does not end the wait. A
 * small mutex-guarded recorder carries one window call from one thread to another.
 */
#include "core/save/save_worker.h"

#include <exception>
#include <future>
#include <thread>

#include "common/text.h"
#include "core/log/crash_report.h"
#include "core/log/logger.h"
#include "core/save/save_mode.h"
#include "platform/thread_name.h"

namespace quillet {

namespace {

using Clock = std::chrono::steady_clock;
// Longest pause between two pumps in both waits.
constexpr auto kMainThreadTick = std::chrono::milliseconds(10);

// An exception from `op` must not escape: in `run_with_saving_dialog` it would unwind past a
// thread not yet joined, which terminates the program.
void call_quietly(const std::function<void()>& op, const char* what) {
  if (!op) return;
  try {
    op();
  } catch (...) {
    log_swallowed_exception(what);
  }
}

/// Waits until `deadline`, letting the toolkit run its events.
void pump_until(Clock::time_point deadline, const std::function<void()>& pump) {
  while (Clock::now() < deadline) {
    call_quietly(pump, "spinner pump failed");
    // The last sleep is cut to the time left: with 3 ms to go it sleeps 3 ms, not a full tick. If
    // the deadline passed meanwhile, the duration is not positive and the sleep returns at once.
    std::this_thread::sleep_for(std::min<Clock::duration>(kMainThreadTick, deadline - Clock::now()));
  }
}

}  // namespace

bool run_with_saving_dialog(const SpinnerOperations& spinner, const std::string& title, const std::string& body,
                            const std::function<void()>& work, SpinnerTiming timing) {
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  // `work` is captured by reference, which holds because the thread is joined before this function
  // returns.
  std::thread worker([&work, finished = std::move(finished)]() mutable {
    platform::set_current_thread_name(kSaveWorkerThreadName);
    run_thread_guarded(kSaveWorkerThreadName, work);
    finished.set_value();
  });
  const auto start = Clock::now();
  bool shown = false;
  Clock::time_point shown_at;
  // Wakes at once when the worker ends, else every tick to keep the toolkit responsive.
  while (done.wait_for(kMainThreadTick) != std::future_status::ready) {
    if (!shown && Clock::now() - start >= timing.show_after) {
      // Set before the show call, so a show that throws is not tried again and the minimum time
      // and close still apply.
      shown = true;
      shown_at = Clock::now();
      if (spinner.show) {
        try {
          spinner.show(title, body);
        } catch (...) {
          log_swallowed_exception("spinner show failed");
        }
      }
    }
    call_quietly(spinner.pump, "spinner pump failed");
  }
  worker.join();
  // With `show_after` 200 ms and `min_show` 500 ms, work ending at 250 ms returns at about 700 ms;
  // work ending at 150 ms returns without a window.
  if (shown) {
    pump_until(shown_at + timing.min_show, spinner.pump);
    call_quietly(spinner.close, "spinner close failed");
  }
  return shown;
}

void WindowCallRecorder::record(std::function<void()> call) {
  std::lock_guard lock(mutex_);
  if (!call_) call_ = std::move(call);
}

bool WindowCallRecorder::has_call() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(call_);
}

void WindowCallRecorder::replay() {
  std::function<void()> call;
  {
    // The call is taken out under the lock but made outside it, so it may itself use the recorder
    // without a deadlock.
    std::lock_guard lock(mutex_);
    call.swap(call_);
  }
  call_quietly(call, "recorded window call failed");
}

SavePendingResult wait_for_save_open(const std::function<std::vector<WidgetAction>()>& drain,
                                     const std::vector<WidgetAction>& initial_actions, int timeout_ms, int min_show_ms,
                                     const SavePendingWindowOperations& window, SavePendingTiming timing) {
  const auto start = Clock::now();
  bool shown = false;
  Clock::time_point shown_at;
  // Each way out of the wait passes through here, so a shown window gets closed whatever the
  // status.
  auto finish = [&](SavePendingResult result) {
    if (shown) {
      // A wait the person or the page ended closes at once; a snapshot keeps the window's minimum time.
      if (result.status != "abandoned" && result.status != "cancelled")
        pump_until(shown_at + std::chrono::milliseconds(min_show_ms), window.pump);
      call_quietly(window.close, "save-pending close failed");
    }
    return result;
  };
  // A check that throws counts as not cancelled, and the wait goes on.
  auto cancelled = [&] {
    try {
      return window.cancelled && window.cancelled();
    } catch (...) {
      log_swallowed_exception("save-pending cancel check failed");
      return false;
    }
  };
  try {
    std::vector<WidgetAction> actions = initial_actions;
    while (true) {
      // The first open or abandoned action in batch order decides the result; actions after it in
      // the same batch are not handled.
      for (const WidgetAction& action : actions) {
        const std::string event = ascii_lower(trim(action.event));
        if (event == "widget_save_open") return finish({"open", extract_widget_save_open_snapshot(action), ""});
        if (event == kSaveAbandonedAction) return finish({"abandoned", std::nullopt, ""});
        if (window.on_other_action) {
          try {
            window.on_other_action(action);
          } catch (...) {
            log_swallowed_exception("widget action inside save-pending wait failed");
          }
        }
      }
      if (cancelled()) return finish({"cancelled", std::nullopt, ""});
      // Tested after the actions, so an open in the last batch wins over the timeout, and a
      // timeout of 0 still examines the initial actions.
      if (Clock::now() - start >= std::chrono::milliseconds(timeout_ms)) return finish({"timeout", std::nullopt, ""});
      if (!shown && Clock::now() - start >= timing.show_after) {
        shown = true;
        shown_at = Clock::now();
        call_quietly(window.show, "save-pending show failed");
      }
      const auto next = Clock::now() + timing.drain_every;
      pump_until(next, window.pump);
      // Checked again before draining, so a cancel during the pump ends the wait without another
      // `drain` call.
      if (cancelled()) return finish({"cancelled", std::nullopt, ""});
      actions = drain ? drain() : std::vector<WidgetAction>{};
    }
  } catch (const std::exception& e) {
    return finish({"error", std::nullopt, utf8_truncate(e.what(), 600)});
  } catch (...) {
    return finish({"error", std::nullopt, "unknown error"});
  }
}

}  // namespace quillet
