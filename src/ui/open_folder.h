#pragma once
// Showing a folder to the person in the desktop's file manager.
#include <filesystem>
#include <functional>

namespace quillet::ui {

/// @brief Opens `folder` in the file manager, creating it first when it is missing (a fresh save
/// root). False when the folder cannot be made or the desktop has no opener. Never throws.
bool open_folder(const std::filesystem::path& folder);

/// @brief Replaces the opener (tests record the folders instead of starting a file manager); an
/// empty function restores the desktop's.
void set_folder_opener(std::function<bool(const std::filesystem::path& folder)> opener);

}  // namespace quillet::ui
