#pragma once
// The program's place on the desktop while it runs in the background: a tray icon with the state
// (receiver, extension, capture) and a menu of what a person does outside a save.
#include <QObject>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace quillet::ui {

/// @brief What the menu entries do; an empty member leaves its entry out.
struct ProgramMenuActions {
  std::function<void()> open_save_folder;
  std::function<void()> open_import_page;
  std::function<void()> open_settings;
  std::function<void()> show_about;
  std::function<void()> quit;
};

/// @brief What the tray tells at a glance.
struct ProgramState {
  bool receiver_up = false;
  bool extension_seen = false;
  bool capture_running = false;
};

/// @brief The three state lines in the interface language.
std::vector<std::string> program_state_lines(const ProgramState& state);

/// @brief Adds the entries to `menu` in their fixed order (save folder, import, settings, about, quit),
/// object names openSaveFolder, importExport, openSettings, about, quit.
void add_program_menu_entries(QMenu* menu, const ProgramMenuActions& actions);

/// @brief The tray icon and its menu. The state lines head the menu and the tooltip; they are read
/// again every two seconds and each time the menu opens.
class ProgramTray : public QObject {
 public:
  ProgramTray(const ProgramMenuActions& actions, std::function<ProgramState()> read_state, QObject* parent = nullptr);
  ~ProgramTray() override;

  /// @brief Whether the desktop offers a tray at all (many Wayland and bare X sessions do not).
  static bool desktop_has_tray();
  /// @brief Shows the icon; false when the desktop has no tray.
  bool show();
  void refresh();
  QMenu* menu() const { return menu_; }
  QSystemTrayIcon* icon() const { return icon_; }

 private:
  std::function<ProgramState()> read_state_;
  QMenu* menu_ = nullptr;
  std::vector<QAction*> state_lines_;
  QSystemTrayIcon* icon_ = nullptr;
  QTimer* timer_ = nullptr;
};

/// @brief The About box: name, version and what the program does. Never throws.
void show_about_box(QWidget* parent, const std::string& version);

}  // namespace quillet::ui
