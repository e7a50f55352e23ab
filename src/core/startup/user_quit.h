#pragma once
// The person's Quit, remembered across runs: after Quit from the tray the native-messaging host does
// not start the program again on its own when a chat page opens; it waits until the person asks
// (the widget's start button) or starts the program by hand.
#include <filesystem>

namespace quillet {

/// @brief The marker file in the data folder.
std::filesystem::path user_quit_marker(const std::filesystem::path& data_folder);
/// @brief Writes the marker (with the time of the Quit). Never throws; false when it cannot be written.
bool remember_user_quit(const std::filesystem::path& data_folder);
/// @brief Removes the marker: the program runs again. Never throws.
void forget_user_quit(const std::filesystem::path& data_folder);
/// @brief Whether the person's last Quit still stands.
bool user_quit_remembered(const std::filesystem::path& data_folder);

}  // namespace quillet
