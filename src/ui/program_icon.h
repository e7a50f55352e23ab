#pragma once
// The program's icon, drawn rather than shipped as art, so the extension's icons, the desktop entry
// and the tray all show one picture at every size.
#include <QIcon>
#include <QImage>

namespace quillet::ui {

/// @brief The icon at `size` × `size` pixels: a quill writing a line on a rounded square.
QImage draw_program_icon(int size);

/// @brief The program's icon at the sizes a tray and a title bar ask for (the same picture as the
/// extension's and the desktop entry's icons, which this drawing made).
QIcon program_icon();

}  // namespace quillet::ui
