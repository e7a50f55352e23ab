#pragma once
// The program's icon, drawn rather than shipped as art, so the extension's icons, the desktop entry
// and the tray all show one picture at every size.
#include <QIcon>
#include <QImage>

namespace quillet::ui {

/// @brief The icon at `size` × `size` pixels: a quill writing a line on a rounded square.
QImage draw_program_icon(int size);

/// @brief The program's icon: the extension's 128-pixel icon beside the program when present, else
/// the drawn one.
QIcon program_icon();

}  // namespace quillet::ui
