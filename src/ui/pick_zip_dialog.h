#pragma once
// The archive chooser of the import page, shown by the main thread.
#include <string>

namespace quillet::ui {

/// @brief Main thread only: an open-file dialog for export archives on a hidden top-most owner; the
/// chosen path, or empty text when cancelled or when the dialog failed.
std::string pick_zip_dialog();

}  // namespace quillet::ui
