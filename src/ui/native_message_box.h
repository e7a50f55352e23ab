#pragma once
// The toolkit's boxes behind the OS layer's native message box calls where the system has none.
#include <QMessageBox>
#include <memory>
#include <optional>
#include <string>

#include "platform/message_box.h"

namespace quillet::ui {

/// @brief Installs the Qt presenter for platform::show_win_message / confirm_yes_no (not needed
/// on Windows, which shows system boxes) and the error box of `safe_execute`. Boxes are top-most
/// and application-modal; on the offscreen platform, or without a QApplication, the text is logged
/// and the box counts as dismissed (No or Cancel for a question). Call from the main thread.
void install_qt_message_boxes();

/// @brief The toolkit's own top-most box of `kind`; the pressed button. Headless as above. Absent
/// on any failure. Call from the main thread.
std::optional<platform::MessageAnswer> show_tk_messagebox(platform::MessageKind kind, const std::string& title,
                                                          const std::string& message);

/// @brief A top-most toolkit box whose buttons carry the interface language's words (the toolkit
/// would name them in its own language), with `default_button` pre-selected.
std::unique_ptr<QMessageBox> make_message_box(QMessageBox::Icon icon, const std::string& title, const std::string& text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton default_button, QWidget* parent = nullptr);

/// @brief Loads the toolkit's own translations (file chooser, context menus of entries) for the
/// interface language and follows every later switch; English needs none. Call from the main thread.
void follow_language_in_toolkit();

/// @brief The error box of a failed operation: the program's name as title; the caller's phrase, the
/// first 200 characters of the error and a pointer to the log file as text.
struct ErrorBoxText {
  std::string title;
  std::string text;
};
ErrorBoxText operation_error_box_text(const std::string& error_message, const std::string& error_text);

}  // namespace quillet::ui
