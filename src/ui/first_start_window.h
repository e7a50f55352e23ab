#pragma once
// The window a person meets when they start the program by hand and the browser side is not set up
// yet: what the program is, whether the extension has talked to it, how to load the extension and
// let the browser start the program.
#include <QDialog>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/program_tray.h"

class QCheckBox;
class QLabel;
class QTimer;

namespace quillet::ui {

/// @brief The registration's outcome: the manifests written, or why not.
struct NativeHostRegistration {
  std::vector<std::filesystem::path> written;
  std::string error;
};

struct FirstStartOptions {
  /// The unpacked extension the person loads in chrome://extensions; absent when none lies beside the program.
  std::optional<std::filesystem::path> extension_folder;
  std::filesystem::path save_folder;
  /// Whether the extension has been heard from; read again every second while the window is open.
  std::function<bool()> extension_seen;
  /// Registers the native-messaging host for this user's browsers; empty: no button (the system
  /// or its installer registers it).
  std::function<NativeHostRegistration()> register_native_host;
  /// Without a tray the window carries the tray's menu as buttons; absent: no buttons.
  std::optional<ProgramMenuActions> menu_actions;
  /// Called when the window closes, with the "don't show again" box.
  std::function<void(bool dont_show_again)> on_close;
};

class FirstStartWindow : public QDialog {
 public:
  explicit FirstStartWindow(FirstStartOptions options, QWidget* parent = nullptr);

 protected:
  void done(int result) override;

 private:
  void refresh_extension_line();
  void register_host();

  FirstStartOptions options_;
  QLabel* extension_line_ = nullptr;
  QLabel* register_result_ = nullptr;
  QCheckBox* dont_show_ = nullptr;
};

/// @brief Shows the window without blocking (the main loop goes on); it deletes itself when closed.
FirstStartWindow* show_first_start_window(FirstStartOptions options);

}  // namespace quillet::ui
