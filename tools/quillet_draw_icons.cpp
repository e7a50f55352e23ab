// Draws the program's icon at the sizes the extension and the desktop entry use, as PNG files:
// quillet_draw_icons EXTENSION_ICON_FOLDER DESKTOP_ICON_FILE
// (the committed ones: extension/icons and packaging/gemini-quillet.png).
#include <QGuiApplication>
#include <QString>
#include <cstdio>

#include "ui/program_icon.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s EXTENSION_ICON_FOLDER DESKTOP_ICON_FILE\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  for (int size : {16, 32, 48, 128}) {
    const QString file = folder + QStringLiteral("/icon%1.png").arg(size);
    if (!quillet::ui::draw_program_icon(size).save(file)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  if (!quillet::ui::draw_program_icon(256).save(QString::fromLocal8Bit(argv[2]))) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
