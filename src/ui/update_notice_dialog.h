#pragma once
// The update notice: the new and the installed version, the summary, one button per store page
// (opened in the default browser), "don't notify me about this version again" and Close.
#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace quillet::ui {

inline constexpr const char* kUpdateNoticeWindow = "update_notice_dialog";

class UpdateNoticeDialog : public QDialog {
 public:
  /// @brief `document` with `latest_version` as this edition's version text; `current` empty
  /// shows "?". `parent` null: a window of its own; else a child window modal to it.
  UpdateNoticeDialog(const Json& document, const std::string& current, QWidget* parent = nullptr);
  /// @brief Whether the box was ticked when the notice closed (by Close or the window's close).
  bool dismissed() const { return dismissed_; }

  QLabel* header() const { return header_; }
  QLabel* summary() const { return summary_; }  // null without a summary
  QLabel* hint() const { return hint_; }        // null without store buttons
  const std::vector<QPushButton*>& store_buttons() const { return store_buttons_; }
  QCheckBox* dismiss_box() const { return dismiss_box_; }
  QPushButton* close_button() const { return close_button_; }

  void done(int result) override;

 private:
  void fit_wrapped_texts();

  QLabel* header_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* hint_ = nullptr;
  std::vector<QPushButton*> store_buttons_;
  QCheckBox* dismiss_box_ = nullptr;
  QPushButton* close_button_ = nullptr;
  bool dismissed_ = false;
};

/// @brief Shows the notice and waits until it is closed; true when the user ticked the box.
/// Throws when the window cannot be made (the caller logs it).
bool show_update_notice_dialog(const Json& document, const std::string& current = {}, QWidget* parent = nullptr);

}  // namespace quillet::ui
