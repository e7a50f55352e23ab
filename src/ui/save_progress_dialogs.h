#pragma once
// The windows of a one-shot save: the progress popup (save-pending wait and spinner), the
// save-complete notice and the PDF dependency warning. All of them appear at the place remembered
// under `save_progress_popup`, so the windows of one save follow each other at one spot.
#include <QDialog>
#include <filesystem>
#include <functional>
#include <string>

#include "core/save/save_worker.h"

class QLabel;
class QProgressBar;
class QTimer;
class QEnterEvent;

namespace quillet::ui {

inline constexpr const char* kSaveProgressPopup = "save_progress_popup";

/// @brief The text and an endless bar; it closes when the work or the wait ends. The spinner
/// cannot be closed by the user (Esc and the close button do nothing: the work runs on); a popup
/// given a cancel operation (the save-pending wait) runs it on Esc or the close button and closes.
class ProgressPopup : public QDialog {
 public:
  ProgressPopup(const std::string& title, const std::string& body);
  void finish();
  void set_on_cancel(std::function<void()> on_cancel) { on_cancel_ = std::move(on_cancel); }
  QString body_text() const;

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* body_;
  QProgressBar* bar_;
  bool finishing_ = false;
  std::function<void()> on_cancel_;
};

/// @brief The spinner behind `run_with_saving_dialog`: a progress popup shown by `show`, kept
/// painting by `pump`, closed by `close`.
SpinnerOperations make_spinner_operations();
/// @brief The save-pending window for `wait_for_save_open`; widget buttons other than the awaited
/// one go through the in-dialog rule (pin toggles, others lift the dialogs); Esc and the close
/// button cancel the wait.
SavePendingWindowOperations make_save_pending_window();
/// @brief The progress popup that is open now, if any (tests and screenshots).
ProgressPopup* open_progress_popup();

struct SaveCompleteNoticeOptions {
  std::function<bool()> browser_alive;  // empty: always alive
  int auto_close_ms = 2000;
  int browser_check_ms = 500;
  std::string detail;                  // a second line ("n of m turns"), when not empty
  std::filesystem::path saved_folder;  // where the files went; empty: no folder line and no button
};
/// @brief The notice window itself: the message, where the files went with a button that opens
/// that folder; closes by its timers, which wait while the pointer rests on it.
class SaveCompleteNotice : public QDialog {
 public:
  explicit SaveCompleteNotice(const SaveCompleteNoticeOptions& options);

 protected:
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  void enterEvent(QEnterEvent* event) override;
#else
  void enterEvent(QEvent* event) override;
#endif
  void leaveEvent(QEvent* event) override;

 private:
  QTimer* auto_close_ = nullptr;
};

/// @brief "The conversation was saved successfully." for two seconds, or until the browser is
/// gone or the user closes it. Never throws.
void show_save_complete_notice(const SaveCompleteNoticeOptions& options = {});

/// @brief Asks whether to set up PDF support; on yes runs `install` and, when it reports success,
/// says that PDF is on from the next save. An empty installer counts as failed. Never throws.
void show_pdf_dependency_warning(const std::function<bool()>& install);

}  // namespace quillet::ui
