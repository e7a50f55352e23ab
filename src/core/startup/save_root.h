#pragma once
// Where saves go when the user chose no folder.
#include <filesystem>
#include <string>

namespace quillet {

/// @brief The default save root for a program in `app_dir`: "<tool id>_Log"
/// - two levels up when the program sits in a folder named "App" (one level up when that
///   grandparent is missing or is the parent itself);
/// - next to "build_exe" when the program sits in build_exe/dist/<tool id>;
/// - inside `app_dir` otherwise.
std::filesystem::path default_save_root(const std::filesystem::path& app_dir, const std::string& tool_id);

/// @brief SAVE_DIRECTORY from the environment (trimmed, "~" expanded) when not blank, else the
/// default save root of the running program; always absolute.
std::filesystem::path default_save_directory();

}  // namespace quillet
