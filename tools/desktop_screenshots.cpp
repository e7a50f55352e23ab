// Renders the program's desktop presence for a person to look at: the first-start window (with and
// without a tray), the tray menu opened as a popup, and the save notice naming its folder, in both
// languages: desktop_screenshots OUTPUT_FOLDER. Under a display server with a tray (for example
// Xvfb with trayer) it also grabs the whole screen with the menu open beside the tray icon.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "common/env.h"
#include "core/i18n/i18n.h"
#include "edition/gemini/edition.h"
#include "ui/first_start_window.h"
#include "ui/program_tray.h"
#include "ui/save_progress_dialogs.h"

namespace {

using namespace quillet;

void settle(int ms = 150) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void save(const QPixmap& pixmap, const QString& file) {
  if (!pixmap.save(file)) std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
}

ui::ProgramMenuActions menu_actions() {
  return {[] {}, [] {}, [] {}, [] {}, [] {}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: desktop_screenshots OUTPUT_FOLDER\n");
    return 2;
  }
  QApplication app(argc, argv);
  QTemporaryDir data;
  set_env("LOCALAPPDATA", data.path().toStdString());
  gemini::register_edition();
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);
  const std::filesystem::path home = get_env("HOME").value_or("/home/user");
  for (const char* lang : {"ja", "en"}) {
    set_lang_override(lang);
    const QString suffix = QString("_%1.png").arg(lang);
    for (bool with_tray : {true, false}) {
      ui::FirstStartOptions options;
      options.extension_folder = "/usr/share/gemini-quillet/gemini_extension";
      options.save_folder = home / "Documents" / "Gemini_Quillet_Log";
      options.extension_seen = [] { return false; };
      options.register_native_host = [] { return ui::NativeHostRegistration{}; };
      if (!with_tray) options.menu_actions = menu_actions();
      ui::FirstStartWindow window(options);
      window.show();
      settle();
      save(window.grab(), folder + (with_tray ? "/first_start" : "/first_start_no_tray") + suffix);
    }
    ui::ProgramTray tray(menu_actions(), [] { return ui::ProgramState{true, true, false}; });
    tray.menu()->popup(QPoint(40, 40));
    settle();
    save(tray.menu()->grab(), folder + "/tray_menu" + suffix);
    if (tray.show()) {
      settle(600);
      const QRect icon = tray.icon()->geometry();
      tray.menu()->popup(icon.isValid() ? icon.bottomLeft() + QPoint(0, 4) : QPoint(40, 40));
      settle(400);
      save(QGuiApplication::primaryScreen()->grabWindow(0), folder + "/tray_screen" + suffix);
    }
    tray.menu()->hide();
    ui::SaveCompleteNoticeOptions notice_options;
    notice_options.auto_close_ms = 600000;
    notice_options.saved_folder = home / "Documents" / "Gemini_Quillet_Log";
    ui::SaveCompleteNotice notice(notice_options);
    notice.show();
    settle();
    save(notice.grab(), folder + "/save_complete_folder" + suffix);
  }
  return 0;
}
