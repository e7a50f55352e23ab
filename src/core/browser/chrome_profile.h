#pragma once
// Where the Chrome profile that belongs to the program lives.
#include <filesystem>
#include <string>

namespace quillet {

/// @brief `chrome_user_data` in the tool's folder of the local application-data folder
/// (the home folder when that cannot be told).
std::filesystem::path default_chrome_user_data_dir();
/// @brief CHROME_USER_DATA_DIR (trimmed) when not blank, else the default above.
std::filesystem::path chrome_user_data_dir();
/// @brief CHROME_PROFILE (trimmed) when not blank, else "Default".
std::string chrome_profile_dir();

}  // namespace quillet
