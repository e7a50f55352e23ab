#pragma once
// The recovery dialog: one row per crash buffer left behind (title, first user words, times and
// count), and the choice to save, discard or keep them for later.
#include <QDialog>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/save/crash_buffer/crash_buffer.h"
#include "core/save/recovery.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace quillet::ui {

/// @brief The start stamp of a buffer's name (e.g. 2025-01-31T140509Z) as local "YYYY-MM-DD HH:MM";
/// a stamp that cannot be read is given back unchanged.
std::string format_buffer_start(const std::string& stamp);
/// @brief A time as local "YYYY-MM-DD HH:MM".
std::string format_local_minutes(std::chrono::system_clock::time_point time);

/// @brief What one row shows.
struct RecoveryRow {
  std::filesystem::path path;
  std::string title;
  std::optional<std::string> excerpt;  // absent: "(no preview available)"
  std::string meta;
};
/// @brief The row of one buffer from its restored records.
RecoveryRow describe_buffer(const BufferInfo& info, const std::vector<Json>& records);

/// @brief Asked before discarding: the number of checked rows -> yes.
using DiscardConfirmFn = std::function<bool(QWidget* owner, int count)>;

class RecoveryDialog : public QDialog {
 public:
  void reject() override;  // closing acts as Later
  RecoveryDialog(std::vector<RecoveryRow> rows, QWidget* parent, DiscardConfirmFn confirm = {});
  ~RecoveryDialog() override;
  RecoveryDecision decision() const { return decision_; }
  std::vector<QCheckBox*> row_boxes() const { return boxes_; }
  QPushButton* button(const char* key) const;  // by translation key, e.g. "recovery.later"
  QScrollArea* list() const { return list_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void relabel();
  void decide(bool save);
  std::vector<std::filesystem::path> paths(bool checked) const;
  std::vector<RecoveryRow> rows_;
  DiscardConfirmFn confirm_;
  RecoveryDecision decision_;
  QLabel* description_;
  QScrollArea* list_;
  std::vector<QCheckBox*> boxes_;
  std::vector<QLabel*> titles_untitled_;
  std::vector<std::pair<const char*, QPushButton*>> buttons_;
};

/// @brief Offers the manager's orphans and answers the decision; no orphan: empty lists and no
/// window. `parent`: the owning window (modal to it), or null for a window of its own.
RecoveryDecision show_recovery_dialog(const BufferManager& manager, QWidget* parent = nullptr,
                                      DiscardConfirmFn confirm = {});

}  // namespace quillet::ui
