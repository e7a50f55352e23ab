#pragma once
// The two windows that stay open while the extension keeps delivering messages: realtime capture
// (the user goes on chatting; a poll every second reports the count and the last message) and
// Scroll & Snap (the user scrolls; every 2.5 s the visible messages are asked for and collected).
#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/model/message.h"

class QLabel;
class QPushButton;

namespace quillet::ui {

/// @brief What one realtime poll reports: the count, and the role and text (one line, already
/// short) of the last message when known.
struct RealtimeProgress {
  int count = 0;
  std::string tail_role;
  std::string tail_text;
  bool answer_in_progress = false;
  bool journal_on = true;
};

struct RealtimeTiming {
  int first_poll_ms = 500;
  int poll_every_ms = 1000;
  int answer_wait_ms = 60000;  // Save waits this long for an answer being written, like the widget's save
};

/// While the crash journal is off the window says that a crash would lose the capture and offers
/// to turn it on. Save while the last answer is still being written waits for it (at most
/// `answer_wait_ms`), then saves.
class RealtimeDialog : public QDialog {
 public:
  void reject() override;  // Esc and the close button: absent, not false
  RealtimeDialog(std::function<RealtimeProgress()> poll, RealtimeTiming timing,
                 std::function<void()> turn_journal_on = {});
  /// Save (true), Cancel (false), or absent when the window was closed.
  std::optional<bool> answer() const { return answer_; }
  QString count_text() const;
  QString preview_text() const;
  QString notice_text() const;  // the journal and answer notices in view, empty when none
  QPushButton* save_button() const { return save_; }
  QPushButton* cancel_button() const { return cancel_; }
  QPushButton* journal_button() const { return journal_; }
  /// @brief One poll now (the timer does this every second).
  void poll_once();

 private:
  void relabel();
  void show_preview(const QString& line);
  void press_save();
  void finish_save();
  std::function<RealtimeProgress()> poll_;
  RealtimeTiming timing_;
  std::function<void()> turn_journal_on_;
  QLabel* instructions_;
  QLabel* count_;
  QLabel* preview_;
  QLabel* journal_notice_;
  QLabel* answer_notice_;
  QPushButton* journal_;
  QPushButton* save_;
  QPushButton* cancel_;
  RealtimeProgress last_;
  bool waiting_for_answer_ = false;
  std::optional<bool> answer_;
};

/// @brief Runs the realtime window until the user ends it. Any failure answers false.
std::optional<bool> show_realtime_dialog(std::function<RealtimeProgress()> poll, RealtimeTiming timing = {},
                                         std::function<void()> turn_journal_on = {});

struct ScrollSnapTiming {
  int first_request_ms = 300;
  int first_collect_ms = 2800;
  int collect_every_ms = 2500;
};

/// @brief What one collection reports: the messages merged so far, and whether they start at the
/// first turn of the conversation.
struct ScrollSnapCount {
  int captured = 0;
  bool top_reached = false;
};

/// Save while the capture does not start at the first turn does not save at once: the window says
/// so and offers to keep scrolling or to save anyway; the warning goes when the top is reached.
class ScrollSnapDialog : public QDialog {
 public:
  ScrollSnapDialog(std::function<void()> request, std::function<std::optional<ScrollSnapCount>()> collect,
                   ScrollSnapTiming timing);
  bool saved() const { return result() == QDialog::Accepted; }
  QString count_text() const;
  QString warning_text() const;  // empty while no warning shows
  QPushButton* save_button() const { return save_; }
  QPushButton* cancel_button() const { return cancel_; }
  QPushButton* keep_scrolling_button() const { return keep_scrolling_; }
  /// @brief One collection now (the timer does this every 2.5 s).
  void collect_once();

 private:
  void relabel();
  void press_save();
  void show_not_at_top(bool shown);
  std::function<void()> request_;
  std::function<std::optional<ScrollSnapCount>()> collect_;
  QLabel* instructions_;
  QLabel* count_;
  QLabel* warning_;
  QPushButton* save_;
  QPushButton* cancel_;
  QPushButton* keep_scrolling_;
  ScrollSnapCount last_;
};

/// @brief Runs the Scroll & Snap window; whether the user saved. Any failure answers false.
bool show_scroll_snap_dialog(std::function<void()> request, std::function<std::optional<ScrollSnapCount>()> collect,
                             ScrollSnapTiming timing = {});

}  // namespace quillet::ui
