#pragma once
// The title confirmation dialog: the captured counts, the editable base name with the selected
// tags attached, the tag check boxes, OK and Cancel.
#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/title_tags.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quillet::ui {

struct TitlePromptRequest {
  std::string preview_title;
  std::optional<int> message_count;
  std::optional<int> captured_images;
  std::optional<int> total_images;
  std::optional<TitleTagOptions> tags;  // absent: read from the settings
  std::function<bool()> browser_alive;  // empty: always alive
  int browser_check_ms = 300;
  int hint_ms = 2000;
};

struct TitlePromptAnswer {
  bool ok = false;
  std::optional<std::string> title;
};

class TitleConfirmDialog : public QDialog {
 public:
  void accept() override;
  void reject() override;
  explicit TitleConfirmDialog(TitlePromptRequest request);
  TitlePromptAnswer answer() const { return answer_; }
  QLineEdit* entry() const { return entry_; }
  std::vector<QCheckBox*> tag_boxes() const { return boxes_; }
  QPushButton* select_all_link() const { return select_all_; }
  QPushButton* clear_link() const { return clear_; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* cancel_button() const { return cancel_; }
  /// @brief The invalid-character hint, while it shows.
  QWidget* hint() const;
  QString info_text() const;
  /// @brief Places the window: at least 560 wide, at the position remembered under
  /// `save_progress_popup` (else centred), kept inside the screens.
  void place();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void relabel();
  void keep_height_to_content();
  void entry_edited(const QString& text);
  void sync_entry();
  void sync_boxes();
  void show_hint();
  void close_cancelled();
  TitlePromptRequest request_;
  TitleTagEditor editor_;
  TitlePromptAnswer answer_;
  QLabel* info_ = nullptr;
  QLabel* captured_ = nullptr;
  QLabel* label_;
  QLineEdit* entry_;
  QLabel* tags_heading_ = nullptr;
  QLabel* no_tags_ = nullptr;
  std::vector<QCheckBox*> boxes_;
  QPushButton* select_all_;
  QPushButton* clear_;
  QPushButton* ok_;
  QPushButton* cancel_;
  QLabel* hint_;
  QTimer* hint_timer_;
};

/// @brief (true, preview) at once when TITLE_CONFIRM is off; else the dialog's answer. A failure
/// while building or running answers (true, preview) so the save goes on. The tag options are
/// read from the settings when the request has none.
TitlePromptAnswer confirm_title_prompt(TitlePromptRequest request);

}  // namespace quillet::ui
