#pragma once
// The settings window: one scrollable window with every user-editable setting. Edits are staged into
// the environment at once (saves made meanwhile follow them); apply-and-close writes them through the
// settings store, cancel puts the environment, the language and the theme back as they were.
#include <QDialog>
#include <memory>

#include "ui/settings/settings_context.h"

class QPushButton;

namespace quillet::ui {

class SettingsWindow : public QDialog {
 public:
  explicit SettingsWindow(DialogConfig config, QWidget* parent = nullptr);
  ~SettingsWindow() override;

  SettingsContext& context() { return ctx_; }
  /// @brief Writes the changes; true when written and the window closed. A failure shows the
  /// error and keeps the window with every staged value.
  bool apply_and_close();
  /// @brief Puts environment, language and theme back and closes.
  void cancel();
  /// @brief The close box: closes at once without changes, else asks.
  void request_close();
  /// @brief Whether the state differs from the one right after building.
  bool has_unsaved_changes() const;
  /// @brief The state the unsaved-change check compares.
  Json collect_state() const;
  QPushButton* apply_button() const { return apply_; }
  QPushButton* cancel_button() const { return cancel_; }
  /// @brief Places and shows the window (remembered geometry under `settings_ui`).
  void place_and_show();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void relabel();
  bool save_open_details(const std::string& question_default);
  void finish(bool applied);
  SettingsContext ctx_;
  QPushButton* apply_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool closing_ = false;
};

/// @brief The open settings window, if any.
SettingsWindow* open_settings_window();
/// @brief Opens the window without waiting; a window already open is raised and answered instead.
SettingsWindow* open_settings(DialogConfig config, QWidget* parent = nullptr);
/// @brief Opens the window and waits until it closes; true when the user applied. False at once
/// when a window is already open (it is raised).
bool show_settings_panel(DialogConfig config, QWidget* parent = nullptr);
/// @brief The toolkit's Yes / No / Cancel question; Cancel on the offscreen platform.
std::optional<platform::MessageAnswer> ask_yes_no_cancel(QWidget* parent, const std::string& title,
                                                         const std::string& text);

}  // namespace quillet::ui
