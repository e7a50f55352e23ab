#pragma once
// Running a save step on the worker thread "quillet-save" while the main thread keeps a spinner,
// and the waits whose windows come from the UI layer. Without a window operation the timing stays
// the same: the caller still returns only after the spinner's minimum display time.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/edition_profile/edition_profile.h"

namespace quillet {

inline constexpr const char* kSaveWorkerThreadName = "quillet-save";

/// @brief Runs `work` on the thread "quillet-save" (guarded: an escaping exception is logged) and
/// waits for it on the calling thread. The spinner shows when the work lasts longer than
/// `show_after` and then stays at least `min_show`. Answers whether the spinner was shown.
bool run_with_saving_dialog(const SpinnerOperations& spinner, const std::string& title, const std::string& body,
                            const std::function<void()>& work, SpinnerTiming timing = {});

/// @brief The first call of any recorded window operation, kept for the main thread.
class WindowCallRecorder {
 public:
  /// @brief Keeps `call` when nothing is recorded yet; later calls are dropped.
  void record(std::function<void()> call);
  bool has_call() const;
  /// @brief Makes the recorded call (failures ignored) and forgets it.
  void replay();

 private:
  mutable std::mutex mutex_;
  std::function<void()> call_;
};

/// @brief The save-pending window; every member may be empty (nothing shown).
struct SavePendingWindowOperations {
  std::function<void()> show;
  std::function<void()> pump;
  std::function<void()> close;
  /// Any widget action other than `widget_save_open` seen while waiting (the topmost toggle runs,
  /// the others bring the dialogs to the front).
  std::function<void(const WidgetAction& action)> on_other_action;
  /// Whether the person cancelled the wait (Esc or the window's close button).
  std::function<bool()> cancelled;
};

/// @brief The widget action that says the page of a pending save went away (its tab or the whole
/// browser closed): the extension posts it, and the program's own watch of the page adds it.
inline constexpr const char* kSaveAbandonedAction = "widget_save_abandoned";

/// @brief Waits for the `widget_save_open` that follows a `widget_save_pending`: the initial actions
/// first, then `drain` every `timing.drain_every`, up to `timeout_ms`. The window shows after
/// `timing.show_after` and then stays at least `min_show_ms`. Status "open" with that action's pushed snapshot,
/// "abandoned" when the page went away (`kSaveAbandonedAction`), "cancelled" by the person,
/// "timeout", or "error" with the reason. Abandoned and cancelled waits close the window at once.
SavePendingResult wait_for_save_open(const std::function<std::vector<WidgetAction>()>& drain,
                                     const std::vector<WidgetAction>& initial_actions, int timeout_ms, int min_show_ms,
                                     const SavePendingWindowOperations& window = {}, SavePendingTiming timing = {});

}  // namespace quillet
