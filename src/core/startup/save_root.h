#pragma once
// Where saves go when the user chose no folder.
#include <filesystem>
#include <optional>
#include <string>

namespace quillet {

/// @brief The default save root for a program in `app_dir`: "<tool id>_Log"
/// - two levels up when the program sits in a folder named "App" (one level up when that
///   grandparent is missing or is the parent itself);
/// - next to "build_exe" when the program sits in build_exe/dist/<tool id>;
/// - inside `app_dir` otherwise.
std::filesystem::path default_save_root(const std::filesystem::path& app_dir, const std::string& tool_id);

/// @brief The save root when the user chose none: "<tool id>_Log" in the user's documents folder, so
/// that saved conversations never live inside the program's own tree (a rebuild or an uninstall
/// would take them along). A portable program (a `.portable` marker beside it) and a system without
/// a documents folder (Windows) keep `default_save_root` beside the program.
std::filesystem::path program_default_save_root(const std::filesystem::path& app_dir, const std::string& tool_id,
                                                const std::optional<std::filesystem::path>& documents_dir);

/// @brief SAVE_DIRECTORY from the environment (trimmed, "~" expanded) when not blank, else the
/// program's default save root; always absolute.
std::filesystem::path default_save_directory();

}  // namespace quillet
