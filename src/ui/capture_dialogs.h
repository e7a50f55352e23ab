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
};

struct RealtimeTiming {
  int first_poll_ms = 500;
  int poll_every_ms = 1000;
};

class RealtimeDialog : public QDialog {
 public:
  void reject() override;  // Esc and the close button: absent, not false
  RealtimeDialog(std::function<RealtimeProgress()> poll, RealtimeTiming timing);
  /// Save (true), Cancel (false), or absent when the window was closed.
  std::optional<bool> answer() const { return answer_; }
  QString count_text() const;
  QString preview_text() const;
  QPushButton* save_button() const { return save_; }
  QPushButton* cancel_button() const { return cancel_; }
  /// @brief One poll now (the timer does this every second).
  void poll_once();

 protected:
 private:
  void relabel();
  void show_preview(const QString& line);
  std::function<RealtimeProgress()> poll_;
  RealtimeTiming timing_;
  QLabel* instructions_;
  QLabel* count_;
  QLabel* preview_;
  QPushButton* save_;
  QPushButton* cancel_;
  int last_count_ = 0;
  std::optional<bool> answer_;
};

/// @brief Runs the realtime window until the user ends it. Any failure answers false.
std::optional<bool> show_realtime_dialog(std::function<RealtimeProgress()> poll, RealtimeTiming timing = {});

/// @brief Messages over all batches, counting a message seen in several batches once and a
/// message repeated within one batch as often as it is repeated there.
int count_distinct_messages(const std::vector<std::vector<Message>>& batches);

struct ScrollSnapTiming {
  int first_request_ms = 300;
  int first_collect_ms = 2800;
  int collect_every_ms = 2500;
};

struct ScrollSnapAnswer {
  std::vector<std::vector<Message>> batches;
  bool ok = false;
};

class ScrollSnapDialog : public QDialog {
 public:
  ScrollSnapDialog(std::function<void()> request, std::function<std::optional<std::vector<Message>>()> collect,
                   ScrollSnapTiming timing);
  ScrollSnapAnswer answer() const { return {batches_, result() == QDialog::Accepted}; }
  QString count_text() const;
  QPushButton* save_button() const { return save_; }
  QPushButton* cancel_button() const { return cancel_; }
  /// @brief One collection now (the timer does this every 2.5 s).
  void collect_once();

 private:
  void relabel();
  std::function<void()> request_;
  std::function<std::optional<std::vector<Message>>()> collect_;
  QLabel* instructions_;
  QLabel* count_;
  QPushButton* save_;
  QPushButton* cancel_;
  std::vector<std::vector<Message>> batches_;
};

/// @brief Runs the Scroll & Snap window; the batches collected and whether to save. Any failure
/// answers no batches and false.
ScrollSnapAnswer show_scroll_snap_dialog(std::function<void()> request,
                                         std::function<std::optional<std::vector<Message>>()> collect,
                                         ScrollSnapTiming timing = {});

}  // namespace quillet::ui
