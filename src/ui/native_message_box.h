#pragma once
// The toolkit's boxes behind the OS layer's native message box calls where the system has none.
#include <optional>
#include <string>

namespace quillet::ui {

/// @brief Installs the Qt presenter for platform::show_win_message / confirm_yes_no (not needed
/// on Windows, which shows system boxes). Boxes are top-most and application-modal; on the
/// offscreen platform, or without a QApplication, the text is logged and the box counts as
/// dismissed (No for yes/no). Call from the main thread.
void install_qt_message_boxes();

/// @brief The toolkit's own top-most box of a kind: "showinfo", "showwarning", "showerror" (answer
/// "ok"), "askyesno" ("yes"/"no"), "askokcancel" ("ok"/"cancel"). Headless as above. Absent on any
/// failure or for an unknown kind. Call from the main thread.
std::optional<std::string> show_tk_messagebox(const std::string& kind, const std::string& title,
                                              const std::string& message);

}  // namespace quillet::ui
