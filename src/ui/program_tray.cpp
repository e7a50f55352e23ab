/*
 * Puts the program's state and commands into a system tray icon. The constructor builds a menu
 * with three state lines on top and the command entries below, then refresh fills the lines and
 * the tooltip from the state callback; the timer and the opening of the menu call refresh again.
 * The icon stays hidden until show is called. The command entries can also be added to another
 * menu, and the About box stands on its own.
 */
#include "ui/program_tray.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>

#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "ui/dialog_roots.h"
#include "ui/program_icon.h"

namespace quillet::ui {

namespace {

constexpr int kStateRefreshMs = 2000;

void add_entry(QMenu* menu, const char* name, const std::string& key, const std::function<void()>& action) {
  if (!action) return;
  QAction* entry = menu->addAction(QString::fromStdString(t(key)));
  entry->setObjectName(name);
  // The action is copied into the connection, but name is kept as a bare pointer, so it must live
  // as long as the entry; the callers here pass string literals.
  QObject::connect(entry, &QAction::triggered, menu, [action, name] {
    // Qt does not support exceptions passing through its event loop, so they end here.
    try {
      action();
    } catch (...) {
      log_swallowed_exception(std::string("menu entry failed: ") + name);
    }
  });
}

}  // namespace

std::vector<std::string> program_state_lines(const ProgramState& state) {
  return {t(state.receiver_up ? "tray.state.receiver_up" : "tray.state.receiver_down"),
          t(state.extension_seen ? "tray.state.extension_seen" : "tray.state.extension_not_seen"),
          t(state.capture_running ? "tray.state.capture_running" : "tray.state.capture_off")};
}

void add_program_menu_entries(QMenu* menu, const ProgramMenuActions& actions) {
  add_entry(menu, "openSaveFolder", "menu.open_save_folder", actions.open_save_folder);
  add_entry(menu, "importExport", "menu.import", actions.open_import_page);
  add_entry(menu, "openSettings", "menu.settings", actions.open_settings);
  menu->addSeparator();
  add_entry(menu, "about", "menu.about", actions.show_about);
  add_entry(menu, "quit", "menu.quit", actions.quit);
}

ProgramTray::ProgramTray(const ProgramMenuActions& actions, std::function<ProgramState()> read_state, QObject* parent)
    : QObject(parent), read_state_(std::move(read_state)) {
  // The menu has no parent because QMenu accepts only a widget as one and this object is not a
  // widget. setContextMenu does not take ownership either, so the destructor deletes it.
  menu_ = new QMenu();
  menu_->setObjectName("programMenu");
  for (int i = 0; i < 3; ++i) {
    QAction* line = menu_->addAction(QString());
    // Disabled, so the line can be read but not chosen.
    line->setEnabled(false);
    line->setObjectName(QStringLiteral("stateLine%1").arg(i));
    state_lines_.push_back(line);
  }
  menu_->addSeparator();
  add_program_menu_entries(menu_, actions);
  icon_ = new QSystemTrayIcon(program_icon(), this);
  icon_->setContextMenu(menu_);
  connect(menu_, &QMenu::aboutToShow, this, &ProgramTray::refresh);
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &ProgramTray::refresh);
  timer_->start(kStateRefreshMs);
  // Fills the blank lines at once; it uses state_lines_ and icon_, so it must come after both are
  // set up.
  refresh();
}

ProgramTray::~ProgramTray() { delete menu_; }

bool ProgramTray::desktop_has_tray() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool ProgramTray::show() {
  if (!desktop_has_tray()) return false;
  icon_->show();
  return true;
}

void ProgramTray::refresh() {
  // With no reader, or one that throws, these defaults stay and the tray shows the receiver down,
  // the extension not seen and capture off.
  ProgramState state;
  try {
    if (read_state_) state = read_state_();
  } catch (...) {
    log_swallowed_exception("program state unreadable");
  }
  const std::vector<std::string> lines = program_state_lines(state);
  QString tooltip = QString::fromStdString(t("app.name"));
  for (std::size_t i = 0; i < lines.size() && i < state_lines_.size(); ++i) {
    state_lines_[i]->setText(QString::fromStdString(lines[i]));
    tooltip += "\n" + QString::fromStdString(lines[i]);
  }
  icon_->setToolTip(tooltip);
}

void show_about_box(QWidget* parent, const std::string& version) {
  try {
    const std::string shown = version.empty() ? t("about.version_unknown") : version;
    QMessageBox box(parent);
    box.setIconPixmap(program_icon().pixmap(64, 64));
    box.setWindowTitle(QString::fromStdString(t("menu.about")));
    box.setText(QString::fromStdString(fill_placeholders(t("about.body"), Json{{"version", shown}})));
    box.setObjectName("aboutBox");
    box.exec();
  } catch (...) {
    log_swallowed_exception("about box failed");
  }
}

}  // namespace quillet::ui
