#pragma once
// The archive chooser of the import page, shown by the main thread.
#include <QFileDialog>
#include <QString>
#include <string>

namespace quillet::ui {

/// @brief Where the chooser opens: the user's Downloads folder when it exists, else the home folder.
QString pick_zip_start_folder();
/// @brief Title, file types and labels of the chooser in the interface language.
void label_pick_zip_dialog(QFileDialog& dialog);

/// @brief Main thread only: an open-file dialog for export archives on a hidden top-most owner; the
/// chosen path, or empty text when cancelled or when the dialog failed.
std::string pick_zip_dialog();

}  // namespace quillet::ui
