#pragma once
// The window operations an edition offers the shared core, in one table. The core calls them from
// the save pipeline and the widget dispatcher; the edition fills them where it assembles its
// dialogs. An empty member shows nothing (the message box falls back to the native box).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/model/message.h"
#include "core/receiver/receiver_event.h"
#include "platform/message_box.h"

namespace quillet {

/// @brief One widget button press is the event exactly as the receiver queued it: the name and
/// the whole posted body in `body`.
using WidgetAction = ReceiverEvent;

/// @brief Answer of the title confirmation dialog: OK or not, and the confirmed title.
struct TitlePromptResult {
  bool ok = false;
  std::optional<std::string> title;
};

/// @brief What the scroll-snap window shows after a collection: the messages merged so far and
/// whether they start at the first turn of the conversation.
struct ScrollSnapProgress {
  int captured = 0;
  bool top_reached = false;
};

/// @brief What the realtime dialog shows after each poll.
struct RealtimePollResult {
  int count = 0;
  std::string tail_role;
  std::string tail_text;            // trimmed, one line, at most 40 characters
  bool answer_in_progress = false;  // the last answer is still being written
  bool journal_on = true;           // false: a crash would lose the capture
};

/// @brief How the save-pending wait ended.
struct SavePendingResult {
  std::string status;            // "open", "timeout" or "error"
  std::optional<Json> snapshot;  // the pushed snapshot of the `widget_save_open` that ended it
  std::string reason;            // for "error"
};

using MessageBoxOperation = platform::MessageBoxOperation;
/// preview title, message count, captured images, total images
using TitlePromptOperation =
    std::function<TitlePromptResult(const std::string& preview_title, std::optional<int> message_count,
                                    std::optional<int> captured_images, std::optional<int> total_images)>;
/// poll, turn the crash journal on -> Save (true), Cancel (false) or window closed (absent)
using RealtimeDialogOperation =
    std::function<std::optional<bool>(std::function<RealtimePollResult()> poll, std::function<void()> turn_journal_on)>;
/// request (ask the extension for the loaded turns), collect (merge the newest batch since the last
/// call; absent when none arrived) -> whether the user saved
using ScrollSnapDialogOperation =
    std::function<bool(std::function<void()> request, std::function<std::optional<ScrollSnapProgress>()> collect)>;
/// drain, initial actions, time limit (ms), minimum display (ms)
using SavePendingDialogOperation =
    std::function<SavePendingResult(std::function<std::vector<WidgetAction>()> drain,
                                    const std::vector<WidgetAction>& initial_actions, int timeout_ms, int min_show_ms)>;

/// @brief The spinner window shown while a save step runs on the worker; every member may be empty.
struct SpinnerOperations {
  std::function<void(const std::string& title, const std::string& body)> show;
  std::function<void()> pump;  // runs the toolkit's pending events while the main thread waits
  std::function<void()> close;
};

/// @brief Every window the core can open. A new dialog is one member here, filled by the edition.
struct Dialogs {
  // Boxes and notices.
  MessageBoxOperation show_tk_messagebox;                                        // empty: the native top-most box
  std::function<void(const std::string& turns_text)> show_save_complete_notice;  // "n of m turns" or empty
  std::function<void()> show_pdf_dependency_warning;
  std::function<void()> show_bridge_extension_disabled_dialog;
  std::function<void()> show_extension_setup_guide_if_needed;

  // The windows of a save.
  TitlePromptOperation confirm_title_prompt;
  std::function<std::optional<std::string>()> get_last_selected_tags_formatted;
  RealtimeDialogOperation show_realtime_dialog;
  ScrollSnapDialogOperation show_scroll_snap_dialog;
  SavePendingDialogOperation show_save_pending_dialog;
  SpinnerOperations spinner;

  // The settings window and the open dialogs as a whole.
  std::function<bool()> show_settings_panel;  // true when the user applied
  std::function<void()> lift_all_dialog_roots;
  std::function<void(bool topmost)> apply_topmost_to_all;
};

}  // namespace quillet
